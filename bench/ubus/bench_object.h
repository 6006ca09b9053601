/* The object ubus_bench calls: "bench", method "echo" sends the arguments back. */
#ifndef UBUS_BENCH_OBJECT_H
#define UBUS_BENCH_OBJECT_H

#include "libubus.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct ubus_object bench_object;

#ifdef __cplusplus
}
#endif

#endif
