// uloop: timeouts, fd events, signals and child processes.
extern "C" {
#include <libubox/uloop.h>
#include <libubox/utils.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The result is truncated to whole milliseconds, so it rounds down. A check of elapsed_ms() >=
// delay therefore never passes on a partial millisecond.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Each test gets a fresh uloop_init() and a matching uloop_done(), with guard_ armed as a 5-second
// limit.
class Uloop : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(uloop_init(), 0);
        // safety net: no test may hang the suite
        guard_.cb = [](uloop_timeout *) {
            ADD_FAILURE() << "loop did not end by itself";
            uloop_end();
        };
        // guard_ is armed after init so it sits in the new timer list. RemainingAndCancel cancels
        // it to observe an empty list.
        uloop_timeout_set(&guard_, 5000);
    }
    void TearDown() override
    {
        // Cancelling first leaves guard_ not pending when uloop_done() clears the lists.
        uloop_timeout_cancel(&guard_);
        uloop_done();
    }
    uloop_timeout guard_{};
};

// A timeout that records its label into a shared log.
void tagged_cb(uloop_timeout *t);

// A timeout that logs its label when it fires and, if asked, ends the loop.
struct Tagged {
    // log is held by pointer, so the vector must outlive every Tagged built on it. The callback is
    // set once, here.
    Tagged(std::vector<std::string> &log_, const char *label_, bool end_loop_ = false)
        : label(label_), log(&log_), end_loop(end_loop_)
    {
        t.cb = tagged_cb;
    }
    uloop_timeout t{};
    std::string label;
    std::vector<std::string> *log;
    bool end_loop;
};

void tagged_cb(uloop_timeout *t)
{
    // The Tagged is recovered from its embedded timeout, which works only because t is a member of
    // Tagged.
    Tagged *self = container_of(t, Tagged, t);
    self->log->push_back(self->label);
    if (self->end_loop)
        uloop_end();
}

struct Pipe {
    // -1 marks an end that is already closed, so the destructor skips it. The constructor uses
    // EXPECT because it cannot return from the test.
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    // Closing the write end makes the read end report hangup, which HangupUnregistersUnlessErrorCb
    // relies on.
    void close_write()
    {
        close(fd[1]);
        fd[1] = -1;
    }
};

// By default the probe drains the fd and ends the loop on its first event. Tests clear these flags
// to keep the loop running.
struct FdProbe {
    uloop_fd u{};
    std::vector<unsigned> events;
    bool read_data = true;
    bool end_loop = true;
    FdProbe *delete_other = nullptr;
};

void probe_cb(uloop_fd *u, unsigned int events)
{
    FdProbe *p = container_of(u, FdProbe, u);
    p->events.push_back(events);
    if (p->read_data && (events & ULOOP_READ)) {
        char buf[64];
        // Reads continue until read() returns 0 or fails. The read end is non-blocking here, so an
        // empty pipe ends the loop instead of stalling it, and the drained fd is not reported
        // ready again.
        while (read(u->fd, buf, sizeof(buf)) > 0) {
        }
    }
    // delete_other lets one probe unregister the other from inside its own callback.
    if (p->delete_other)
        uloop_fd_delete(&p->delete_other->u);
    if (p->end_loop)
        uloop_end();
}

} // namespace

TEST_F(Uloop, TimeoutsFireInExpiryThenInsertionOrder)
{
    std::vector<std::string> log;
    Tagged t[5] = {
        {log, "c30", true}, {log, "a10"}, {log, "b20"}, {log, "a10-second"}, {log, "z0"}};
    // The delays 30, 10, 20, 10 and 0 give the order z0, a10, a10-second, b20, c30. The two 10 ms
    // timers keep the order in which they were set, and c30, the last to fire, ends the loop.
    const int delays_ms[5] = {30, 10, 20, 10, 0};
    auto start = Clock::now();
    for (int i = 0; i < 5; i++)
        uloop_timeout_set(&t[i].t, delays_ms[i]);
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"z0", "a10", "a10-second", "b20", "c30"}));
    EXPECT_GE(elapsed_ms(start), 30);
}

TEST_F(Uloop, TimeoutNeverFiresEarly)
{
    std::vector<std::string> log;
    Tagged t(log, "x", true);
    // One timeout is re-armed for each delay. log is cleared so each run must log exactly one
    // firing.
    for (int ms : {1, 7, 25}) {
        log.clear();
        auto start = Clock::now();
        uloop_timeout_set(&t.t, ms);
        uloop_run();
        EXPECT_GE(elapsed_ms(start), ms);
        EXPECT_EQ(log.size(), 1u);
    }
}

