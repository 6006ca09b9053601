// ubusd under resource abuse: out of descriptors, a client that never reads,
// connection churn, and more registered signatures than one send queue may
// hold. The broker must stay idle, bound its memory, give it back once the
// clients have gone and keep serving everyone else.
#include "ubus_test_util.h"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ubus_test;

namespace
{

// CPU time (user + system) a process has used, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; i++) // state .. cmajflt
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

// A "Vm..." line of /proc/<pid>/status, in KiB.
long vm_kib(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

int open_fds(pid_t pid)
{
    int n = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 4096; fd++)
        n += access((dir + std::to_string(fd)).c_str(), F_OK) == 0;
    return n;
}

bool greeted(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    uint8_t hello[12];
    return read(fd, hello, sizeof(hello)) == static_cast<ssize_t>(sizeof(hello)) && hello[1] == 0;
}

bool answers_ping(int fd)
{
    std::vector<uint8_t> ping = hex("00 03 0007 00000000 | 00000004");
    if (write(fd, ping.data(), ping.size()) != static_cast<ssize_t>(ping.size()))
        return false;
    uint8_t reply[24];
    size_t got = 0;
    while (got < sizeof(reply)) { // DATA (12 bytes) and STATUS (20)
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        ssize_t n = read(fd, reply + got, sizeof(reply) - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return reply[1] == UBUS_MSG_DATA && reply[13] == UBUS_MSG_STATUS;
}

bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(BrokerAbuse, OutOfDescriptorsItIdlesServesAndAcceptsLater)
{
    TempDir dir;
    Broker broker(dir.path() + "/fd.sock");
    // Room for a few clients only.
    const int room = 6;
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(open_fds(broker.pid())) + room;
    ASSERT_EQ(prlimit(broker.pid(), RLIMIT_NOFILE, &lim, nullptr), 0);

    std::vector<int> in, waiting;
    for (int i = 0; i < room + 10; i++) {
        int fd = connect_unix(broker.socket());
        ASSERT_GE(fd, 0);
        (greeted(fd, 300) ? in : waiting).push_back(fd);
    }
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(waiting.empty()) << "the limit did not bite";

    // Connections are pending and accept fails: the broker must not spin.
    long before = cpu_ticks(broker.pid());
    usleep(1000000);
    long used = cpu_ticks(broker.pid()) - before;
    RecordProperty("cpu_ticks_in_idle_second", static_cast<int>(used));
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks of CPU in one idle second";

    // It keeps serving the clients it has...
    for (int fd : in)
        EXPECT_TRUE(answers_ping(fd));

    // ...and takes the waiting ones once descriptors are free again.
    size_t freed = in.size();
    for (int fd : in)
        close(fd);
    size_t taken = 0;
    for (int fd : waiting)
        taken += greeted(fd, taken < freed ? 3000 : 100);
    EXPECT_GE(taken, std::min(freed, waiting.size()));
    for (int fd : waiting)
        close(fd);
}

TEST(BrokerAbuse, ClientThatNeverReadsIsBoundedInRealMemory)
{
    if (sanitized_build())
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    TempDir dir;
    Broker broker(dir.path() + "/mem.sock");
    {
        RawClient warm(broker.socket());
        EXPECT_TRUE(answers_ping(warm.fd()));
    }
    usleep(100000);
    long base = vm_kib(broker.pid(), "VmRSS");
    ASSERT_GT(base, 0);

    // Tiny pings whose echoes pile up: the queue's bookkeeping, not the
    // payload, is what costs memory here.
    {
        RawClient flooder(broker.socket());
        std::vector<uint8_t> burst;
        for (int i = 0; i < 4096; i++) {
            std::vector<uint8_t> ping = hex("00 03 0001 00000000 | 00000004");
            burst.insert(burst.end(), ping.begin(), ping.end());
        }
        bool dropped = false;
        for (int i = 0; i < 400 && !dropped; i++)
            dropped = !flooder.send(burst);
        EXPECT_TRUE(dropped || flooder.closed_by_peer(5000)) << "never cut off";
    }
    long peak = vm_kib(broker.pid(), "VmHWM");
    RecordProperty("peak_kib_over_start", static_cast<int>(peak - base));
    EXPECT_LT(peak - base, 8 * 1024 + 2048) << "KiB over the 8 MiB queue cap";

    // Once the client is gone the memory goes back to the system.
    long after = 0;
    for (int i = 0; i < 30; i++) {
        usleep(100000);
        after = vm_kib(broker.pid(), "VmRSS");
        if (after - base < 2048)
            break;
    }
    RecordProperty("kib_over_start_after", static_cast<int>(after - base));
    EXPECT_LT(after - base, 2048) << "KiB still held after the client left";

    RawClient good(broker.socket());
    EXPECT_TRUE(answers_ping(good.fd()));
}

// The genuine ubusd stays at 16.5 MiB through the same churn; ours may use
// at most twice that at any moment.
constexpr long kChurnPeakKiB = 2 * 16896;

// Clients that come and go, `together` of them connected at a time.
struct Churn {
    const char *what;
    int rounds;
    int together;
    bool call; // each reads its HELLO and makes a call before it leaves
};

// One round of c: the clients come one after the other, each making its
// call while those before it stay, then all leave together. Returns how
// many clients were not served.
int churn_round(const std::string &socket, const Churn &c)
{
    std::vector<int> fds;
    int unserved = 0;
    for (int i = 0; i < c.together; i++) {
        int fd = connect_unix(socket);
        if (fd < 0) {
            unserved++;
            continue;
        }
        fds.push_back(fd);
        if (c.call)
            unserved += !greeted(fd, 5000) || !answers_ping(fd);
    }
    for (int fd : fds)
        close(fd);
    return unserved;
}

// Connected sockets the broker holds: all of its sockets but the listening one.
int held_clients(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        char target[64];
        ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
        n += len > 0 && std::string(target, static_cast<size_t>(len)).rfind("socket:", 0) == 0;
    }
    closedir(d);
    return n - 1;
}

// Waits until the broker has let go of every client and its resident size
// is at most rss_kib; returns that size then, or at the deadline.
long settled_rss(pid_t pid, long rss_kib)
{
    long rss = 0;
    for (int i = 0; i < 200; i++) {
        rss = vm_kib(pid, "VmRSS");
        if (held_clients(pid) == 0 && rss <= rss_kib)
            break;
        usleep(50000);
    }
    return rss;
}

TEST(BrokerAbuse, ConnectionChurnGivesItsMemoryBack)
{
    const int crowd = 2000;
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0); // the broker, started below, inherits it
    const rlim_t needed = static_cast<rlim_t>(crowd) + 100;
    if (lim.rlim_cur < needed)
        GTEST_SKIP() << "needs " << needed << " descriptors, the limit is " << lim.rlim_cur;
    // Under an emulator the process also holds the emulator's own memory:
    // only the growth is the broker's.
    const bool emulated = getenv("TEST_EMULATOR") && *getenv("TEST_EMULATOR");

    const Churn cases[] = {
        {"one client at a time, each with a call", 20000, 1, true},
        {"bursts of clients that hang up unread", 200, 100, false},
        {"2000 clients at once, each with a call", 1, crowd, true},
    };
    for (const Churn &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Broker broker(dir.path() + "/churn.sock");
        {
            RawClient warm(broker.socket());
            ASSERT_TRUE(answers_ping(warm.fd()));
        }
        long base = settled_rss(broker.pid(), LONG_MAX);
        ASSERT_EQ(held_clients(broker.pid()), 0);
        ASSERT_GT(base, 0);

        int unserved = 0;
        for (int round = 0; round < c.rounds; round++)
            unserved += churn_round(broker.socket(), c);
        EXPECT_EQ(unserved, 0) << "clients that got no HELLO or no answer";
        // Connections are accepted in order: once this one is greeted, none
        // of the others is still waiting in the kernel.
        int last = connect_unix(broker.socket());
        EXPECT_TRUE(greeted(last, 10000)) << "the broker stopped accepting";
        close(last);

        // The sanitizer's allocator keeps freed memory: there, only the
        // clients' going is waited for, and the sizes are not checked.
        const bool sized = !sanitized_build();
        long after = settled_rss(broker.pid(), sized ? 2 * base : LONG_MAX);
        long peak = vm_kib(broker.pid(), "VmHWM");
        RecordProperty(std::string(c.what) + ": KiB before, peak, after",
                       std::to_string(base) + ", " + std::to_string(peak) + ", " +
                           std::to_string(after));
        EXPECT_EQ(held_clients(broker.pid()), 0) << "clients the broker still holds";
        RawClient later(broker.socket());
        EXPECT_TRUE(answers_ping(later.fd()));
        if (!sized)
            continue;
        EXPECT_LE(emulated ? peak - base : peak, kChurnPeakKiB) << "KiB at the peak";
        EXPECT_LE(after, 2 * base) << "KiB once the clients have gone, " << base << " before";
    }
}

// ADD_OBJECT for path with one method "m" whose argument names fill about
// sig_bytes of signature.
std::vector<uint8_t> add_object(uint16_t seq, const std::string &path, size_t sig_bytes)
{
    struct blob_buf b {
    };
    blob_buf_init(&b, 0);
    blob_put_string(&b, UBUS_ATTR_OBJPATH, path.c_str());
    void *sig = blob_nest_start(&b, UBUS_ATTR_SIGNATURE);
    void *method = blobmsg_open_table(&b, "m");
    const size_t name_len = 60000;
    for (size_t left = sig_bytes, i = 0; left > 0; i++) {
        size_t len = std::min(left, name_len);
        std::string name = std::to_string(i) + std::string(len, 'a');
        blobmsg_add_u32(&b, name.c_str(), BLOBMSG_TYPE_INT32);
        left -= len;
    }
    blobmsg_close_table(&b, method);
    blob_nest_end(&b, sig);
    auto *p = reinterpret_cast<const uint8_t *>(b.head);
    std::vector<uint8_t> root(p, p + blob_raw_len(b.head));
    blob_buf_free(&b);
    return frame(UBUS_MSG_ADD_OBJECT, seq, 0, root);
}

// The STATUS that ends the reply to seq.
int status_of(RawClient &c)
{
    for (;;) {
        std::vector<uint8_t> f = c.read_frame(10000);
        if (f.size() < 20)
            return -1;
        if (f[1] == UBUS_MSG_STATUS)
            return f[19];
    }
}

TEST(BrokerAbuse, HugeSignaturesDoNotBreakListingForOthers)
{
    TempDir dir;
    Broker broker(dir.path() + "/sig.sock");
    RawClient greedy(broker.socket());
    const int objects = 20; // 10 MiB of signatures, more than one queue may hold
    for (int i = 0; i < objects; i++) {
        char path[32];
        snprintf(path, sizeof(path), "greedy.%02d", i);
        ASSERT_TRUE(greedy.send(add_object(static_cast<uint16_t>(i + 1), path, 500 * 1024)));
        ASSERT_EQ(status_of(greedy), UBUS_STATUS_OK) << path;
    }
    RawClient modest(broker.socket());
    ASSERT_TRUE(modest.send(add_object(1, "modest", 16)));
    ASSERT_EQ(status_of(modest), UBUS_STATUS_OK);

    // A lister that never reads its replies holds up nobody.
    RawClient idle_lister(broker.socket());
    ASSERT_TRUE(idle_lister.send(hex("00 04 0001 00000000 | 00000004")));

    for (int round = 0; round < 2; round++) {
        RunResult r = run(UBUS_CLI_PATH, {"-s", broker.socket(), "list"}, nullptr, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), objects + 1);
        EXPECT_NE(r.out.find("modest\n"), std::string::npos);
    }

