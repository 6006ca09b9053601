// A C handle that a C library keeps by address (a ubus object, a uloop
// timeout or descriptor) paired with the C++ object that owns it. The
// library's callback hands the handle's address back; owner_of() turns it
// into the owner, without offsetof arithmetic on classes that are not
// standard-layout. The slot is a member of its owner, so it neither moves
// nor outlives it.
#pragma once

#include <type_traits>

namespace daemonkit
{

template <class Handle, class Owner> struct OwnerSlot {
    Handle handle{}; // first member: its address is the slot's
    Owner *owner = nullptr;

    // The owner of the slot whose handle a callback was given.
    static Owner &owner_of(Handle *handle)
    {
        static_assert(std::is_standard_layout_v<OwnerSlot>);
        return *reinterpret_cast<OwnerSlot *>(handle)->owner;
    }
};

} // namespace daemonkit
