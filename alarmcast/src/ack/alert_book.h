// The open alerts: those sent with a reference and not yet acknowledged,
// each with its recipients so far and its escalation steps. Kept in a small
// file, written whole under a temporary name and renamed over the old one
// after every change, so that a restart or a power cut leaves the old or the
// new list, never half of one: an open alarm is neither forgotten nor
// escalated twice (a step is written down before its SMS are queued).
//
// Not thread-safe: AckDesk (ack_desk.h) owns the one book and locks it.
#pragma once

#include "ack/escalation.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct OpenAlert {
    uint32_t ref = 0;
    int64_t since_ms = 0;             // wall clock: when it was sent
    std::string source;               // "iec", "modbus": what the MQTT messages name
    std::string prefix;               // spool prefix of its SMS
    std::string text;                 // the alert text without " Ack: N"
    std::vector<std::string> sent_to; // every number alerted so far
    std::vector<std::string> steps;   // escalation steps: recipient lists, groups by name
    int64_t step_ms = 0;              // between the steps; 0: no escalation
    std::size_t steps_done = 0;
    int64_t due_wall_ms = 0; // the next step, while one is left
    int64_t due_mono_ms = 0;

    bool escalating() const { return step_ms > 0 && steps_done < steps.size(); }
};

class AlertBook
{
  public:
    // Open alerts at most; an alert beyond is sent without a reference.
    static constexpr std::size_t kMaxOpen = 200;

    // `path` empty: nothing is read or written (unit tests). Reads the file
    // when there is one, at `now`; records it cannot read are skipped and
    // counted (skipped()).
    AlertBook(std::string path, Clocks now);
    AlertBook(const AlertBook &) = delete;
    AlertBook &operator=(const AlertBook &) = delete;

    // Takes `alert` in with the next free reference, its first step due one
    // step_ms from `now`, and writes the file. Returns the reference; 0 when
    // kMaxOpen alerts are open.
    uint32_t open(OpenAlert alert, Clocks now);

    const OpenAlert *find(uint32_t ref) const;

    // Removes the alert and writes the file; false when it is not open.
    bool close(uint32_t ref, OpenAlert *closed = nullptr);

    // References whose next step is due at monotonic time `now_mono`, oldest
    // first.
    std::vector<uint32_t> due(int64_t now_mono) const;

    // Takes the next step of `ref`: adds `alerted` to its recipients, counts
    // the step, schedules the next one from `now` and writes the file.
    // Returns the alert, or null when it is not open or has no step left.
    const OpenAlert *advance(uint32_t ref, const std::vector<std::string> &alerted, Clocks now);

    const std::map<uint32_t, OpenAlert> &alerts() const { return alerts_; }
    std::size_t skipped() const { return skipped_; }
    // Why the last write failed; empty after a good one.
    const std::string &write_error() const { return write_error_; }

  private:
    void read(Clocks now);
    void write();
    uint32_t take_reference();

    const std::string path_;
    std::map<uint32_t, OpenAlert> alerts_;
    uint32_t next_ref_ = 1;
    std::size_t skipped_ = 0;
    std::string write_error_;
};

// One alert as a line of the file (no line break in it) and back; for the
// book and its tests.
std::string alert_record(const OpenAlert &alert);
bool parse_alert_record(std::string_view line, OpenAlert &alert);
