/*
 * Turns the UCI package "regwatch" into a Config. Tables of option rules give each section type's
 * options, with their kinds, fallbacks, ranges and checks, and daemonkit maps the package against
 * these rules. Mapper then turns each mapped section into Settings, a DeviceConfig or an
 * AlarmConfig. It writes derived defaults back into the mapped options and clears `set` on options
 * that do not apply, so the package kept in MappedConfig shows what is in force. Sections that
 * cannot be used are left out with a reason. Each accepted record's section index is stored in a
 * vector parallel to the records.
 */
#include "config_map.h"

#include "names.h"

#include "daemonkit/config_recipients.h"

#include <optional>
#include <string_view>

namespace regwatch
{

namespace
{

using daemonkit::MappedSection;
using daemonkit::number_option;
using daemonkit::OptionRule;
using daemonkit::OptionValue;
using daemonkit::ValueKind;

// The check of plain_text options. It returns the problem text for an empty value and an empty
// string otherwise.
std::string not_empty(std::string_view text)
{
    return text.empty() ? "is empty" : "";
}

// chosen and decide treat a choice option's index as the enum value, so the table's names must
// stand in enum order.
template <class Enum>
constexpr OptionRule choice(const char *name, const char *fallback, const NameTable<Enum> &table)
{
    return {.name = name, .kind = ValueKind::choice, .fallback = fallback, .choices = table.names};
}

// A text that goes out in a notification and so by SMS: cut when too long.
constexpr OptionRule message_text(const char *name, const char *fallback)
{
    return {.name = name,
            .kind = ValueKind::text,
            .fallback = fallback,
            .max_length = kMaxTextLength,
            .cut = true,
            .note = daemonkit::sms_text_note};
}

// A comma-separated list whose total length is limited and which daemonkit::recipient_problem
// checks.
constexpr OptionRule recipients()
{
    return {.name = "notification_recipient",
            .kind = ValueKind::items,
            .max_length = kMaxRecipientsLength,
            .check = daemonkit::recipient_problem,
            .note = daemonkit::national_number_note};
}

// Text that may not be empty; it has no fallback unless one is given.
constexpr OptionRule plain_text(const char *name, const char *fallback = nullptr)
{
    return {.name = name,
            .kind = ValueKind::text,
            .fallback = fallback,
            .max_length = kMaxTextLength,
            .check = not_empty};
}

// Indices into kDeviceOptions and into a mapped device section. The order must match the table,
// and the static_assert below checks only the count.
enum class DeviceOption {
    name,
    transport,
    host,
    port,
    serial_device,
    baud_rate,
    parity,
    data_bits,
    stop_bits,
    unit_id,
    poll_interval,
    response_timeout,
    retries,
    notification_recipient,
    text_lost,
    text_restored,
    count
};

// transport has no fallback, so add_device can tell that it was left unset and derive it.
const OptionRule kDeviceOptions[] = {
    plain_text("name"),
    choice("transport", nullptr, transport_names), // by serial_device when unset
    plain_text("host"),
    number_option("port", "502", 1, 65535),
    plain_text("serial_device"),
    number_option("baud_rate", "9600", 50, 4000000),
    choice("parity", "none", parity_names),
    number_option("data_bits", "8", 5, 8),
    number_option("stop_bits", "1", 1, 2),
    number_option("unit_id", "1", 0, 255),
    number_option("poll_interval", "1000", 10, 86400000),
    number_option("response_timeout", "1000", 10, 60000),
    number_option("retries", "2", 0, 10),
    recipients(),
    message_text("text_lost", "Communication lost"),
    message_text("text_restored", "Communication restored"),
};
static_assert(std::size(kDeviceOptions) == static_cast<std::size_t>(DeviceOption::count));

// Indices into kAlarmOptions, in the same order as the table.
enum class AlarmOption {
    device,
    register_type,
    address,
    data_type,
    bit,
    word_order,
    condition,
    threshold,
    hysteresis,
    register_name,
    notification_recipient,
    text_raised,
    text_cleared,
    count
};

// data_type and condition have no fallback, so add_alarm can derive them when they are unset.
const OptionRule kAlarmOptions[] = {
    plain_text("device"),
    choice("register_type", "holding", register_kind_names),
    number_option("address", "0", 0, 65535, true),
    choice("data_type", nullptr, data_type_names), // by register_type when unset
    number_option("bit", "0", 0, 15),
    choice("word_order", "abcd", word_order_names),
    choice("condition", nullptr, condition_names), // bit_set for bit values when unset
    {.name = "threshold", .kind = ValueKind::real, .range = {0, 0, true}},
    {.name = "hysteresis", .kind = ValueKind::real, .fallback = "0"},
    message_text("register_name", nullptr), // the section's name when unset
    recipients(),
    message_text("text_raised", "Alarm"),
    message_text("text_cleared", "Normal"),
};
static_assert(std::size(kAlarmOptions) == static_cast<std::size_t>(AlarmOption::count));

enum class SettingsOption { enabled, queue_size, state_file, count };

// enabled is not copied into Settings.
const OptionRule kSettingsOptions[] = {
    // Read by the init script, which starts the daemon only when it is 1.
    {.name = "enabled", .kind = ValueKind::flag, .fallback = "0"},
    number_option("queue_size", "64", 1, 10000),
    // Empty: nothing is kept.
    {.name = "state_file",
     .kind = ValueKind::text,
     .fallback = "/var/run/regwatch/notified",
     .max_length = kMaxTextLength},
};
static_assert(std::size(kSettingsOptions) == static_cast<std::size_t>(SettingsOption::count));

// map() dispatches on these section type names.
const daemonkit::SectionRule kSections[] = {
    {"regwatch", kSettingsOptions},
    {"device", kDeviceOptions},
    {"alarm", kAlarmOptions},
};
const daemonkit::PackageRule kPackageRule{kSections, {}};

// Valid only for a choice option mapped with the table of `Enum`.
template <class Enum> Enum chosen(const OptionValue &value)
{
    return static_cast<Enum>(value.choice);
}

// Records a value the daemon decided (a derived default) so that the reply
// shows what is in force.
template <class Enum>
void decide(OptionValue &value, const NameTable<Enum> &table, Enum choice_value)
{
    // Marking the value as set makes it look given, both to later checks in the Mapper and to the
    // reply.
    value.set = true;
    value.choice = static_cast<std::size_t>(choice_value);
    value.text = name_of(table, choice_value);
}

template <class Enum, std::size_t N>
const OptionRule &rule_of(const OptionRule (&table)[N], Enum option)
{
    return table[static_cast<std::size_t>(option)];
}

// Every number rule's range fits an int; the largest, poll_interval at 86400000, is far below
// 2147483647.
int whole(const OptionValue &value)
{
    return static_cast<int>(value.whole);
}

// Holds references into `out`, including its package, so `out` must not move while map() runs.
class Mapper
{
  public:
    explicit Mapper(MappedConfig &out) : out_(out), package_(out.package) {}

