// One outstation: its TCP connection on the event loop, the -104 link
// (telvane's cs104_link) over it, the commands iecwatch sends (general
// interrogation, clock synchronisation) and the counters of the status.
//
//   disconnected --reconnect_delay--> connecting --TCP up--> starting
//        ^                               |  t0, refused        | STARTDT con
//        +-------------------------------+---------------------+-- active
//                          any close                  STOPDT act |   | stop
//                                  starting <-reconnect_delay- stopped  stopping
//
// Every monitoring ASDU received is offered to the sink, in order. One the
// sink cannot take yet is held with everything read behind it, the socket is
// no longer read and nothing after it is acknowledged, so the station's own
// window k holds it back; a retry timer offers it again. After the hold
// limit (two thirds of t1, so that the station's t1 never runs out) what
// the sink cannot take is dropped and counted until it takes again.
// Replies to our own commands are kept in the status instead.
#pragma once

#include "config.h"
#include "interrogation.h"

#include "daemonkit/owner_slot.h"
#include "daemonkit/owners.h"
#include "daemonkit/platform.h"
#include "daemonkit/timer.h"

#include <telvane/cs104_apci.h>
#include <telvane/cs104_asdu_reader.h>
#include <telvane/cs104_link.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace iecwatch
{

class Station;

enum class Offer { taken, full };

// Where the monitoring ASDUs and the link changes go (the publisher, in
// service). `seq` numbers every message of one station from 1.
class AsduSink
{
  public:
    virtual ~AsduSink() = default;
    // Publishes one ASDU: taken (with the number of information objects in
    // `objects`), or full when nothing can be sent now (nothing was sent).
    virtual Offer monitoring_asdu(const Station &station, uint64_t seq, const CS104_ASDUView &asdu,
                                  int &objects) = 0;
    // Publishes a change of the link; never refused (kept until it can go).
    // `reason` is null for up.
    virtual void link_change(const Station &station, uint64_t seq, bool up, const char *reason) = 0;
};

enum class LinkPhase { disconnected, connecting, starting, active, stopping, stopped, COUNT };
enum class CloseReason { t1, sequence, protocol, peer_closed, socket_error, COUNT };

const char *phase_name(LinkPhase phase);
const char *close_reason_name(CloseReason reason);

// What `ubus call iecwatch status` shows of a station (besides the link's
// frame counters). Unix times in seconds, 0 for never.
struct StationCounters {
    uint64_t connects = 0;
    uint64_t connect_failures = 0;
    uint64_t t0_expiries = 0;
    std::array<uint64_t, static_cast<std::size_t>(CloseReason::COUNT)> disconnects{};
    std::string last_disconnect;
    std::string last_error;
    uint64_t unknown_types = 0;
    std::map<int, uint64_t> unknown_type_ids; // the same, by type identification
    uint64_t malformed_asdus = 0;
    uint64_t asdus_published = 0;
    uint64_t objects_published = 0;
    uint64_t asdus_dropped = 0; // not taken by the sink within the hold limit
    uint64_t holds = 0;         // times the sink was full and the station held
    uint64_t seq = 0;           // of the last message published (or dropped)
    // Of the interrogation of the configured common address.
    int64_t gi_time = 0;
    CommandResult gi_result = CommandResult::none;
    uint64_t gi_skipped = 0; // not sent: one to the same address still ran
    int64_t clock_sync_time = 0;
    CommandResult clock_sync_result = CommandResult::none;
    int64_t last_frame = 0;
};

class Station
{
  public:
    // `config` and `sink` must outlive the station. Throws std::bad_alloc
    // when the link cannot be made.
    Station(const StationConfig &config, AsduSink &sink);
    ~Station();
    // Registered with uloop by address.
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // Makes the first connection attempt.
    void start();
    // Ends data transfer: STOPDT act, what still arrives is taken and
    // acknowledged, and the connection closes on STOPDT con or after t1 (on
    // the event loop). Without data transfer it closes at once.
    void stop();
    // True once stop() has closed the connection.
    bool stopped() const { return stopping_ && !socket_; }
    // Closes at once, whatever the link's state.
    void abandon();
    // Most a held ASDU waits for the sink before it is dropped.
    int hold_limit_ms() const { return config_.t1 * 1000 * 2 / 3; }

    const StationConfig &config() const { return config_; }
    const StationCounters &counters() const { return counters_; }
    const Interrogations &interrogations() const { return interrogations_; }
    LinkPhase phase() const { return phase_; }
    CS104_LinkStatistics link_statistics() const;
    int send_sequence() const;
    int receive_sequence() const;

  private:
    struct LinkDeleter {
        void operator()(sCS104_Link *link) const { CS104_Link_destroy(link); }
    };

    static void socket_ready(uloop_fd *fd, unsigned int events);
    static void link_send(void *self, const uint8_t *apdu, int size);
    static bool link_asdu(void *self, const uint8_t *asdu, int size);
    static void link_state(void *self, CS104_LinkState state);

    void connect();
    void connect_failed(const std::string &why, bool t0_expired);
    void connected();
    void read_input();
    bool take_input(const uint8_t *data, std::size_t size);
    void retry_held();
    void watch(bool write);
    bool offer(const CS104_ASDUView &view);
    void publish_link(bool up, const char *reason);
    void startdt_unconfirmed();
    void flush_output();
    void close_connection(CloseReason reason, const std::string &why);
    void socket_failed(int error);
    void drop_socket();
    void after_link_call(CS104_CloseReason result);
    void arm_link_timer();
    void link_timer_fired();
    void data_transfer_started();
    void send_due_commands();
    void send_due_interrogations(uint64_t now);
    void queue_interrogation(int common_address);
    void command_reply(const CS104_ASDUView &view);
    void interrogation_reply(const CS104_ASDUView &view);
    void commands_interrupted();
    void unknown_type(int type_id);
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    static uint64_t monotonic_now();

    const StationConfig &config_;
    AsduSink &sink_;
    std::unique_ptr<sCS104_Link, LinkDeleter> link_;
    CS104_APCIReader reader_{};
    daemonkit::UniqueFd socket_;
    daemonkit::OwnerSlot<uloop_fd, Station> slot_;
    bool watching_ = false;
    std::string output_; // APDUs the socket has not taken yet
    std::string held_;   // read, not yet taken: a refused APDU first
    bool reading_ = true;
    bool refused_ = false;    // the sink refused the ASDU just offered
    int retry_ms_ = 0;        // until the held ASDU is offered again
    uint64_t hold_since_ = 0; // monotonic ms of the first refusal; 0: none
    bool dropping_ = false;   // the hold limit passed: drop until taken
    uint64_t dropped_in_run_ = 0;
    int published_link_ = -1; // last link change published: 1 up, 0 down
    LinkPhase phase_ = LinkPhase::disconnected;
    bool stopping_ = false;
    StationCounters counters_;
    uint64_t failed_connects_in_row_ = 0;
    Interrogations interrogations_;
    std::vector<int> interrogations_due_; // common addresses, in order
    bool clock_sync_due_ = false;

    daemonkit::Timer reconnect_timer_{[this] { connect(); }};
    daemonkit::Timer retry_timer_{[this] { retry_held(); }};
    daemonkit::Timer restart_timer_{[this] {
        if (CS104_Link_start(link_.get(), monotonic_now()))
            phase_ = LinkPhase::starting;
        after_link_call(CS104_CLOSE_NONE);
    }};
    daemonkit::Timer t0_timer_{[this] { connect_failed("no connection within t0", true); }};
    daemonkit::Timer link_timer_{[this] { link_timer_fired(); }};
    daemonkit::Timer interrogation_timer_{[this] {
        queue_interrogation(config_.common_address);
        interrogation_timer_.set(config_.gi_interval * 1000);
        send_due_commands();
    }};
    daemonkit::Timer clock_sync_timer_{[this] {
        clock_sync_due_ = true;
        send_due_commands();
    }};
};

} // namespace iecwatch
