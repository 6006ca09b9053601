// iecwatch benchmark (run by hand, never part of the tests):
//
//   iecwatch_flood_bench IECWATCH UBUSD [--quick]
//
// Plays one outstation on a loopback port (window k = 12, as a station
// with the usual parameters), starts iecwatch on it next to a private ubusd,
// and subscribes to iecwatch's publisher as alarmcast does. Measures:
// 1. information objects decoded and published per second, flat out, for a
//    time-tagged single point per ASDU and for 30 short floats per ASDU,
//    with iecwatch's CPU time;
// 2. latency from the station's send of an ASDU to the subscriber's receipt
//    of its message, paced;
// 3. iecwatch's resident memory during a long flood, with the subscriber
//    reading, and with a second subscriber stalled (ZeroMQ's send limit
//    holds).
#include <telvane/cpXXtime2a.h>
#include <telvane/cs104_apci.h>

#include <zmq.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// posix_spawn is given this process's environment, so the children inherit the UBUS_SOCKET that
// main sets.
extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

// Prints the message with errno's text and ends the whole benchmark with status 1, so a run either
// finishes every phase or stops at the first setup or protocol failure.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "flood_bench: %s (%s)\n", what, std::strerror(errno));
    std::exit(1);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts argv[0] by path, since posix_spawn does no PATH search. Its stdout is truncated into
// `log` and stderr is duplicated onto it, so each program's output lands in one file in the
// private directory.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log)
{
    // The pointers borrow the strings of `argv`, which outlive the spawn call; the array ends with
    // the null that the exec interface needs.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        die("cannot start a program");
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads the VmRSS line of /proc/PID/status. For "VmRSS:    5120 kB", atol skips the blanks after
// the six-character key and stops at " kB", giving 5120. Returns -1 if the process or the line is
// gone.
long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Adds user and system CPU time, counted in clock ticks in /proc/PID/stat, and divides by the tick
// rate; returns 0 when the file cannot be split as expected.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the split starts after the
    // last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command: state is 3, utime 14, stime 15.
    std::vector<std::string> fields;
    // Skips ") " so that fields[0] is field 3, the state; field 14 (utime) is then index 11 and
    // field 15 (stime) is index 12.
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    if (fields.size() < 13)
        return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the subscriber received: counts, and the receive time per address of
// the latency phase.
struct Received {
    // The subscriber thread adds to these counters while the main thread reads them, hence
    // atomics; `messages` counts published messages and `objects` counts addresses inside them.
    std::atomic<long> messages{0};
    std::atomic<long> objects{0};
    // Set by main at shutdown; the subscriber sees it within one receive timeout.
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Sized to 1000 in main, so only addresses 0 to 999 are timed; it is read and written only
    // under `lock`.
    std::vector<Clock::time_point> arrival; // by address, latency phase
};

// Runs on its own thread. It reads two-part messages, the topic and then the JSON payload, from
// iecwatch's publisher and counts the objects in each by their "Address" keys.
void subscribe(const std::string &endpoint, Received &received, void *context)
{
    void *socket = zmq_socket(context, ZMQ_SUB);
    // No receive limit: what is measured is iecwatch, not this thread.
    const int unlimited = 0, wait_ms = 100;
    zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    // The 100 ms receive timeout lets the loop notice `stop` even when nothing is being published.
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
    zmq_connect(socket, endpoint.c_str());
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "iec/data", 8);
    std::vector<char> payload(65536);
    char topic[64];
    while (!received.stop) {
        // A longer topic is truncated into the 64-octet buffer; a timeout just loops back to check
        // `stop`.
        if (zmq_recv(socket, topic, sizeof topic, 0) < 0)
            continue;
        // One octet is kept free for the terminator that strstr needs.
        const int size = zmq_recv(socket, payload.data(), payload.size() - 1, 0);
        if (size < 0)
            continue;
        const auto now = Clock::now();
        // zmq_recv returns the full message size even when it truncated, so the index is clamped:
        // a 70000-octet message ends at index 65535.
        payload[static_cast<std::size_t>(
            std::min<int>(size, static_cast<int>(payload.size()) - 1))] = 0;
        long objects = 0;
        // Each occurrence of the 11-character key `"Address": ` counts as one object, so a message
        // carrying 30 addresses adds 30.
        for (const char *p = payload.data(); (p = std::strstr(p, "\"Address\": ")); p++)
            objects++;
        received.objects += objects;
        received.messages++;
        // Only the first address of a message is timed; in the latency phase each ASDU carries one
        // object whose address is its sample number.
        const char *address = std::strstr(payload.data(), "\"Address\": ");
        const long ioa = address ? std::atol(address + 11) : -1;
        std::lock_guard<std::mutex> guard(received.lock);
        if (ioa >= 0 && static_cast<std::size_t>(ioa) < received.arrival.size())
            received.arrival[static_cast<std::size_t>(ioa)] = now;
    }
    zmq_close(socket);
}

