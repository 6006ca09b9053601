// The decisions of regwatch, on the main thread: each PollResult updates its
// device's communication state and the states of the device's alarms, and
// every transition becomes one notification.
#pragma once

#include "condition.h"
#include "config.h"
#include "notification.h"
#include "poll_result.h"
#include "read_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace regwatch
{

enum class CommState { unknown, ok, lost, count };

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
    // notification in the order of the transitions.
    Monitor(const Config &config, const DevicePlans &plans, Notify notify);

    // One poll of one device. `now_ms` is the wall-clock time of its arrival.
    void apply(const PollResult &result, int64_t now_ms);

    const std::vector<DeviceStatus> &devices() const { return devices_; }
    const std::vector<AlarmStatus> &alarms() const { return alarms_; }

  private:
    void communication(std::size_t device, CommState next, const std::string &value);
    void evaluate_alarm(std::size_t alarm, const PollResult &result);

    const Config &config_;
    const DevicePlans &plans_;
    Notify notify_;
    std::vector<DeviceStatus> devices_;
    std::vector<AlarmStatus> alarms_;
    std::vector<std::string> comm_recipients_; // per device
};

} // namespace regwatch
