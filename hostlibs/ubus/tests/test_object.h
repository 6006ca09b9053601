/* The object the ubus tests serve: "test.obj" (and "test.other", same type). */
#ifndef UBUS_TEST_OBJECT_H
#define UBUS_TEST_OBJECT_H

#include "libubus.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Methods:
 *   echo  {msg: String, n: Integer}  replies with the fields it got
 *   noarg                            replies {"ok": true}
 *   twice                            two replies {"part": 1}, {"part": 2}
 *   fail  {code: Integer}            no reply, returns code
 *   defer                            defers; see test_deferred
 *   fdecho                           writes "pong" to the fd that came with
 *                                    the call and returns 0
 */
extern struct ubus_object test_object;
extern struct ubus_object test_other;
extern struct ubus_object_type test_object_type;

extern struct ubus_request_data test_deferred;
extern int test_deferred_count;

#ifdef __cplusplus
}
#endif

#endif