TEST_F(Uloop, RemainingAndCancel)
{
    uloop_timeout t{};
    // A zeroed timeout is not pending: the remaining time and cancel both report -1.
    EXPECT_EQ(uloop_timeout_remaining64(&t), -1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(uloop_timeout_remaining(&t), -1);
#pragma GCC diagnostic pop
    EXPECT_EQ(uloop_timeout_cancel(&t), -1);

    uloop_timeout_cancel(&guard_);
    // With guard_ cancelled the timer list is empty, and -1 means no timer at all.
    EXPECT_EQ(uloop_get_next_timeout(), -1);

    ASSERT_EQ(uloop_timeout_set(&t, 1000), 0);
    EXPECT_TRUE(t.pending);
    int64_t left = uloop_timeout_remaining64(&t);
    // The range 900 to 1000 allows for time spent between the set and the read.
    EXPECT_GT(left, 900);
    EXPECT_LE(left, 1000);
    int next = uloop_get_next_timeout();
    EXPECT_GT(next, 900);
    EXPECT_LE(next, 1000);
    EXPECT_EQ(uloop_timeout_add(&t), -1); // already pending

    // re-setting a pending timeout moves it
    ASSERT_EQ(uloop_timeout_set(&t, 5000), 0);
    EXPECT_GT(uloop_timeout_remaining64(&t), 4900);

    EXPECT_EQ(uloop_timeout_cancel(&t), 0);
    EXPECT_FALSE(t.pending);
    EXPECT_EQ(uloop_timeout_remaining64(&t), -1);

    // A negative delay arms an expiry already in the past. The remaining time is negative, while
    // the next wait clamps to 0.
    ASSERT_EQ(uloop_timeout_set(&t, -50), 0);
    EXPECT_LE(uloop_timeout_remaining64(&t), -49);
    EXPECT_EQ(uloop_get_next_timeout(), 0);
    uloop_timeout_cancel(&t);
}

TEST_F(Uloop, TimeoutAddUsesStoredExpiry)
{
    std::vector<std::string> log;
    Tagged a(log, "a"), b(log, "b"), c(log, "c", true);
    uloop_timeout_set(&b.t, 20);
    uloop_timeout_set(&c.t, 40);
    // same absolute expiry as b, added later: runs right after b, before c
    a.t.time = b.t.time;
    ASSERT_EQ(uloop_timeout_add(&a.t), 0);
    EXPECT_EQ(uloop_timeout_add(&a.t), -1);
    uloop_run();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(Uloop, CallbackCanRearmItself)
{
    struct Rearm {
        uloop_timeout t{};
        int count = 0;
    } r;
    r.t.cb = [](uloop_timeout *t) {
        Rearm *self = container_of(t, Rearm, t);
        // pending is already cleared when the callback runs, which is what lets it re-set itself.
        // The count reaches 3 after three firings.
        EXPECT_FALSE(t->pending);
        if (++self->count < 3)
            uloop_timeout_set(t, 1);
        else
            uloop_end();
    };
    uloop_timeout_set(&r.t, 1);
    uloop_run();
    EXPECT_EQ(r.count, 3);
}

TEST_F(Uloop, RunTimeoutDoesOneIteration)
{
    std::vector<std::string> log;
    Tagged t(log, "due");
    uloop_timeout_set(&t.t, 20);
    auto start = Clock::now();
    // One iteration with a 200 ms cap, cut short to about 20 ms by the armed timer.
    EXPECT_EQ(uloop_run_timeout(200), 0);
    // the wait was cut to the timer's expiry, but the timer runs on the next call
    EXPECT_LT(elapsed_ms(start), 150);
    EXPECT_TRUE(log.empty());
    // A zero timeout does not wait, yet it runs the timer that is now due.
    uloop_run_timeout(0);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Uloop, EndBeforeRunHasNoEffect)
{
    std::vector<std::string> log;
    Tagged t(log, "ran", true);
    uloop_timeout_set(&t.t, 10);
    // Ending before the loop runs only sets uloop_cancelled. uloop_run() starts afresh, so the
    // timer still fires and sets the flag again through its own uloop_end().
    uloop_end();
    EXPECT_TRUE(uloop_cancelled);
    EXPECT_FALSE(uloop_cancelling());
    uloop_run();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(uloop_cancelled);
}

TEST_F(Uloop, CancellingOnlyInsideRun)
{
    struct Probe {
        uloop_timeout t{};
        bool inside = false;
    } p;
    p.t.cb = [](uloop_timeout *t) {
        uloop_end();
        // Read after uloop_end() inside the callback: it is true while the run is active and false
        // once uloop_run() has returned.
        container_of(t, Probe, t)->inside = uloop_cancelling();
    };
    uloop_timeout_set(&p.t, 0);
    uloop_run();
    EXPECT_TRUE(p.inside);
    EXPECT_FALSE(uloop_cancelling());
}

TEST_F(Uloop, PipeReadEventAndNonBlocking)
{
    Pipe p;
    FdProbe probe;
    probe.u.fd = p.fd[0];
    probe.u.cb = probe_cb;
    ASSERT_EQ(uloop_fd_add(&probe.u, ULOOP_READ), 0);
    EXPECT_TRUE(probe.u.registered);
    EXPECT_EQ(probe.u.flags, ULOOP_READ);
    // Registering sets O_NONBLOCK on the fd unless ULOOP_BLOCKING is given.
    EXPECT_TRUE(fcntl(p.fd[0], F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    uloop_run();
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0], static_cast<unsigned>(ULOOP_READ));
    EXPECT_FALSE(probe.u.eof);
    EXPECT_EQ(uloop_fd_delete(&probe.u), 0);
    EXPECT_FALSE(probe.u.registered);
    EXPECT_EQ(probe.u.flags, 0);
    // Deleting an fd that is not registered still returns 0.
    EXPECT_EQ(uloop_fd_delete(&probe.u), 0);
}

TEST_F(Uloop, BlockingFlagKeepsFdBlockingAndWriteEvents)
{
    Pipe p;
    FdProbe probe;
    probe.u.fd = p.fd[1];
    probe.u.cb = probe_cb;
    ASSERT_EQ(uloop_fd_add(&probe.u, ULOOP_WRITE | ULOOP_BLOCKING), 0);
    // An empty pipe's write end is writable at once, so exactly one WRITE event arrives.
    EXPECT_FALSE(fcntl(p.fd[1], F_GETFL) & O_NONBLOCK);
    uloop_run();
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0], static_cast<unsigned>(ULOOP_WRITE));
    // no READ or WRITE flag: acts as delete
    EXPECT_EQ(uloop_fd_add(&probe.u, 0), 0);
    EXPECT_FALSE(probe.u.registered);
}

