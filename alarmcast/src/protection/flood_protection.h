// Flood protection at run time: owns the flood guard and the silence
// watchdogs, and runs a once-a-second timer on the main loop that writes the
// digests that are due and the silence alerts. Made in main; the alert paths
// get guard() and the IEC subscriber iec_watchdog().
#pragma once

#include "protection/flood_guard.h"
#include "protection/protection_config.h"
#include "protection/silence_watchdog.h"
#include "spool/alert_queue.h"

#include "daemonkit/timer.h"
#include "daemonkit/ubus_link.h"

#include <cstdint>
#include <memory>

class FloodProtection
{
  public:
    // `iec_prefix` and `modbus_prefix`: the spool prefixes of the two paths,
    // for digests and silence alerts; they and what `sink` (where digests and
    // silence alerts are queued) refers to must outlive the object.
    FloodProtection(const ProtectionSettings &settings, const char *iec_prefix,
                    const char *modbus_prefix, const AlertSink &sink);
    FloodProtection(const FloodProtection &) = delete;
    FloodProtection &operator=(const FloodProtection &) = delete;

    // Null when neither rate limit nor hold-off is configured: the alert
    // paths then write every alert as always.
    FloodGuard *guard() { return guard_.get(); }
    // Null when the IEC silence watchdog is off.
    SilenceWatchdog *iec_watchdog() { return iec_watchdog_.get(); }

    // Digests and silence alerts are told to `tap` too (null: nobody).
    void set_tap(AlertTap *tap) { sink_.tap = tap; }

    // Arms the timer when any protection is on. The Modbus service is looked
    // up through `link`, which must outlive stop().
    void start(daemonkit::UbusLink &link);
    void stop();

    // One firing: digests that are due, then the watchdogs.
    void tick();

    // At a stop: queues a digest for every recipient with held alerts,
    // whatever its window, until `deadline_ms` (monotonic), and prints the
    // counts per recipient; the alert writer writes them at once. Returns
    // the held alerts it could not queue.
    uint64_t flush(int64_t deadline_ms);

    static constexpr int kTickMs = 1000;

  private:
    void write_digest(const DigestMessage &digest);
    void check_watchdog(SilenceWatchdog *watchdog, AlertSource source, const char *prefix);
    void raise(const SilenceWatchdog::Event &event, int64_t timeout_ms, AlertSource watched,
               const char *path_prefix);

    const ProtectionSettings settings_;
    const char *iec_prefix_;
    const char *modbus_prefix_;
    AlertSink sink_;
    std::unique_ptr<FloodGuard> guard_;
    std::unique_ptr<SilenceWatchdog> iec_watchdog_;
    std::unique_ptr<SilenceWatchdog> modbus_watchdog_;
    daemonkit::UbusLink *link_ = nullptr;
    daemonkit::Timer timer_{[this] {
        tick();
        timer_.set(kTickMs);
    }};
};