// The outstation's end of the connection: I-frames within the window k,
// S-frames and U-frames of iecwatch taken in between.
class Outstation
{
  public:
    // The reader keeps a partial APDU between calls to take_input, so frames split across reads
    // are put back together.
    explicit Outstation(int fd) : fd_(fd) { CS104_APCIReader_initialize(&reader_); }

    // Reads what iecwatch sent; waits up to `wait_ms` for the first octets.
    void take_input(int wait_ms)
    {
        pollfd p{fd_, POLLIN, 0};
        // Returns at once on timeout; a wait of 0 only collects what has already arrived.
        if (poll(&p, 1, wait_ms) <= 0)
            return;
        uint8_t data[4096];
        const ssize_t got = recv(fd_, data, sizeof data, MSG_DONTWAIT);
        // A return of 0 means iecwatch closed its end; other failures, such as nothing to read,
        // are left for the next call.
        if (got <= 0) {
            if (got == 0)
                die("iecwatch closed the connection");
            return;
        }
        // The reader may consume only part of the buffer per call and reports how much in `used`,
        // so the loop feeds the rest until every received octet is taken.
        for (int at = 0; at < got;) {
            int used = 0;
            const CS104_ReadResult r =
                CS104_APCIReader_feed(&reader_, data + at, static_cast<int>(got) - at, &used);
            at += used;
            if (r == CS104_READ_ERROR)
                die("iecwatch sent something that is not APCI");
            if (r == CS104_READ_APDU)
                handle(CS104_APCIReader_getAPDU(&reader_), CS104_APCIReader_getAPDUSize(&reader_));
        }
    }

    // Sends one ASDU as an I-frame, but blocks while k = 12 frames are unacknowledged. This window
    // is what paces every flood to iecwatch's acknowledgements.
    void send_i(const uint8_t *asdu, int size)
    {
        // Sequence numbers wrap at 32768, so the gap is taken modulo it. With sent_ 3 and
        // acknowledged_ 32760, (3 - 32760 + 32768) % 32768 = 11, which is below 12, so the frame
        // may go.
        while ((sent_ - acknowledged_ + 32768) % 32768 >= kWindow)
            take_input(1000);
        uint8_t apdu[CS104_MAX_APDU_SIZE];
        // The frame carries received_ as its receive sequence, which also acknowledges iecwatch's
        // I-frames.
        const int n = CS104_APCI_writeI(apdu, sent_, received_, asdu, size);
        write_all(apdu, n);
        sent_ = (sent_ + 1) % 32768;
        // Picks up any S-frame or test frame already waiting, without blocking.
        take_input(0);
    }

    bool started() const { return started_; }
    bool interrogated() const { return interrogated_; }

  private:
    static constexpr int kWindow = 12;

    // Loops because send may accept fewer octets than asked. MSG_NOSIGNAL, together with the
    // ignored SIGPIPE, turns a closed peer into an error that ends the run.
    void write_all(const uint8_t *octets, int size)
    {
        while (size > 0) {
            const ssize_t n = send(fd_, octets, static_cast<std::size_t>(size), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                die("send to iecwatch");
            }
            octets += n;
            size -= static_cast<int>(n);
        }
    }

