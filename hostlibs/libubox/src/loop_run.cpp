// uloop's life cycle and the loop itself.
//
// Each iteration: run the timers that are due, collect exited children, stop
// if the loop was ended, wait for fd events (no longer than the next timer
// or the caller's limit), and hand out one event.
#include "loop_internal.h"

namespace ubox::loop
{
namespace
{

Loop the_one_loop;

void init_list(list_head &l)
{
    if (!l.next)
        l.next = l.prev = &l;
}

// Counts nested runs, also when a callback's exception unwinds through.
struct RunDepth {
    Loop &loop;
    explicit RunDepth(Loop &l) : loop(l) { loop.run_depth++; }
    ~RunDepth() { loop.run_depth--; }
    RunDepth(const RunDepth &) = delete;
    RunDepth &operator=(const RunDepth &) = delete;
};

int run(Loop &l, int timeout_ms)
{
    RunDepth depth(l);
    uloop_cancelled = false;
    l.end_signal = 0;
    for (;;) {
        fire_due_timers(l);
        reap_children(l);
        if (uloop_cancelled)
            break;
        int wait = ms_to_next_timer(l);
        if (timeout_ms >= 0 && (wait < 0 || wait > timeout_ms))
            wait = timeout_ms;
        wait_for_events(l, wait);
        dispatch_one_event(l);
        if (timeout_ms >= 0)
            break;
    }
    return l.end_signal;
}

} // namespace

Loop &the_loop()
{
    Loop &l = the_one_loop;
    init_list(l.timers);
    init_list(l.children);
    init_list(l.signals);
    return l;
}

} // namespace ubox::loop

using namespace ubox;
using namespace ubox::loop;

extern "C" {

bool uloop_cancelled = false;
bool uloop_handle_sigchld = true;
uloop_fd_handler uloop_fd_set_cb = nullptr;

int uloop_init(void)
{
    return at_c_edge(-1, [] {
        Loop &l = the_loop();
        if (l.epoll_fd >= 0)
            return 0;
        if (!open_poller(l))
            return -1;
        if (!open_wake_pipe(l)) {
            close_wake_pipe(l);
            close_poller(l);
            return -1;
        }
        take_over_signals();
        return 0;
    });
}

bool uloop_cancelling(void)
{
    return at_c_edge(false, [] { return the_loop().run_depth > 0 && uloop_cancelled; });
}

// An exception escaping a callback ends the run; it reports -1.
int uloop_run_timeout(int timeout)
{
    return at_c_edge(-1, [&] { return run(the_loop(), timeout); });
}

void uloop_done(void)
{
    at_c_edge([] {
        Loop &l = the_loop();
        give_back_signals();
        drop_all_signal_watches(l);
        close_wake_pipe(l);
        close_poller(l);
        drop_all_timers(l);
        drop_all_children(l);
    });
}

} // extern "C"
