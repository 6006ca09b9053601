// Private state of the event loop (uloop). The C interface has no loop handle,
// so there is exactly one loop per process: the Loop object below.
#pragma once

extern "C" {
#include <libubox/uloop.h>
}

#include "c_edge.h"

#include <csignal>
#include <cstdint>
#include <sys/epoll.h>

namespace ubox::loop
{

// One fd whose callback is running, linked to the ones further up the stack
// (a callback may run a nested loop). Deleting the fd marks it gone, so that
// nothing touches the (possibly freed) uloop_fd after its callback returns.
struct Running {
    uloop_fd *fd;
    Running *outer;
    unsigned buffered = 0; // edge-triggered events seen while it ran
    bool again = false;
    bool gone = false;
};

constexpr int kBatchSize = 16;

struct Loop {
    int epoll_fd = -1;
    epoll_event batch[kBatchSize] = {};
    int batch_len = 0;
    int batch_next = 0; // first entry not handed out yet
    Running *running = nullptr;

    // Self-pipe: signal handlers write the signal number into it.
    int wake_read = -1;
    int wake_write = -1;
    uloop_fd wake_watch = {};

    list_head timers = {};   // uloop_timeout, by expiry, ties in arrival order
    list_head children = {}; // uloop_process
    list_head signals = {};  // uloop_signal

    int run_depth = 0;
    volatile sig_atomic_t end_signal = 0; // signal that ended the run
    volatile sig_atomic_t child_exited = 0;
};

// The loop, with its lists ready (they work before uloop_init()).
Loop &the_loop();

// loop_timers.cpp
void fire_due_timers(Loop &l);
int ms_to_next_timer(Loop &l); // -1: none
void drop_all_timers(Loop &l);

// loop_epoll.cpp
bool open_poller(Loop &l);
void close_poller(Loop &l);
void wait_for_events(Loop &l, int timeout_ms);
void dispatch_one_event(Loop &l);

// loop_signals.cpp
bool open_wake_pipe(Loop &l);
void close_wake_pipe(Loop &l);
void take_over_signals();
void give_back_signals();
void reap_children(Loop &l);
void drop_all_children(Loop &l);
void drop_all_signal_watches(Loop &l);

// Unlinks a node of one of the loop's lists and leaves it pointing at itself.
inline void detach(list_head *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = node;
}

inline void insert_after(list_head *pos, list_head *node)
{
    node->prev = pos;
    node->next = pos->next;
    pos->next->prev = node;
    pos->next = node;
}

} // namespace ubox::loop