    // Devices before the alarms that name them, wherever they stand.
    void map()
    {
        // One pass per section type, so an alarm can find a device that stands after it in the
        // file.
        for (const char *type : {"regwatch", "device", "alarm"})
            for (std::size_t i = 0; i < package_.sections.size(); ++i) {
                MappedSection &s = package_.sections[i];
                if (std::string_view(s.type()) != type)
                    continue;
                // The three type names differ in their first letter.
                if (type[0] == 'r')
                    add_settings(s, i);
                else if (type[0] == 'd')
                    add_device(s, i);
                else
                    add_alarm(s, i);
            }
    }

  private:
    // Each option from the last section that sets it.
    void add_settings(const MappedSection &s, std::size_t index)
    {
        Settings &settings = out_.config.settings;
        // `given` means written in this section, so a later regwatch section that omits an option
        // keeps the earlier section's value.
        if (s[SettingsOption::queue_size].given)
            settings.queue_size = static_cast<std::size_t>(s[SettingsOption::queue_size].whole);
        if (s[SettingsOption::state_file].given)
            settings.state_file = s[SettingsOption::state_file].text;
        // The last regwatch section wins.
        out_.settings_section = index;
    }

    void add_device(MappedSection &s, std::size_t index)
    {
        DeviceConfig d;
        // The name falls back to the section name and must be unique among the accepted devices.
        d.name = s.text_or(DeviceOption::name, s.name());
        // Example: serial_device set and transport unset gives rtu; neither set gives tcp.
        if (!s[DeviceOption::transport].set)
            decide(s[DeviceOption::transport], transport_names,
                   s[DeviceOption::serial_device].set ? Transport::rtu : Transport::tcp);
        d.transport = chosen<Transport>(s[DeviceOption::transport]);
        d.host = s.text_or(DeviceOption::host, "");
        // The rule's range of 1 to 65535 makes the narrowing lossless.
        d.port = static_cast<uint16_t>(s[DeviceOption::port].whole);
        d.serial_device = s.text_or(DeviceOption::serial_device, "");
        d.baud_rate = whole(s[DeviceOption::baud_rate]);
        d.parity = chosen<Parity>(s[DeviceOption::parity]);
        d.data_bits = whole(s[DeviceOption::data_bits]);
        d.stop_bits = whole(s[DeviceOption::stop_bits]);
        d.unit_id = whole(s[DeviceOption::unit_id]);
        d.poll_interval_ms = whole(s[DeviceOption::poll_interval]);
        d.response_timeout_ms = whole(s[DeviceOption::response_timeout]);
        d.retries = whole(s[DeviceOption::retries]);
        d.recipients = s[DeviceOption::notification_recipient].text;
        d.text_lost = s[DeviceOption::text_lost].text;
        d.text_restored = s[DeviceOption::text_restored].text;
        const bool rtu = d.transport == Transport::rtu;
        // A device left out here is never added, so alarms that name it are left out as having no
        // usable device.
        if (!rtu && d.host.empty())
            return package_.leave_out(s, "a TCP device needs 'host'");
        if (rtu && d.serial_device.empty())
            return package_.leave_out(s, "an RTU device needs 'serial_device'");
        // Unit 0 is the broadcast address of a serial line: nobody answers it.
        if (rtu && (d.unit_id < 1 || d.unit_id > 247)) {
            package_.warn(s, "option 'unit_id': " + std::to_string(d.unit_id) +
                                 " is not 1 to 247, as a serial line needs; the default '1' "
                                 "applies");
            d.unit_id = 1;
            s[DeviceOption::unit_id] =
                daemonkit::default_value(rule_of(kDeviceOptions, DeviceOption::unit_id));
        }
        // Devices are checked only against those already accepted, so of two clashing devices the
        // later one is left out.
        for (const DeviceConfig &other : out_.config.devices) {
            if (other.name == d.name)
                return package_.leave_out(s, "another device is named '" + d.name + "'");
            if (rtu && other.transport == Transport::rtu &&
                other.serial_device == d.serial_device &&
                (other.baud_rate != d.baud_rate || other.parity != d.parity ||
                 other.data_bits != d.data_bits || other.stop_bits != d.stop_bits))
                return package_.leave_out(s, "the line settings differ from device '" + other.name +
                                                 "' on the same serial port");
        }
        // What the other transport would use is not in force.
        const DeviceOption unused_tcp[] = {DeviceOption::host, DeviceOption::port};
        const DeviceOption unused_rtu[] = {DeviceOption::serial_device, DeviceOption::baud_rate,
                                           DeviceOption::parity, DeviceOption::data_bits,
                                           DeviceOption::stop_bits};
        // This runs after the comparisons above, which still read the line settings of `d`.
        for (DeviceOption option : rtu ? std::span<const DeviceOption>(unused_tcp)
                                       : std::span<const DeviceOption>(unused_rtu))
            s[option].set = false;
        out_.config.devices.push_back(std::move(d));
        // device_sections[i] is the section of devices[i].
        out_.device_sections.push_back(index);
    }