TEST_F(Uloop, HangupUnregistersUnlessErrorCb)
{
    // Two rounds. Without ULOOP_ERROR_CB a hangup unregisters the fd. With it, the fd stays
    // registered. The error flag is set in both rounds.
    for (unsigned extra : {0u, static_cast<unsigned>(ULOOP_ERROR_CB)}) {
        Pipe p;
        FdProbe probe;
        probe.u.fd = p.fd[0];
        probe.u.cb = probe_cb;
        ASSERT_EQ(uloop_fd_add(&probe.u, ULOOP_READ | extra), 0);
        p.close_write();
        uloop_run();
        ASSERT_EQ(probe.events.size(), 1u);
        EXPECT_TRUE(probe.u.error);
        EXPECT_EQ(probe.u.registered, extra != 0);
        uloop_fd_delete(&probe.u);
    }
}

TEST_F(Uloop, SocketPeerCloseSetsEof)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    FdProbe probe;
    probe.u.fd = sv[0];
    probe.u.cb = probe_cb;
    ASSERT_EQ(uloop_fd_add(&probe.u, ULOOP_READ), 0);
    // Half-closing the peer gives a readable EOF rather than an error. The fd stays registered,
    // unlike the pipe hangup case.
    shutdown(sv[1], SHUT_WR);
    uloop_run();
    EXPECT_TRUE(probe.u.eof);
    EXPECT_TRUE(probe.u.registered);
    uloop_fd_delete(&probe.u);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Uloop, OneFdCallbackPerIterationAndDeleteDropsPendingEvent)
{
    Pipe p1, p2;
    FdProbe a, b;
    a.u.fd = p1.fd[0];
    b.u.fd = p2.fd[0];
    a.u.cb = b.u.cb = probe_cb;
    a.end_loop = b.end_loop = false;
    ASSERT_EQ(uloop_fd_add(&a.u, ULOOP_READ), 0);
    ASSERT_EQ(uloop_fd_add(&b.u, ULOOP_READ), 0);
    ASSERT_EQ(write(p1.fd[1], "x", 1), 1);
    ASSERT_EQ(write(p2.fd[1], "y", 1), 1);
    uloop_run_timeout(100);
    // Both pipes are ready, but one iteration delivers only one callback, and the next iteration
    // delivers the other.
    EXPECT_EQ(a.events.size() + b.events.size(), 1u);
    uloop_run_timeout(100);
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_EQ(b.events.size(), 1u);

    // both ready again; whichever runs first deletes the other, whose event is dropped
    a.delete_other = &b;
    b.delete_other = &a;
    ASSERT_EQ(write(p1.fd[1], "x", 1), 1);
    ASSERT_EQ(write(p2.fd[1], "y", 1), 1);
    // The first callback of this iteration deletes the other fd, so the second iteration has
    // nothing for it. The total is 2 + 1 events, and exactly one probe stays registered.
    uloop_run_timeout(100);
    uloop_run_timeout(50);
    EXPECT_EQ(a.events.size() + b.events.size(), 3u);
    EXPECT_NE(a.u.registered, b.u.registered);
    uloop_fd_delete(&a.u);
    uloop_fd_delete(&b.u);
}