    void handle(const uint8_t *apdu, int size)
    {
        CS104_APCI apci;
        if (!CS104_APCI_parse(&apci, apdu, size))
            die("an APDU that does not parse");
        uint8_t reply[CS104_MAX_APDU_SIZE];
        // S-frames and I-frames both carry iecwatch's receive sequence, which acknowledges our
        // I-frames up to that number; U-frames carry none.
        if (apci.format != CS104_FORMAT_U)
            acknowledged_ = apci.receiveSequence;
        if (apci.format == CS104_FORMAT_U) {
            // Start of data transfer and test frames are answered with their confirmations; any
            // other U function is ignored.
            if (apci.function == CS104_U_STARTDT_ACT) {
                write_all(reply, CS104_APCI_writeU(reply, CS104_U_STARTDT_CON));
                started_ = true;
            } else if (apci.function == CS104_U_TESTFR_ACT) {
                write_all(reply, CS104_APCI_writeU(reply, CS104_U_TESTFR_CON));
            }
            return;
        }
        // An S-frame needs nothing more once its acknowledgement has been taken.
        if (apci.format != CS104_FORMAT_I)
            return;
        received_ = (received_ + 1) % 32768;
        // The command is answered with two copies of itself that differ only in octet 2, queued in
        // the order confirmation, then termination.
        if (apci.asdu[0] == 100) { // interrogation: con and term, no points
            std::vector<uint8_t> answer(apci.asdu, apci.asdu + apci.asduSize);
            answer[2] = 7;
            pending_.push_back(answer);
            answer[2] = 10;
            pending_.push_back(answer);
        }
        // Our acknowledgement rides on the next I-frame, or goes now.
        write_all(reply, CS104_APCI_writeS(reply, received_));
        // The answers go out after the S-frame and outside send_i's window check, each taking the
        // next send sequence number.
        for (const auto &asdu : pending_) {
            write_all(reply, CS104_APCI_writeI(reply, sent_, received_, asdu.data(),
                                               static_cast<int>(asdu.size())));
            sent_ = (sent_ + 1) % 32768;
        }
        // Only an interrogation fills pending_, so this marks that one has been answered.
        if (!pending_.empty())
            interrogated_ = true;
        pending_.clear();
    }

    int fd_;
    CS104_APCIReader reader_;
    // sent_ is the next send sequence number, received_ the count of I-frames taken, and
    // acknowledged_ the last receive sequence iecwatch reported; all wrap at 32768.
    int sent_ = 0, received_ = 0, acknowledged_ = 0;
    bool started_ = false, interrogated_ = false;
    std::vector<std::vector<uint8_t>> pending_;
};

// ASDU builders: one time-tagged single point, or `count` short floats.
std::vector<uint8_t> single_point_with_time(int ioa, int value)
{
    // Header and object in one block: the address goes as three octets, low first, and only the
    // low bit of `value` is kept; the seven-octet time of now is appended below.
    std::vector<uint8_t> asdu = {30,
                                 1,
                                 3,
                                 0,
                                 1,
                                 0,
                                 static_cast<uint8_t>(ioa),
                                 static_cast<uint8_t>(ioa >> 8),
                                 static_cast<uint8_t>(ioa >> 16),
                                 static_cast<uint8_t>(value & 1)};
    // Wall-clock time, because the time tag is absolute and not a steady-clock reading.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    sCP56Time2a time{};
    CP56Time2a_setFromMsTimestamp(
        &time,
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    asdu.insert(asdu.end(), time.encodedValue, time.encodedValue + 7);
    return asdu;
}

// Each object is a three-octet address, the float's four octets low first, and a final zero octet;
// values step by 0.25 from `base`. For first_ioa 60 and count 30, addresses run from 60 to 89.
std::vector<uint8_t> floats(int first_ioa, int count, float base)
{
    std::vector<uint8_t> asdu = {13, static_cast<uint8_t>(count), 3, 0, 1, 0};
    for (int i = 0; i < count; i++) {
        const int ioa = first_ioa + i;
        const float value = base + static_cast<float>(i) * 0.25f;
        uint32_t bits;
        // memcpy reads the float's bit pattern, and the shifts then emit it low octet first
        // whatever the host order.
        std::memcpy(&bits, &value, sizeof bits);
        const uint8_t object[] = {
            static_cast<uint8_t>(ioa),        static_cast<uint8_t>(ioa >> 8),
            static_cast<uint8_t>(ioa >> 16),  static_cast<uint8_t>(bits),
            static_cast<uint8_t>(bits >> 8),  static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24), 0};
        asdu.insert(asdu.end(), object, object + sizeof object);
    }
    return asdu;
}

