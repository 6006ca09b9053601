// A uloop timer owned by an object: the callback reaches the owner without
// offsetof arithmetic on a class that is not standard-layout.
#pragma once

#include "platform.h"

namespace daemonkit
{

class Timer
{
  public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire))
    {
        slot_.timeout.cb = fired;
        slot_.owner = this;
    }
    ~Timer() { cancel(); }
    // Registered by address with uloop: never copied or moved.
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void set(int ms) { uloop_timeout_set(&slot_.timeout, ms); }
    void cancel() { uloop_timeout_cancel(&slot_.timeout); }
    bool pending() const { return slot_.timeout.pending; }

  private:
    struct Slot {
        uloop_timeout timeout{}; // first member: the callback casts back
        Timer *owner = nullptr;
    };
    static void fired(uloop_timeout *timeout) { reinterpret_cast<Slot *>(timeout)->owner->fire_(); }

    Slot slot_;
    std::function<void()> fire_;
};

} // namespace daemonkit
