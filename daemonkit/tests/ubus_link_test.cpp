// The ubus link across a broker that goes away: it notices the loss, tries
// again once a second (and only then) while the broker is away, comes back
// with its objects registered anew when a broker listens on the same socket
// again, and a stop during the wait ends the loop and the reconnecting.
//
// The tests run the event loop on the test's thread; a stop stays requested
// for the rest of the process, so the stop test comes last.
#include "daemonkit/daemon_main.h"
#include "daemonkit/owners.h"
#include "daemonkit/threads.h"
#include "daemonkit/ubus_link.h"

#include "captured_output.h"
#include "process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::Child;
using testsupport::TempDir;

const char kLost[] = "Connection to ubus lost; reconnecting every second\n";
const char kMadeAgain[] = "Connection to ubus made again\n";

// Runs the event loop until `condition` holds or `timeout_ms` has passed;
// returns the condition's last result. Checked every 20 ms.
bool run_loop_until(const std::function<bool()> &condition, int timeout_ms)
{
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    daemonkit::Timer *check_timer = nullptr;
    daemonkit::Timer check([&] {
        if (condition() || Clock::now() >= deadline)
            uloop_end();
        else
            check_timer->set(20);
    });
    check_timer = &check;
    check.set(0);
    uloop_run();
    return condition();
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Listens at a socket path where a broker would, accepts each connection and
// closes it at once: to a client a broker that fails every start. Counts the
// attempts, with their times.
class RefusingBroker
{
  public:
    explicit RefusingBroker(const std::string &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener_ ||
            bind(listener_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_.get(), 8) != 0)
            return;
        listening_ = daemonkit::start_thread(thread_, [this] { serve(); });
    }
    ~RefusingBroker()
    {
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    RefusingBroker(const RefusingBroker &) = delete;
    RefusingBroker &operator=(const RefusingBroker &) = delete;

    bool listening() const { return listening_; }
    std::vector<Clock::time_point> attempts() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return attempts_;
    }

  private:
    void serve()
    {
        while (!done_.load()) {
            pollfd wanted{listener_.get(), POLLIN, 0};
            if (poll(&wanted, 1, 20) <= 0)
                continue;
            const daemonkit::UniqueFd client(
                accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client)
                continue;
            std::lock_guard<std::mutex> guard(lock_);
            attempts_.push_back(Clock::now());
        }
    }

    daemonkit::UniqueFd listener_;
    bool listening_ = false;
    std::atomic<bool> done_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Clock::time_point> attempts_;
};

// A private broker, an event loop as the daemons have it, and a link
// connected to the broker with one object registered.
class UbusLinkReconnect : public testing::Test
{
  protected:
    static void SetUpTestSuite() { daemonkit::install_stop_signals(); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_broker());
        ASSERT_EQ(setenv("UBUS_SOCKET", socket_path_.c_str(), 1), 0);
        method_.name = "ping";
        method_.handler = [](ubus_context *, ubus_object *, ubus_request_data *, const char *,
                             blob_attr *) { return 0; };
        type_.name = "link_test";
        type_.methods = &method_;
        type_.n_methods = 1;
        object_.name = "link_test";
        object_.type = &type_;
        object_.methods = &method_;
        object_.n_methods = 1;
        ASSERT_TRUE(link_.connect());
        ASSERT_EQ(link_.add_object(&object_), 0);
        ASSERT_NE(object_.id, 0u);
        link_.on_state_change([this](bool up) { states_.push_back(up); });
    }

    void TearDown() override { unsetenv("UBUS_SOCKET"); }

    void start_broker()
    {
        broker_ = testsupport::start_ubusd(UBUSD_BIN, socket_path_, "", dir_.file("ubusd.err"));
        ASSERT_NE(broker_, nullptr) << "ubusd did not take connections";
    }

    void stop_broker()
    {
        broker_->stop(SIGTERM);
        broker_.reset();
    }

    // The broker goes; the link notices.
    void lose_broker()
    {
        stop_broker();
        ASSERT_TRUE(run_loop_until([&] { return !states_.empty(); }, 20000));
        EXPECT_EQ(states_, std::vector<bool>{false});
        EXPECT_FALSE(link_.up());
    }

    TempDir dir_{"ubus-link"};
    const std::string socket_path_ = dir_.file("ubus.sock");
    std::unique_ptr<Child> broker_;
    daemonkit::EventLoop loop_;
    ubus_method method_{};
    ubus_object_type type_{};
    ubus_object object_{};
    std::vector<bool> states_;
    // Declared last: the connection goes before the objects it registered.
    daemonkit::UbusLink link_;
};

TEST_F(UbusLinkReconnect, RetriesOnceASecondAndComesBackWithItsObjects)
{
    testsupport::CapturedStderr err;
    ASSERT_NO_FATAL_FAILURE(lose_broker());

    {
        // While no broker serves, the link tries again at its interval and
        // idles in between.
        const RefusingBroker refusing(socket_path_);
        ASSERT_TRUE(refusing.listening());
        const double cpu_before = cpu_seconds();
        const auto start = Clock::now();
        ASSERT_TRUE(run_loop_until([&] { return refusing.attempts().size() >= 3; }, 30000));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpu_seconds() - cpu_before;
        const std::vector<Clock::time_point> attempts = refusing.attempts();
        for (std::size_t i = 1; i < attempts.size(); ++i)
            EXPECT_GE(attempts[i] - attempts[i - 1],
                      milliseconds(daemonkit::kReconnectDelayMs - 100))
                << "attempt " << i;
        EXPECT_LT(cpu, elapsed / 4) << "cpu " << cpu << " s in " << elapsed << " s";
        EXPECT_EQ(states_, std::vector<bool>{false});
    }

    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_TRUE(run_loop_until([&] { return states_.size() == 2; }, 20000));
    EXPECT_EQ(states_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(link_.up());
    EXPECT_EQ(err.take(), std::string(kLost) + kMadeAgain);

    // The new broker knows the object, under the id the link holds.
    ASSERT_NE(object_.id, 0u);
    uint32_t id = 0;
    EXPECT_EQ(link_.lookup_id("link_test", &id), 0);
    EXPECT_EQ(id, object_.id);
}

// Last in this program: the stop stays requested.
TEST_F(UbusLinkReconnect, StopDuringTheWaitEndsTheLoopAndTheRetries)
{
    testsupport::CapturedStderr err;
    ASSERT_NO_FATAL_FAILURE(lose_broker());

    // The stop comes while the link waits for its next try.
    daemonkit::Timer stopper([] { kill(getpid(), SIGTERM); });
    stopper.set(daemonkit::kReconnectDelayMs / 4);
    const auto start = Clock::now();
    EXPECT_FALSE(run_loop_until([] { return false; }, 30000));
    EXPECT_LT(Clock::now() - start, milliseconds(20000)) << "the stop did not end the loop";
    EXPECT_TRUE(daemonkit::stop_requested());

    // A broker serves again, but the stopped link does not come back.
    ASSERT_NO_FATAL_FAILURE(start_broker());
    const auto quiet_until = Clock::now() + milliseconds(3 * daemonkit::kReconnectDelayMs);
    daemonkit::Timer end([] { uloop_end(); });
    end.set(3 * daemonkit::kReconnectDelayMs);
    while (Clock::now() < quiet_until)
        uloop_run();
    EXPECT_EQ(states_, std::vector<bool>{false});
    EXPECT_FALSE(link_.up());
    EXPECT_EQ(err.take(), kLost);
}

} // namespace
