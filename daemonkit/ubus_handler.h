// The two halves of a ubus object served by a C++ owner: the object kept in
// an OwnerSlot beside its owner, and the C method handler that reaches the
// owner. Every daemon serves its objects this way; the handlers keep the
// C names of the method tables (<daemon>_<method>_handler).
#pragma once

#include "owner_slot.h"
#include "platform.h"

namespace daemonkit
{

template <class Owner> using UbusObjectSlot = OwnerSlot<ubus_object, Owner>;

// Makes the slot's object the one named `name` with the methods of `type`,
// served by `owner`. Registering it is the link's job.
template <class Owner>
void init_object(UbusObjectSlot<Owner> &slot, Owner *owner, const char *name,
                 ubus_object_type &type)
{
    slot.owner = owner;
    slot.handle.name = name;
    slot.handle.type = &type;
    slot.handle.methods = type.methods;
    slot.handle.n_methods = type.n_methods;
}

// Runs `call` on the owner of `object`, for a method handler. No exception
// may cross into libubus: one that escapes (out of memory) becomes the
// call's status.
template <class Owner, class Call> int call_owner(ubus_object *object, Call &&call) noexcept
{
    try {
        return call(UbusObjectSlot<Owner>::owner_of(object));
    } catch (...) {
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

} // namespace daemonkit
