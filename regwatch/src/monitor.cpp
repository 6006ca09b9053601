/*
 * Keeps per device whether it answers and per alarm its condition state, fed by PollResults
 * through apply. apply counts the poll, updates the communication state, then evaluates every
 * alarm of that device from its slot in the plan. Transitions go to notify_. When a NotifiedStates
 * store was given, transitions are also recorded there, and the constructor reads them back so
 * that a restart does not notify a standing state again.
 */
#include "monitor.h"

#include "names.h"

#include "daemonkit/console.h"

#include <cstdio>

namespace regwatch
{

namespace
{

// The register name given in communication notifications.
constexpr char kCommunicationRegister[] = "Communication";

// Adds the numbers of `list` to `into` (both separated by ","), skipping
// empty items and numbers `into` already has.
void merge_recipients(std::string &into, const std::string &list)
{
    // start may equal the size, so an empty item after a trailing comma is still seen and skipped.
    // For example, into "1,2" with list "2,,3" gives "1,2,3".
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string number = list.substr(start, end - start);
        bool known = number.empty();
        // With into empty, the one empty item compared never matches a non-empty number, so that
        // number is added.
        for (std::size_t at = 0; !known && at <= into.size();) {
            std::size_t stop = into.find(',', at);
            if (stop == std::string::npos)
                stop = into.size();
            known = into.compare(at, stop - at, number) == 0;
            at = stop + 1;
        }
        if (!known)
            into += (into.empty() ? "" : ",") + number;
        start = end + 1;
    }
}

} // namespace

Monitor::Monitor(const Config &config, const DevicePlans &plans, Notify notify,
                 NotifiedStates *notified)
    : config_(config), plans_(plans), notify_(std::move(notify)), notified_(notified),
      devices_(config.devices.size()), alarms_(config.alarms.size()),
      comm_recipients_(config.devices.size())
{
    // Communication notifications go to the device's own recipients. A device without any gets the
    // union of its alarms' recipients instead, in alarm order.
    for (std::size_t d = 0; d < config.devices.size(); ++d)
        comm_recipients_[d] = config.devices[d].recipients;
    for (const AlarmConfig &alarm : config.alarms)
        if (config.devices[alarm.device].recipients.empty())
            merge_recipients(comm_recipients_[alarm.device], alarm.recipients);
    // Without a store, every state starts from its default.
    if (!notified_)
        return;
    // A stored name parse_name does not know falls back to unknown. A restored lost keeps a device
    // still down from being notified as lost again.
    for (std::size_t d = 0; d < config.devices.size(); ++d)
        if (const auto state = notified_->get(NotifiedStates::Kind::device, config.devices[d].name))
            devices_[d].state = parse_name(comm_state_names, *state).value_or(CommState::unknown);
    for (std::size_t a = 0; a < config.alarms.size(); ++a)
        if (const auto state = notified_->get(NotifiedStates::Kind::alarm, config.alarms[a].name))
            alarms_[a].state = parse_name(alarm_state_names, *state).value_or(AlarmState::unknown);
}

void Monitor::remember(NotifiedStates::Kind kind, const std::string &name, const char *state)
{
    if (notified_)
        notified_->set(kind, name, state);
}

void Monitor::communication(std::size_t device, CommState next, const std::string &value)
{
    DeviceStatus &status = devices_[device];
    const CommState previous = status.state;
    status.state = next;
    const DeviceConfig &config = config_.devices[device];
    // Lost once when a device stops answering (also one that never answered
    // since start-up); restored only after a loss.
    if (next == CommState::lost && previous != CommState::lost) {
        notify_({config.name, comm_recipients_[device], kCommunicationRegister, value,
                 config.text_lost});
        // Only transitions are stored, so repeated lost polls leave the store alone.
        remember(NotifiedStates::Kind::device, config.name, name_of(comm_state_names, next));
    } else if (next == CommState::ok && previous == CommState::lost) {
        notify_({config.name, comm_recipients_[device], kCommunicationRegister, value,
                 config.text_restored});
        remember(NotifiedStates::Kind::device, config.name, name_of(comm_state_names, next));
    }
}

void Monitor::evaluate_alarm(std::size_t index, const PollResult &result)
{
    const AlarmConfig &alarm = config_.alarms[index];
    AlarmStatus &status = alarms_[index];
    const ValueSlot &slot = plans_.alarms[index];
    // Guards against a result with fewer blocks than the plan; the alarm then stays as it was.
    if (slot.block >= result.blocks.size())
        return;
    const BlockResult &block = result.blocks[slot.block];
    // A rejected block keeps the alarm's state and value. The error prints only when it changes,
    // so a register the device lacks is logged once, not on every poll.
    if (!block.ok) {
        if (status.error != block.error)
            daemonkit::console_print(
                daemonkit::Stream::err, "alarm %s: device %s rejects %s %u: %s\n",
                alarm.name.c_str(), config_.devices[alarm.device].name.c_str(),
                name_of(register_kind_names, alarm.kind), alarm.address, block.error.c_str());
        status.error = block.error;
        return;
    }
    status.error.clear();
    const auto count = static_cast<std::size_t>(register_count(alarm.type));
    const auto offset = static_cast<std::size_t>(slot.offset);
    // A block too short for the value leaves the alarm unchanged.
    if (offset + count > block.words.size())
        return;
    const Value value = decode_value(alarm.type, alarm.order, alarm.bit,
                                     std::span<const uint16_t>(block.words).subspan(offset, count));
    status.has_value = true;
    status.value = format_value(value);
    // The next state comes from the condition and the previous state. A notification goes out only
    // on raised or cleared, with the matching text.
    const Step step = evaluate(alarm.condition, status.state, value);
    status.state = step.next;
    if (step.change == Change::none)
        return;
    notify_({config_.devices[alarm.device].name, alarm.recipients, alarm.register_name,
             status.value, step.change == Change::raised ? alarm.text_raised : alarm.text_cleared});
    remember(NotifiedStates::Kind::alarm, alarm.name, name_of(alarm_state_names, step.next));
}

void Monitor::apply(const PollResult &result, int64_t now_ms)
{
    // Results for a device index beyond the configuration are ignored.
    if (result.device >= devices_.size())
        return;
    DeviceStatus &status = devices_[result.device];
    ++status.polls;
    // An unanswered poll leaves alarm values and states as they were; only the device records the
    // failure.
    if (!result.answered) {
        ++status.failures;
        status.last_error = result.error;
        communication(result.device, CommState::lost, result.error);
        return;
    }
    status.last_response_ms = now_ms;
    status.round_trip_us = result.round_trip_us;
    char value[48];
    // Adding 500 rounds to the nearest ms: 1499 us gives 1 ms, and 1500 us gives 2 ms.
    std::snprintf(value, sizeof value, "answered in %lld ms",
                  static_cast<long long>((result.round_trip_us + 500) / 1000));
    communication(result.device, CommState::ok, value);
    // Alarms are found by scanning them all in config order, so their notifications follow that
    // order.
    for (std::size_t a = 0; a < config_.alarms.size(); ++a)
        if (config_.alarms[a].device == result.device)
            evaluate_alarm(a, result);
}

} // namespace regwatch
