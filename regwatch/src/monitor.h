// The decisions of regwatch, on the main thread: each PollResult updates its
// device's communication state and the states of the device's alarms, and
// every transition becomes one notification.
#pragma once

#include "condition.h"
#include "config.h"
#include "names.h"
#include "notification.h"
#include "notified_states.h"
#include "poll_result.h"
#include "read_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace regwatch
{

enum class CommState { unknown, ok, lost, count };

// The words of the states in the status reply and the notified-states file.
inline constexpr NameTable<AlarmState> alarm_state_names{{"unknown", "normal", "raised"}};
inline constexpr NameTable<CommState> comm_state_names{{"unknown", "ok", "lost"}};
static_assert(alarm_state_names.complete() && comm_state_names.complete());

struct DeviceStatus {
    uint64_t polls = 0;
    uint64_t failures = 0;        // polls without an answer
    int64_t last_response_ms = 0; // wall-clock time of the last answer; 0: never
    int64_t round_trip_us = 0;    // duration of the last answered poll
    CommState state = CommState::unknown;
    std::string last_error; // why the last failed poll failed
};

struct AlarmStatus {
    AlarmState state = AlarmState::unknown;
    bool has_value = false;
    std::string value; // text of the last value read
    std::string error; // the device's exception for its register, if any
};

class Monitor
{
  public:
    using Notify = std::function<void(const Notification &)>;

    // `config` and `plans` must outlive the monitor; `notify` receives every
    // notification in the order of the transitions. With `notified` (which
    // must outlive the monitor too) every alarm and device starts in the
    // state last notified before a restart, and every notification is kept
    // there.
    Monitor(const Config &config, const DevicePlans &plans, Notify notify,
            NotifiedStates *notified = nullptr);

    // One poll of one device. `now_ms` is the wall-clock time of its arrival.
    void apply(const PollResult &result, int64_t now_ms);

    const std::vector<DeviceStatus> &devices() const { return devices_; }
    const std::vector<AlarmStatus> &alarms() const { return alarms_; }

  private:
    void communication(std::size_t device, CommState next, const std::string &value);
    void remember(NotifiedStates::Kind kind, const std::string &name, const char *state);
    void evaluate_alarm(std::size_t alarm, const PollResult &result);

    const Config &config_;
    const DevicePlans &plans_;
    Notify notify_;
    NotifiedStates *notified_;
    std::vector<DeviceStatus> devices_;
    std::vector<AlarmStatus> alarms_;
    std::vector<std::string> comm_recipients_; // per device
};

} // namespace regwatch
