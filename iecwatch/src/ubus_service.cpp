/*
 * Serves the iecwatch object on ubus. The constructor ties the object slot to the service and
 * watches the link, adding the object again after a reconnect when it has no registration;
 * register_object makes the first registration. The C handlers reach the service through
 * call_owner. Each call rebuilds the one shared buffer buf_ from scratch and sends it as the
 * reply: status from the publisher and every station, config from the loaded package and its
 * warnings.
 */
#include "ubus_service.h"

#include "ubus_objects.h"

#include "daemonkit/config_reply.h"
#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"

#include <string>

namespace iecwatch
{

UbusService::UbusService(daemonkit::UbusLink &link, const MappedConfig &config,
                         const Publisher &publisher, const Stations &stations)
    : link_(link), config_(config), publisher_(publisher), stations_(stations)
{
    daemonkit::init_object(slot_, this, "iecwatch", iecwatch_object_type);
    // The callback captures this, which is why the destructor clears it before doing anything
    // else.
    link_.on_state_change([this](bool up) {
        // ubus_reconnect registers the object again; one that did not make
        // it is registered here.
        if (up && slot_.handle.id == 0)
            link_.add_object(&slot_.handle);
        if (up)
            daemonkit::console_print(daemonkit::Stream::out, "reconnected to ubus\n");
    });
}

UbusService::~UbusService()
{
    // Cleared first so that a later state change can no longer run the lambda on a destroyed
    // service.
    link_.on_state_change(nullptr);
    blob_buf_free(&buf_);
}

// add_object returns 0 on success. Any other status is printed through ubus_strerror, except while
// a stop is requested.
bool UbusService::register_object()
{
    const int status = link_.add_object(&slot_.handle);
    if (status == 0)
        return true;
    // A stop during the start cuts the call: no error to report.
    if (daemonkit::stop_requested())
        return false;
    daemonkit::console_print(daemonkit::Stream::err,
                             "cannot register the ubus object iecwatch: %s\n",
                             ubus_strerror(status));
    return false;
}

// Replies with whatever buf_ holds, so callers must fill buf_ first. Any failure of
// ubus_send_reply becomes UBUS_STATUS_UNKNOWN_ERROR.
int UbusService::send(ubus_request_data *req)
{
    return ubus_send_reply(link_.context(), req, buf_.head) == 0 ? UBUS_STATUS_OK
                                                                 : UBUS_STATUS_UNKNOWN_ERROR;
}

// Appends one unnamed table for the station to the array that is open in buf_. Each nested table
// and array is closed before the station's table is.
void UbusService::add_station_status(const Station &station)
{
    const StationConfig &config = station.config();
    const StationCounters &c = station.counters();
    const CS104_LinkStatistics link = station.link_statistics();
    // Every phase except disconnected and connecting counts as connected here; the sequence
    // numbers below are reported only then, and as 0 otherwise.
    const bool connected =
        station.phase() != LinkPhase::disconnected && station.phase() != LinkPhase::connecting;
    void *entry = blobmsg_open_table(&buf_, nullptr);
    blobmsg_add_string(&buf_, "name", config.name.c_str());
    blobmsg_add_string(&buf_, "host", config.host.c_str());
    blobmsg_add_u32(&buf_, "port", static_cast<uint32_t>(config.port));
    blobmsg_add_u32(&buf_, "common_address", static_cast<uint32_t>(config.common_address));
    blobmsg_add_string(&buf_, "state", phase_name(station.phase()));
    blobmsg_add_u64(&buf_, "connects", c.connects);
    blobmsg_add_u64(&buf_, "connect_failures", c.connect_failures);
    blobmsg_add_u64(&buf_, "t0_expiries", c.t0_expiries);
    void *disconnects = blobmsg_open_table(&buf_, "disconnects");
    // The index r is taken as the CloseReason, so the order of the disconnects counters must
    // follow the CloseReason values.
    for (std::size_t r = 0; r < c.disconnects.size(); r++)
        blobmsg_add_u64(&buf_, close_reason_name(static_cast<CloseReason>(r)), c.disconnects[r]);
    blobmsg_close_table(&buf_, disconnects);
    blobmsg_add_string(&buf_, "last_disconnect", c.last_disconnect.c_str());
    blobmsg_add_string(&buf_, "last_error", c.last_error.c_str());
    blobmsg_add_u64(&buf_, "i_frames_rx", link.iFramesReceived);
    blobmsg_add_u64(&buf_, "i_frames_tx", link.iFramesSent);
    blobmsg_add_u64(&buf_, "s_frames_rx", link.sFramesReceived);
    blobmsg_add_u64(&buf_, "s_frames_tx", link.sFramesSent);
    blobmsg_add_u64(&buf_, "u_frames_rx", link.uFramesReceived);
    blobmsg_add_u64(&buf_, "u_frames_tx", link.uFramesSent);
    blobmsg_add_u64(&buf_, "t1_expiries", link.t1Expiries);
    blobmsg_add_u64(&buf_, "sequence_errors", link.sequenceErrors);
    blobmsg_add_u64(&buf_, "unknown_types", c.unknown_types);
    void *unknown = blobmsg_open_table(&buf_, "unknown_type_ids");
    // Table keys are strings, so each type id appears as decimal text; 45 is stored under the key
    // "45".
    for (const auto &[type_id, count] : c.unknown_type_ids)
        blobmsg_add_u64(&buf_, std::to_string(type_id).c_str(), count);
    blobmsg_close_table(&buf_, unknown);
    blobmsg_add_u64(&buf_, "malformed_asdus", c.malformed_asdus);
    blobmsg_add_u64(&buf_, "asdus_published", c.asdus_published);
    blobmsg_add_u64(&buf_, "objects_published", c.objects_published);
    blobmsg_add_u64(&buf_, "asdus_dropped", c.asdus_dropped);
    blobmsg_add_u64(&buf_, "holds", c.holds);
    blobmsg_add_u64(&buf_, "seq", c.seq);
    blobmsg_add_u32(&buf_, "send_sequence",
                    connected ? static_cast<uint32_t>(station.send_sequence()) : 0);
    blobmsg_add_u32(&buf_, "receive_sequence",
                    connected ? static_cast<uint32_t>(station.receive_sequence()) : 0);
    // gi_time and gi_result cover only the configured common address; the array below lists every
    // record that all() returns.
    blobmsg_add_u64(&buf_, "gi_time", static_cast<uint64_t>(c.gi_time));
    blobmsg_add_string(&buf_, "gi_result", command_result_name(c.gi_result));
    blobmsg_add_u64(&buf_, "gi_skipped", c.gi_skipped);
    void *interrogations = blobmsg_open_array(&buf_, "interrogations");
    for (const Interrogation &i : station.interrogations().all()) {
        void *one = blobmsg_open_table(&buf_, nullptr);
        blobmsg_add_u32(&buf_, "common_address", static_cast<uint32_t>(i.common_address));
        blobmsg_add_string(&buf_, "result", command_result_name(i.result));
        blobmsg_add_u64(&buf_, "time", static_cast<uint64_t>(i.time));
        blobmsg_close_table(&buf_, one);
    }
    blobmsg_close_array(&buf_, interrogations);
    blobmsg_add_u64(&buf_, "clock_sync_time", static_cast<uint64_t>(c.clock_sync_time));
    blobmsg_add_string(&buf_, "clock_sync_result", command_result_name(c.clock_sync_result));
    blobmsg_add_u64(&buf_, "last_frame", static_cast<uint64_t>(c.last_frame));
    blobmsg_close_table(&buf_, entry);
}

// blob_buf_init empties buf_, so nothing of an earlier reply remains. The dropped count of the
// publish table adds each station's dropped ASDUs to the publisher's own count, so 3 + 2 + 0 gives
// 5.
int UbusService::on_status_call(ubus_request_data *req)
{
    blob_buf_init(&buf_, 0);
    void *publish = blobmsg_open_table(&buf_, "publish");
    blobmsg_add_string(&buf_, "endpoint", publisher_.endpoint().c_str());
    blobmsg_add_u32(&buf_, "subscribers", static_cast<uint32_t>(publisher_.subscribers()));
    blobmsg_add_u64(&buf_, "messages", publisher_.messages());
    uint64_t dropped = publisher_.dropped();
    for (const auto &station : stations_)
        dropped += station->counters().asdus_dropped;
    blobmsg_add_u64(&buf_, "dropped", dropped);
    blobmsg_close_table(&buf_, publish);
    void *list = blobmsg_open_array(&buf_, "stations");
    for (const auto &station : stations_)
        add_station_status(*station);
    blobmsg_close_array(&buf_, list);
    return send(req);
}

// Reports the path, whether loading succeeded, and the publish endpoint in force. Then it adds the
// members of each package section whose index is listed in station_sections, one table per
// station, and finally the warnings.
int UbusService::on_config_call(ubus_request_data *req)
{
    blob_buf_init(&buf_, 0);
    blobmsg_add_string(&buf_, "path", config_.path.c_str());
    blobmsg_add_u8(&buf_, "loaded", config_.loaded);
    blobmsg_add_string(&buf_, "publish", config_.config.publish.c_str());
    void *list = blobmsg_open_array(&buf_, "stations");
    for (std::size_t index : config_.station_sections) {
        void *entry = blobmsg_open_table(&buf_, nullptr);
        daemonkit::add_section_members(buf_, config_.package.sections[index]);
        blobmsg_close_table(&buf_, entry);
    }
    blobmsg_close_array(&buf_, list);
    daemonkit::add_warnings(buf_, config_.warnings());
    return send(req);
}

} // namespace iecwatch

// The unnamed parameters are unused. call_owner gets the ubus object and runs the lambda with the
// UbusService, and the handler returns what call_owner returns.
extern "C" int iecwatch_status_handler(ubus_context *, ubus_object *obj, ubus_request_data *req,
                                       const char *, blob_attr *)
{
    return daemonkit::call_owner<iecwatch::UbusService>(
        obj, [&](iecwatch::UbusService &service) { return service.on_status_call(req); });
}

extern "C" int iecwatch_config_handler(ubus_context *, ubus_object *obj, ubus_request_data *req,
                                       const char *, blob_attr *)
{
    return daemonkit::call_owner<iecwatch::UbusService>(
        obj, [&](iecwatch::UbusService &service) { return service.on_config_call(req); });
}