    // The idle lister gets the whole list once it reads.
    int entries = 0;
    for (;;) {
        std::vector<uint8_t> f = idle_lister.read_frame(10000);
        ASSERT_GE(f.size(), 12u);
        if (f[1] == UBUS_MSG_STATUS) {
            EXPECT_EQ(f[19], UBUS_STATUS_OK);
            break;
        }
        entries++;
    }
    EXPECT_EQ(entries, objects + 1);
}

TEST(BrokerAbuse, ObjectWhoseListEntryWouldNotFitIsRefused)
{
    TempDir dir;
    Broker broker(dir.path() + "/fit.sock");
    RawClient owner(broker.socket());
    // The registration itself is exactly at the message limit; its lookup
    // entry adds the id and type id and would pass it.
    size_t sig = UBUS_MAX_MSGLEN;
    std::vector<uint8_t> add = add_object(1, "big", sig);
    while (add.size() - 8 > UBUS_MAX_MSGLEN) {
        sig -= add.size() - 8 - UBUS_MAX_MSGLEN;
        add = add_object(1, "big", sig);
    }
    ASSERT_GT(add.size() - 8 + 16, size_t{UBUS_MAX_MSGLEN});
    ASSERT_TRUE(owner.send(add));
    EXPECT_EQ(status_of(owner), UBUS_STATUS_INVALID_ARGUMENT);

    RunResult r = run(UBUS_CLI_PATH, {"-s", broker.socket(), "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
