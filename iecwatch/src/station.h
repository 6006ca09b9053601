// One outstation: its TCP connection on the event loop, the -104 link
// (telvane's cs104_link) over it, the commands iecwatch sends (general
// interrogation, clock synchronisation) and the counters of the status.
//
//   disconnected --reconnect_delay--> connecting --TCP up--> starting
//        ^                               |  t0, refused        | STARTDT con
//        +-------------------------------+---------------------+-- active
//                          any close
//
// Every monitoring ASDU received is handed to the sink; replies to our own
// commands are kept in the status instead.
#pragma once

#include "config.h"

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

namespace iecwatch
{

class Station;

// Where the monitoring ASDUs go (the publisher, in service).
class AsduSink
{
  public:
    virtual ~AsduSink() = default;
    // Returns the number of information objects it published.
    virtual int monitoring_asdu(const Station &station, const CS104_ASDUView &asdu) = 0;
};

enum class LinkPhase { disconnected, connecting, starting, active, COUNT };
enum class CloseReason { t1, sequence, protocol, peer_closed, socket_error, COUNT };
enum class CommandResult { none, sent, confirmed, complete, rejected, interrupted, COUNT };

const char *phase_name(LinkPhase phase);
const char *close_reason_name(CloseReason reason);
const char *command_result_name(CommandResult result);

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
    int64_t gi_time = 0;
    CommandResult gi_result = CommandResult::none;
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
    // Ends data transfer (STOPDT act, best effort) and closes the connection.
    void stop();

    const StationConfig &config() const { return config_; }
    const StationCounters &counters() const { return counters_; }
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
    static void link_asdu(void *self, const uint8_t *asdu, int size);
    static void link_state(void *self, CS104_LinkState state);

    void connect();
    void connect_failed(const std::string &why, bool t0_expired);
    void connected();
    void read_input();
    void flush_output();
    void close_connection(CloseReason reason, const std::string &why);
    void socket_failed(int error);
    void drop_socket();
    void after_link_call(CS104_CloseReason result);
    void arm_link_timer();
    void link_timer_fired();
    void data_transfer_started();
    void send_due_commands();
    void command_reply(const CS104_ASDUView &view);
    void unknown_type(int type_id);
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));

    const StationConfig &config_;
    AsduSink &sink_;
    std::unique_ptr<sCS104_Link, LinkDeleter> link_;
    CS104_APCIReader reader_{};
    daemonkit::UniqueFd socket_;
    daemonkit::OwnerSlot<uloop_fd, Station> slot_;
    bool watching_ = false;
    std::string output_; // APDUs the socket has not taken yet
    LinkPhase phase_ = LinkPhase::disconnected;
    bool stopping_ = false;
    StationCounters counters_;
    uint64_t failed_connects_in_row_ = 0;
    bool interrogation_due_ = false;
    bool clock_sync_due_ = false;

    daemonkit::Timer reconnect_timer_{[this] { connect(); }};
    daemonkit::Timer t0_timer_{[this] { connect_failed("no connection within t0", true); }};
    daemonkit::Timer link_timer_{[this] { link_timer_fired(); }};
    daemonkit::Timer interrogation_timer_{[this] {
        interrogation_due_ = true;
        send_due_commands();
    }};
    daemonkit::Timer clock_sync_timer_{[this] {
        clock_sync_due_ = true;
        send_due_commands();
    }};
};

} // namespace iecwatch