TEST_F(Uloop, SigtermEndsRunWithSignalNumber)
{
    pid_t parent = getpid();
    // The child signals the parent after 100 ms. uloop_run() returns the signal number, well
    // within the 4000 ms bound and before guard_'s 5 s.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(100 * 1000);
        kill(parent, SIGTERM);
        _exit(0);
    }
    auto start = Clock::now();
    EXPECT_EQ(uloop_run(), SIGTERM);
    EXPECT_TRUE(uloop_cancelled);
    EXPECT_LT(elapsed_ms(start), 4000);
    // Reaps the child so no zombie is left for later tests.
    waitpid(child, nullptr, 0);
}

TEST_F(Uloop, SigintOutsideRunDoesNotKillAndNextRunStartsAfresh)
{
    // After uloop_init() the handler only sets the flag. The next uloop_run() clears it, lets the
    // timer fire and returns 0.
    raise(SIGINT); // handled: only the flag is set
    EXPECT_TRUE(uloop_cancelled);
    std::vector<std::string> log;
    Tagged t(log, "ran", true);
    uloop_timeout_set(&t.t, 5);
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_EQ(log.size(), 1u);
}

TEST(UloopSignals, HandlersInstalledOnlyOverDefaultAndRestored)
{
    // This test uses no fixture, so the dispositions before init are set here: a custom SIGINT
    // handler, and defaults for SIGTERM and SIGPIPE.
    struct sigaction sa {
    };
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &sa, nullptr), 0);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);

    ASSERT_EQ(uloop_init(), 0);
    ASSERT_EQ(uloop_init(), 0); // harmless twice
    struct sigaction cur {
    };
    sigaction(SIGINT, nullptr, &cur);
    // uloop leaves a SIGINT handler that is not the default in place. It installs its own SIGTERM
    // handler without SA_RESTART and ignores SIGPIPE.
    EXPECT_EQ(cur.sa_handler, sa.sa_handler);
    sigaction(SIGTERM, nullptr, &cur);
    EXPECT_NE(cur.sa_handler, SIG_DFL);
    EXPECT_EQ(cur.sa_flags & SA_RESTART, 0);
    sigaction(SIGPIPE, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_IGN);

    // uloop_done() restores the handlers uloop installed to their defaults and leaves the custom
    // SIGINT handler alone.
    uloop_done();
    sigaction(SIGTERM, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_DFL);
    sigaction(SIGPIPE, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_DFL);
    sigaction(SIGINT, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, sa.sa_handler);
    // Puts SIGINT back to the default so later tests start from the usual state.
    signal(SIGINT, SIG_DFL);
}

