// uloop timeouts: absolute CLOCK_MONOTONIC expiries in a list sorted by
// expiry. Timers run at the start of each loop iteration, never before their
// expiry; a timer is off the list before its callback runs, so it may re-arm.
#include "loop_internal.h"

#include <climits>
#include <ctime>

namespace ubox::loop
{
namespace
{

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kUsPerMs = 1000;

int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSecond + ts.tv_nsec / 1000;
}

int64_t expiry_us(const uloop_timeout *t)
{
    return static_cast<int64_t>(t->time.tv_sec) * kUsPerSecond + t->time.tv_usec;
}

void set_expiry(uloop_timeout *t, int64_t us)
{
    int64_t sec = us / kUsPerSecond, rest = us % kUsPerSecond;
    if (rest < 0) {
        rest += kUsPerSecond;
        sec--;
    }
    t->time.tv_sec = static_cast<time_t>(sec);
    t->time.tv_usec = static_cast<suseconds_t>(rest);
}

uloop_timeout *timer_at(list_head *node)
{
    return container_of(node, uloop_timeout, list);
}

// Whole milliseconds from now until `us`, rounded up so that a wait of that
// long never ends before the expiry.
int64_t ms_until(int64_t us)
{
    int64_t diff = us - now_us();
    if (diff > 0)
        return (diff + kUsPerMs - 1) / kUsPerMs;
    return -((-diff) / kUsPerMs);
}

// Searching from the latest expiry backwards: a new timer usually goes last,
// and one with the same expiry as others goes after them.
void link_timer(Loop &l, uloop_timeout *t)
{
    int64_t when = expiry_us(t);
    list_head *pos = l.timers.prev;
    while (pos != &l.timers && expiry_us(timer_at(pos)) > when)
        pos = pos->prev;
    insert_after(pos, &t->list);
    t->pending = true;
}

void unlink_timer(uloop_timeout *t)
{
    detach(&t->list);
    t->pending = false;
}

} // namespace

void fire_due_timers(Loop &l)
{
    int64_t now = now_us();
    while (l.timers.next != &l.timers) {
        uloop_timeout *t = timer_at(l.timers.next);
        if (expiry_us(t) > now)
            break;
        unlink_timer(t);
        if (t->cb)
            t->cb(t);
    }
}

int ms_to_next_timer(Loop &l)
{
    if (l.timers.next == &l.timers)
        return -1;
    int64_t ms = ms_until(expiry_us(timer_at(l.timers.next)));
    if (ms <= 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void drop_all_timers(Loop &l)
{
    while (l.timers.next != &l.timers)
        unlink_timer(timer_at(l.timers.next));
}

} // namespace ubox::loop

using namespace ubox;
using namespace ubox::loop;

extern "C" {

int uloop_timeout_add(struct uloop_timeout *timeout)
{
    return at_c_edge(-1, [&] {
        if (timeout->pending)
            return -1;
        link_timer(the_loop(), timeout);
        return 0;
    });
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
    return at_c_edge(-1, [&] {
        Loop &l = the_loop();
        if (timeout->pending)
            unlink_timer(timeout);
        set_expiry(timeout, now_us() + static_cast<int64_t>(msecs) * kUsPerMs);
        link_timer(l, timeout);
        return 0;
    });
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
    return at_c_edge(-1, [&] {
        if (!timeout->pending)
            return -1;
        unlink_timer(timeout);
        return 0;
    });
}

int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout)
{
    return at_c_edge(int64_t{-1}, [&]() -> int64_t {
        if (!timeout->pending)
            return -1;
        return ms_until(expiry_us(timeout));
    });
}

int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
    int64_t ms = uloop_timeout_remaining64(timeout);
    if (ms > INT_MAX)
        return INT_MAX;
    return ms < INT_MIN ? INT_MIN : static_cast<int>(ms);
}

int uloop_get_next_timeout(void)
{
    return at_c_edge(-1, [&] { return ms_to_next_timer(the_loop()); });
}

} // extern "C"
