// A uloop timer owned by an object: the callback reaches the owner without
// offsetof arithmetic on a class that is not standard-layout.
#pragma once

#include "owner_slot.h"
#include "platform.h"

namespace daemonkit
{

class Timer
{
  public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire))
    {
        slot_.handle.cb = fired;
        slot_.owner = this;
    }
    ~Timer() { cancel(); }
    // Registered by address with uloop: never copied or moved.
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void set(int ms) { uloop_timeout_set(&slot_.handle, ms); }
    void cancel() { uloop_timeout_cancel(&slot_.handle); }
    bool pending() const { return slot_.handle.pending; }

  private:
    static void fired(uloop_timeout *timeout)
    {
        OwnerSlot<uloop_timeout, Timer>::owner_of(timeout).fire_();
    }

    OwnerSlot<uloop_timeout, Timer> slot_;
    std::function<void()> fire_;
};

} // namespace daemonkit