TEST(UloopSignals, IgnoredSigpipeStaysIgnoredAfterDone)
{
    // A SIGPIPE already ignored before init is not forced back to the default by done.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(uloop_init(), 0);
    uloop_done();
    struct sigaction cur {
    };
    sigaction(SIGPIPE, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
}

TEST_F(Uloop, UserSignalCallback)
{
    struct Sig {
        uloop_signal s{};
        int hits = 0;
    } sig;
    sig.s.signo = SIGUSR1;
    sig.s.cb = [](uloop_signal *s) {
        container_of(s, Sig, s)->hits++;
        uloop_end();
    };
    // Adding the same signal twice fails, and so does deleting it twice.
    ASSERT_EQ(uloop_signal_add(&sig.s), 0);
    EXPECT_EQ(uloop_signal_add(&sig.s), -1);
    // The signal is raised before the loop runs. The callback still runs inside uloop_run(), which
    // it then ends.
    raise(SIGUSR1);
    uloop_run();
    EXPECT_EQ(sig.hits, 1);
    EXPECT_EQ(uloop_signal_delete(&sig.s), 0);
    EXPECT_EQ(uloop_signal_delete(&sig.s), -1);
}

TEST_F(Uloop, ProcessCallbackGetsExitStatus)
{
    struct Proc {
        uloop_process p{};
        int status = -1;
    } proc;
    proc.p.cb = [](uloop_process *p, int ret) {
        // ret is the raw wait status, decoded below with WIFEXITED and WEXITSTATUS. The child
        // exits with status 3.
        container_of(p, Proc, p)->status = ret;
        uloop_end();
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(3);
    proc.p.pid = child;
    ASSERT_EQ(uloop_process_add(&proc.p), 0);
    uloop_run();
    ASSERT_TRUE(WIFEXITED(proc.status));
    EXPECT_EQ(WEXITSTATUS(proc.status), 3);
    EXPECT_FALSE(proc.p.pending);
}

TEST(UloopDone, UnlinksArmedTimeoutsAndProcessesAndRunsOnWithEmptyLists)
{
    ASSERT_EQ(uloop_init(), 0);
    uloop_timeout t[2]{};
    uloop_process p{};
    // pid 1 is not a child of this process, so the entry stays pending until uloop_done() unlinks
    // it.
    p.pid = 1;
    uloop_timeout_set(&t[0], 10000);
    uloop_timeout_set(&t[1], 20000);
    ASSERT_EQ(uloop_process_add(&p), 0);
    uloop_done();
    EXPECT_FALSE(t[0].pending);
    EXPECT_FALSE(t[1].pending);
    EXPECT_FALSE(p.pending);
    EXPECT_EQ(uloop_get_next_timeout(), -1);

    // a second init/done cycle walks the now empty lists
    ASSERT_EQ(uloop_init(), 0);
    // The second init/done cycle walks the lists that done emptied, and the library reports -1 on
    // later cancel and delete calls.
    EXPECT_EQ(uloop_run_timeout(0), 0);
    uloop_done();
    EXPECT_EQ(uloop_timeout_cancel(&t[0]), -1);
    EXPECT_EQ(uloop_process_delete(&p), -1);
}

TEST(UloopWithoutInit, TimersRunWithoutSpinning)
{
    // uloop_init never called: the loop still sleeps until the timer is due
    std::vector<std::string> log;
    Tagged t(log, "late", true);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    // Runs without uloop_init(). A 150 ms wait must sleep rather than spin.
    uloop_timeout_set(&t.t, 150);
    uloop_run();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_GE(elapsed_ms(start), 150);
    // Sums user and system time in microseconds. Under 75 ms of CPU over the 150 ms wait shows the
    // loop slept.
    auto cpu_us = [](const rusage &r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu_us(after) - cpu_us(before), 75000L);
}

TEST_F(Uloop, EdgeTriggeredEventsDuringCallbackAreBufferedNotNested)
{
    struct Edge {
        uloop_fd u{};
        int write_fd = -1;
        int calls = 0;
        int depth = 0;
        int max_depth = 0;
    } e;
    Pipe p;
    e.u.fd = p.fd[0];
    e.write_fd = p.fd[1];
    e.u.cb = [](uloop_fd *u, unsigned int events) {
        Edge *self = container_of(u, Edge, u);
        EXPECT_TRUE(events & ULOOP_READ);
        // depth counts active calls of this callback, so a max_depth of 1 proves that the nested
        // run never re-entered it.
        self->max_depth = std::max(self->max_depth, ++self->depth);
        char buf[16];
        while (read(u->fd, buf, sizeof(buf)) > 0) {
        }
        if (++self->calls == 1) {
            // new data arrives while this callback runs; a nested loop sees it
            EXPECT_EQ(write(self->write_fd, "b", 1), 1);
            uloop_run_timeout(50);
        } else {
            uloop_end();
        }
        self->depth--;
    };
    ASSERT_EQ(uloop_fd_add(&e.u, ULOOP_READ | ULOOP_EDGE_TRIGGER), 0);
    ASSERT_EQ(write(p.fd[1], "a", 1), 1);
    uloop_run();
    // The 'b' written during the first call is delivered as a second call only after the first
    // returns, and that call ends the loop.
    EXPECT_EQ(e.calls, 2);
    EXPECT_EQ(e.max_depth, 1);
    uloop_fd_delete(&e.u);
}