    // Returns the first match; add_device keeps names unique.
    std::optional<std::size_t> device_index(const std::string &name) const
    {
        for (std::size_t i = 0; i < out_.config.devices.size(); ++i)
            if (out_.config.devices[i].name == name)
                return i;
        return std::nullopt;
    }

    void add_alarm(MappedSection &s, std::size_t index)
    {
        AlarmConfig a;
        a.name = s.name();
        if (!s[AlarmOption::device].set)
            return package_.leave_out(s, "'device' is missing");
        const std::string device_name = s[AlarmOption::device].text;
        const std::optional<std::size_t> device = device_index(device_name);
        // Either no device has this name, or that device was left out.
        if (!device)
            return package_.leave_out(s, "no usable device named '" + device_name + "'");
        a.device = *device;
        a.kind = chosen<RegisterKind>(s[AlarmOption::register_type]);
        a.address = static_cast<uint16_t>(s[AlarmOption::address].whole);
        // Coils and discrete inputs default to boolean; holding and input registers default to
        // u16.
        if (!s[AlarmOption::data_type].set)
            decide(s[AlarmOption::data_type], data_type_names,
                   is_bit_table(a.kind) ? DataType::boolean : DataType::u16);
        a.type = chosen<DataType>(s[AlarmOption::data_type]);
        // Bit tables take only boolean and register tables never do. For example, a coil with u16
        // is left out, and so is a holding register with boolean.
        if (is_bit_table(a.kind) != (a.type == DataType::boolean))
            return package_.leave_out(
                s, std::string("data_type ") + name_of(data_type_names, a.type) +
                       " does not fit register_type " + name_of(register_kind_names, a.kind));
        // The arithmetic is done in int, so it cannot wrap. For example, a float32 at address
        // 65535 gives 65535 + 2 - 1 = 65536, and the alarm is left out.
        if (a.address + register_count(a.type) - 1 > 65535)
            return package_.leave_out(s, "the value runs past address 65535");
        a.bit = whole(s[AlarmOption::bit]);
        // The bit is read whatever the type; a bit written for another type is only warned about.
        if (s[AlarmOption::bit].given && a.type != DataType::bit)
            package_.warn(s, "'bit' only counts for data_type bit");
        a.order = chosen<WordOrder>(s[AlarmOption::word_order]);
        const bool bit_value = a.type == DataType::boolean || a.type == DataType::bit;
        // Only bool and bit values default to bit_set; every other type needs an explicit
        // condition.
        if (!s[AlarmOption::condition].set) {
            if (!bit_value)
                return package_.leave_out(s, "'condition' is missing");
            decide(s[AlarmOption::condition], condition_names, ConditionKind::bit_set);
        }
        const ConditionKind kind = chosen<ConditionKind>(s[AlarmOption::condition]);
        a.condition.kind = kind;
        const bool bit_condition =
            kind == ConditionKind::bit_set || kind == ConditionKind::bit_clear;
        if (bit_condition && !bit_value)
            return package_.leave_out(s, std::string("condition ") +
                                             name_of(condition_names, kind) +
                                             " needs data_type bool or bit");
        // Comparisons need a threshold; the bit conditions ignore it.
        if (!bit_condition && !s[AlarmOption::threshold].set)
            return package_.leave_out(s, "'threshold' is missing");
        a.condition.threshold = s[AlarmOption::threshold].real;
        OptionValue &hysteresis = s[AlarmOption::hysteresis];
        // Example: a hysteresis of -2 warns and becomes 0, so the alarm clears as soon as the
        // condition no longer holds.
        if (hysteresis.real < 0) {
            package_.warn(s, "option 'hysteresis': '" + hysteresis.text +
                                 "' is negative; the default '0' applies");
            hysteresis = daemonkit::default_value(rule_of(kAlarmOptions, AlarmOption::hysteresis));
        }
        a.condition.hysteresis = hysteresis.real;
        const bool hysteresis_counts = kind == ConditionKind::above || kind == ConditionKind::below;
        if (hysteresis.given && !hysteresis_counts)
            package_.warn(s, "'hysteresis' only counts for above and below");
        // Written back so the reply shows the name in force.
        if (!s[AlarmOption::register_name].set) {
            s[AlarmOption::register_name].set = true;
            s[AlarmOption::register_name].text = s.name();
        }
        a.register_name = s[AlarmOption::register_name].text;
        a.recipients = s[AlarmOption::notification_recipient].text;
        a.text_raised = s[AlarmOption::text_raised].text;
        a.text_cleared = s[AlarmOption::text_cleared].text;
        if (a.recipients.empty())
            package_.warn(s, "no notification_recipient, its SMS go nowhere");
        // What does not apply to this alarm is not in force.
        s[AlarmOption::bit].set = a.type == DataType::bit;
        // word_order matters only for the two-register types u32, s32 and float32.
        s[AlarmOption::word_order].set = register_count(a.type) == 2;
        s[AlarmOption::threshold].set = !bit_condition;
        hysteresis.set = hysteresis_counts;
        out_.config.alarms.push_back(std::move(a));
        // alarm_sections[i] is the section of alarms[i], as for devices.
        out_.alarm_sections.push_back(index);
    }

    MappedConfig &out_;
    daemonkit::MappedPackage &package_;
};

// An unreadable package yields an empty Config, with the package kept for its problem text.
MappedConfig map_mapped(daemonkit::MappedPackage package)
{
    MappedConfig out;
    out.package = std::move(package);
    out.loaded = out.package.loaded;
    if (out.loaded)
        Mapper(out).map();
    return out;
}

} // namespace

// Maps a package that is already loaded, with the same rules as load_config.
MappedConfig map_config(uci_package *package)
{
    return map_mapped(daemonkit::map_package(package, kPackageRule));
}

// Reads the package from `config_dir`.
MappedConfig load_config(const char *config_dir)
{
    MappedConfig out = map_mapped(daemonkit::load_package(config_dir, "regwatch", kPackageRule));
    // On failure the Config stays empty and the warning carries daemonkit's reason.
    if (!out.loaded)
        out.package.warnings.push_back("the package regwatch could not be read (" +
                                       out.package.problem + "): no devices are polled");
    return out;
}

} // namespace regwatch