// Checks the condition every 5 ms until it holds or `seconds` pass. Because the condition runs on
// each check, main's lambdas use it to drive the station's I/O too.
bool wait_for(const std::function<bool()> &condition, double seconds)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (seconds_since(start) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IECWATCH UBUSD [--quick]\n", argv[0]);
        return 2;
    }
    const bool quick = argc > 3 && std::strcmp(argv[3], "--quick") == 0;
    // Ignoring SIGPIPE makes a write to a closed socket fail with an error instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    char dir_template[] = "/tmp/iecwatch-bench-XXXXXX";
    // mkdtemp fills in the X's in place and returns null on failure, which leaves dir empty.
    const std::string dir = mkdtemp(dir_template) ? dir_template : "";
    if (dir.empty())
        die("mkdtemp");
    const std::string ubus_socket = dir + "/ubus.sock", publish = "ipc://" + dir + "/pub";
    // Set before spawning, so that ubusd and iecwatch both see the same socket path through
    // environ.
    setenv("UBUS_SOCKET", ubus_socket.c_str(), 1);
    const pid_t ubusd = spawn({argv[2], "-s", ubus_socket}, dir + "/ubusd.log");
    struct stat st {
    };
    // ubusd counts as ready once its socket file exists.
    if (!wait_for([&] { return stat(ubus_socket.c_str(), &st) == 0; }, 10))
        die("ubusd did not start");

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address is zeroed, so port 0 is bound and the kernel picks a free loopback port;
    // getsockname reads it back for the configuration.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        die("listen");
    // The configuration names the publish endpoint and this port as the station; iecwatch is
    // pointed at the directory holding it with -p.
    std::ofstream(dir + "/iecwatch") << "config iecwatch 'iecwatch'\n\toption publish '" << publish
                                     << "'\n\nconfig station 'rtu'\n\toption host '127.0.0.1'\n"
                                     << "\toption port '" << ntohs(address.sin_port) << "'\n";

    void *context = zmq_ctx_new();
    Received received;
    received.arrival.resize(1000);
    // The subscriber connects before iecwatch starts, since a ZeroMQ connect may precede the
    // peer's bind.
    std::thread subscriber(subscribe, publish, std::ref(received), context);
    const pid_t iecwatch = spawn({argv[1], "-p", dir}, dir + "/iecwatch.log");
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
        die("iecwatch did not connect");
    const int fd = accept(listener, nullptr, nullptr);
    const int on = 1;
    // TCP_NODELAY sends each small frame at once, so the latency phase is not skewed by batching.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Outstation station(fd);
    if (!wait_for(
            [&] {
                // Answers the start of data transfer and the interrogation while waiting up to 10
                // s for both.
                station.take_input(10);
                return station.started() && station.interrogated();
            },
            10))
        die("no start of data transfer and interrogation");
    // The subscription must have reached the publisher before measuring.
    if (!wait_for(
            [&] {
                // Address 999 fits the arrival table. The send repeats until a message arrives,
                // because a publisher drops what it sends before a subscription has reached it.
                const auto asdu = single_point_with_time(999, 1);
                station.send_i(asdu.data(), static_cast<int>(asdu.size()));
                station.take_input(20);
                return received.messages > 0;
            },
            10))
        die("the subscriber receives nothing");

    std::printf(
        "iecwatch benchmark (one station on loopback, k 12, w 8; subscriber as alarmcast)\n");
    // 1. Throughput.
    struct Shape {
        const char *name;
        int per_asdu;
    };
    for (const Shape shape :
         {Shape{"M_SP_TB_1, 1 object per ASDU", 1}, Shape{"M_ME_NC_1, 30 objects per ASDU", 30}}) {
        // Each shape sends the same number of objects. In quick mode, 20000 / 30 = 666 ASDUs,
        // which is 19980 objects.
        const long asdus = (quick ? 20000 : 100000) / shape.per_asdu;
        // Totals still include the warm-up and earlier shapes, so counts are taken as differences.
        const long before = received.objects;
        const double cpu_before = cpu_seconds(iecwatch);
        const auto start = Clock::now();
        for (long n = 0; n < asdus; n++) {
            const auto asdu =
                shape.per_asdu == 1
                    ? single_point_with_time(static_cast<int>(n % 1000), static_cast<int>(n))
                    : floats(static_cast<int>(n % 1000) * 30, shape.per_asdu,
                             static_cast<float>(n));
            station.send_i(asdu.data(), static_cast<int>(asdu.size()));
        }
        const long want = before + asdus * shape.per_asdu;
        // Until all have come, or nothing more came for a second.
        long seen = -1;
        auto last_arrival = Clock::now();
        while (received.objects < want && seconds_since(last_arrival) < 1.0) {
            station.take_input(1);
            if (received.objects != seen) {
                seen = received.objects;
                last_arrival = Clock::now();
            }
        }
        const bool all = received.objects >= want;
        // When objects are missing, timing ends at last_arrival, so the idle second spent waiting
        // is not counted.
        const double elapsed =
            std::chrono::duration<double>((all ? Clock::now() : last_arrival) - start).count();
        const double cpu = cpu_seconds(iecwatch) - cpu_before;
        // CPU time per object is divided by the objects sent, not the objects received.
        std::printf(
            "  throughput, %s: %ld objects in %.2f s = %.0f objects/s%s; iecwatch CPU %.2f s "
            "(%.1f us per object)\n",
            shape.name, received.objects - before, elapsed,
            static_cast<double>(received.objects - before) / elapsed, all ? "" : " (SOME LOST)",
            cpu, cpu * 1e6 / static_cast<double>(asdus * shape.per_asdu));
    }

    // 2. Latency, paced.
    const int samples = quick ? 200 : 1000;
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(samples));
    {
        std::lock_guard<std::mutex> guard(received.lock);
        // The throughput phase wrote arrival times for addresses below 1000, so the table is
        // cleared; a zero time_point then means not received.
        std::fill(received.arrival.begin(), received.arrival.end(), Clock::time_point{});
    }
    for (int n = 0; n < samples; n++) {
        const auto asdu = single_point_with_time(n, n);
        // Stamped before send_i, so any wait for window space counts into the latency.
        sent[static_cast<std::size_t>(n)] = Clock::now();
        station.send_i(asdu.data(), static_cast<int>(asdu.size()));
        // One ASDU every 5 ms, with input still taken during the pause, so acknowledgements and
        // test frames are answered.
        const auto pause_until = Clock::now() + std::chrono::milliseconds(5);
        while (Clock::now() < pause_until)
            station.take_input(1);
    }
    // Waits up to 10 s for the last sample; earlier samples still missing are left out below and
    // show in the printed count.
    wait_for(
        [&] {
            station.take_input(1);
            std::lock_guard<std::mutex> guard(received.lock);
            return received.arrival[static_cast<std::size_t>(samples - 1)] != Clock::time_point{};
        },
        10);
    std::vector<double> latency;
    {
        std::lock_guard<std::mutex> guard(received.lock);
        for (int n = 0; n < samples; n++)
            if (received.arrival[static_cast<std::size_t>(n)] != Clock::time_point{})
                latency.push_back(std::chrono::duration<double, std::micro>(
                                      received.arrival[static_cast<std::size_t>(n)] -
                                      sent[static_cast<std::size_t>(n)])
                                      .count());
    }
    std::sort(latency.begin(), latency.end());
    if (!latency.empty()) {
        auto at = [&](double q) {
            // Rank by truncation: with 1000 values, p95 takes index (int)(0.95 * 999) = 949.
            return latency[static_cast<std::size_t>(q * (latency.size() - 1))];
        };
        std::printf(
            "  latency station send -> published message received (%zu of %d, one every 5 ms): "
            "median %.0f us, p95 %.0f us, p99 %.0f us, max %.0f us\n",
            latency.size(), samples, at(0.5), at(0.95), at(0.99), latency.back());
    }

    // 3. Memory under a long flood, subscriber reading, then stalled.
    void *stalled = nullptr;
    // Two rounds: first with only the reading subscriber, then with a stalled one added that stays
    // connected until shutdown.
    for (const bool reading : {true, false}) {
        if (!reading) {
            // A second subscriber that never reads, with ZeroMQ's default
            // receive limit, as a stalled alarmcast: iecwatch's queue for it
            // stops at the send limit, the station is held, and after the
            // hold what it sends is dropped.
            stalled = zmq_socket(context, ZMQ_SUB);
            zmq_connect(stalled, publish.c_str());
            zmq_setsockopt(stalled, ZMQ_SUBSCRIBE, "iec/data", 8);
            // Gives the stalled subscription time to reach the publisher before the flood starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const double seconds = quick ? 3 : 10;
        const long start_rss = rss_kib(iecwatch);
        long max_rss = start_rss;
        long sent_objects = 0;
        const auto start = Clock::now();
        auto next_sample = start;
        std::vector<long> samples_kib;
        // Sends back to back for the whole phase; send_i blocks whenever the window is full, so
        // the sending rate follows iecwatch.
        while (seconds_since(start) < seconds) {
            const auto asdu = single_point_with_time(static_cast<int>(sent_objects % 1000),
                                                     static_cast<int>(sent_objects));
            station.send_i(asdu.data(), static_cast<int>(asdu.size()));
            sent_objects++;
            // RSS is sampled about once a second; advancing next_sample by a fixed second keeps
            // the samples on a fixed grid even when a send blocked for longer.
            if (Clock::now() >= next_sample) {
                const long rss = rss_kib(iecwatch);
                samples_kib.push_back(rss);
                max_rss = std::max(max_rss, rss);
                next_sample += std::chrono::seconds(1);
            }
        }
        std::printf("  memory, %.0f s flood of %ld objects, subscriber %s: RSS %ld KiB at start, "
                    "max %ld KiB, at end %ld KiB (samples:",
                    seconds, sent_objects, reading ? "reading" : "reading, a second one stalled",
                    start_rss, max_rss, rss_kib(iecwatch));
        for (long s : samples_kib)
            std::printf(" %ld", s);
        std::printf(")\n");
    }

    // The subscriber leaves its loop within its 100 ms timeout and closes its own socket before
    // the join returns.
    received.stop = true;
    const int no_linger = 0;
    // Zero linger discards the stalled socket's pending messages, so zmq_ctx_term below does not
    // wait on them.
    zmq_setsockopt(stalled, ZMQ_LINGER, &no_linger, sizeof no_linger);
    zmq_close(stalled);
    subscriber.join();
    // Closed first: this outstation does not answer the STOPDT act of the
    // stop, for which iecwatch would wait its t1.
    close(fd);
    // Each child is stopped and reaped before its directory is removed.
    kill(iecwatch, SIGTERM);
    waitpid(iecwatch, nullptr, 0);
    kill(ubusd, SIGTERM);
    waitpid(ubusd, nullptr, 0);
    close(listener);
    // zmq_ctx_term waits until every socket of the context is closed, which both are by this
    // point.
    zmq_ctx_term(context);
    std::string cleanup = "rm -rf '" + dir + "'";
    // The exit status reports whether the private directory could be removed.
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
