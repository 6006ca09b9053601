/*
 * The platform's C headers (libubox, libubus, libuci, libucimap), included in
 * the one order that works, for C and C++ files alike. Include this instead
 * of any of them; its position among other includes does not matter.
 *
 * - libubox's utils.h and ucimap.h both define BITFIELD_SIZE. ucimap.h's
 *   sizes struct ucimap_section_data, so libubox's is dropped before
 *   ucimap.h comes in.
 * - utils.h defines short macro names (__constructor, __hidden, ...) that
 *   libstdc++ headers use as identifiers. In C++ the standard headers that
 *   the daemons use are included first, and the macros are dropped after the
 *   platform headers, so standard headers included later are safe too.
 * - None of the platform headers has C++ guards: they are wrapped in
 *   extern "C" here.
 *
 * Configuration records are walked with libubox's list macros
 * (list_for_each_entry, list_last_entry), never with hand-made casts.
 */
#ifndef DAEMONKIT_PLATFORM_H
#define DAEMONKIT_PLATFORM_H

#ifdef __cplusplus
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
extern "C" {
#endif

#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/utils.h>
#include <libubus.h>
#include <uci.h>
#undef BITFIELD_SIZE
#include <ucimap.h>

#ifdef __cplusplus
}
#undef __constructor
#undef __destructor
#undef __hidden
#undef __packed
#endif

#endif /* DAEMONKIT_PLATFORM_H */
