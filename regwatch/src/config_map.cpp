#include "config_map.h"

#include "names.h"

#include <optional>
#include <span>
#include <string_view>

#include "daemonkit/config_audit.h"
#include "daemonkit/number_syntax.h"
#include "daemonkit/platform.h"
#include "daemonkit/uci_package.h"

namespace regwatch
{

namespace
{

// ---- value conversions: an error text, or empty when the value was taken ----

// The daemons' one number syntax (daemonkit/number_syntax.h): decimal, a
// sign only where the range reaches below zero, "0x" only where `hex`.
std::string to_integer(std::string_view text, long min, long max, bool hex, long &out)
{
    const daemonkit::NumberSpec spec{min, max, hex};
    const daemonkit::WholeNumber number = daemonkit::parse_whole_number(text, spec);
    if (number.verdict == daemonkit::NumberVerdict::not_number)
        return "'" + std::string(text) + "' is not a whole number";
    if (number.verdict != daemonkit::NumberVerdict::valid)
        return "'" + std::string(text) + "' is out of range (" + std::to_string(min) + " to " +
               std::to_string(max) + ")";
    out = static_cast<long>(number.value);
    return {};
}

std::string to_number(std::string_view text, bool hex, double &out)
{
    const daemonkit::RealNumber number = daemonkit::parse_real_number(text, hex);
    if (!number.valid)
        return "'" + std::string(text) + "' is not a number";
    out = number.value;
    return {};
}

template <class Int>
std::string set_integer(std::string_view text, long min, long max, Int &field, bool hex = false)
{
    long value = 0;
    std::string error = to_integer(text, min, max, hex, value);
    if (error.empty())
        field = static_cast<Int>(value);
    return error;
}

template <class Enum>
std::string set_name(std::string_view text, const NameTable<Enum> &table, Enum &field)
{
    if (const std::optional<Enum> value = parse_name(table, text)) {
        field = *value;
        return {};
    }
    std::string error = "'" + std::string(text) + "' is not one of";
    for (const char *name : table.names)
        error += std::string(" ") + name;
    return error;
}

std::string set_text(std::string_view text, std::size_t max, std::string &field)
{
    if (text.size() > max)
        return "longer than " + std::to_string(max) + " characters";
    field = text;
    return {};
}

// ---- the option tables ----

// One option of a section type: its name and how its value is taken.
template <class Draft> struct OptionRule {
    const char *name;
    std::string (*apply)(Draft &, std::string_view);
};

struct DeviceDraft {
    DeviceConfig device;
    bool has_transport = false;
};

struct AlarmDraft {
    AlarmConfig alarm;
    std::string device_name;
    bool has_kind = false, has_type = false, has_bit = false, has_condition = false,
         has_threshold = false, has_hysteresis = false, has_name = false;
};

const OptionRule<DeviceDraft> device_rules[] = {
    {"name",
     [](DeviceDraft &d, std::string_view v) { return set_text(v, kMaxTextLength, d.device.name); }},
    {"transport",
     [](DeviceDraft &d, std::string_view v) {
         d.has_transport = true;
         return set_name(v, transport_names, d.device.transport);
     }},
    {"host",
     [](DeviceDraft &d, std::string_view v) { return set_text(v, kMaxTextLength, d.device.host); }},
    {"port",
     [](DeviceDraft &d, std::string_view v) { return set_integer(v, 1, 65535, d.device.port); }},
    {"serial_device",
     [](DeviceDraft &d, std::string_view v) {
         return set_text(v, kMaxTextLength, d.device.serial_device);
     }},
    {"baud_rate",
     [](DeviceDraft &d, std::string_view v) {
         return set_integer(v, 50, 4000000, d.device.baud_rate);
     }},
    {"parity",
     [](DeviceDraft &d, std::string_view v) { return set_name(v, parity_names, d.device.parity); }},
    {"data_bits",
     [](DeviceDraft &d, std::string_view v) { return set_integer(v, 5, 8, d.device.data_bits); }},
    {"stop_bits",
     [](DeviceDraft &d, std::string_view v) { return set_integer(v, 1, 2, d.device.stop_bits); }},
    {"unit_id",
     [](DeviceDraft &d, std::string_view v) { return set_integer(v, 0, 255, d.device.unit_id); }},
    {"poll_interval",
     [](DeviceDraft &d, std::string_view v) {
         return set_integer(v, 10, 86400000, d.device.poll_interval_ms);
     }},
    {"response_timeout",
     [](DeviceDraft &d, std::string_view v) {
         return set_integer(v, 10, 60000, d.device.response_timeout_ms);
     }},
    {"retries",
     [](DeviceDraft &d, std::string_view v) { return set_integer(v, 0, 10, d.device.retries); }},
    {"notification_recipient",
     [](DeviceDraft &d, std::string_view v) {
         return set_text(v, kMaxRecipientsLength, d.device.recipients);
     }},
    {"text_lost",
     [](DeviceDraft &d, std::string_view v) {
         return set_text(v, kMaxTextLength, d.device.text_lost);
     }},
    {"text_restored",
     [](DeviceDraft &d, std::string_view v) {
         return set_text(v, kMaxTextLength, d.device.text_restored);
     }},
};

const OptionRule<AlarmDraft> alarm_rules[] = {
    {"device",
     [](AlarmDraft &a, std::string_view v) { return set_text(v, kMaxTextLength, a.device_name); }},
    {"register_type",
     [](AlarmDraft &a, std::string_view v) {
         a.has_kind = true;
         return set_name(v, register_kind_names, a.alarm.kind);
     }},
    {"address", [](AlarmDraft &a,
                   std::string_view v) { return set_integer(v, 0, 65535, a.alarm.address, true); }},
    {"data_type",
     [](AlarmDraft &a, std::string_view v) {
         a.has_type = true;
         return set_name(v, data_type_names, a.alarm.type);
     }},
    {"bit",
     [](AlarmDraft &a, std::string_view v) {
         a.has_bit = true;
         return set_integer(v, 0, 15, a.alarm.bit);
     }},
    {"word_order", [](AlarmDraft &a,
                      std::string_view v) { return set_name(v, word_order_names, a.alarm.order); }},
    {"condition",
     [](AlarmDraft &a, std::string_view v) {
         a.has_condition = true;
         return set_name(v, condition_names, a.alarm.condition.kind);
     }},
    {"threshold",
     [](AlarmDraft &a, std::string_view v) {
         a.has_threshold = true;
         return to_number(v, true, a.alarm.condition.threshold);
     }},
    {"hysteresis",
     [](AlarmDraft &a, std::string_view v) {
         a.has_hysteresis = true;
         std::string error = to_number(v, false, a.alarm.condition.hysteresis);
         if (error.empty() && a.alarm.condition.hysteresis < 0)
             error = "'" + std::string(v) + "' is negative";
         return error;
     }},
    {"register_name",
     [](AlarmDraft &a, std::string_view v) {
         a.has_name = true;
         return set_text(v, kMaxTextLength, a.alarm.register_name);
     }},
    {"notification_recipient",
     [](AlarmDraft &a, std::string_view v) {
         return set_text(v, kMaxRecipientsLength, a.alarm.recipients);
     }},
    {"text_raised",
     [](AlarmDraft &a, std::string_view v) {
         return set_text(v, kMaxTextLength, a.alarm.text_raised);
     }},
    {"text_cleared",
     [](AlarmDraft &a, std::string_view v) {
         return set_text(v, kMaxTextLength, a.alarm.text_cleared);
     }},
};

const OptionRule<Settings> settings_rules[] = {
    // Read by the init script, which starts the daemon only when it is 1.
    {"enabled", [](Settings &, std::string_view) { return std::string(); }},
    {"queue_size",
     [](Settings &s, std::string_view v) { return set_integer(v, 1, 10000, s.queue_size); }},
    {"state_file",
     [](Settings &s, std::string_view v) { return set_text(v, kMaxTextLength, s.state_file); }},
};

// ---- walking the package ----

class Mapper
{
  public:
    explicit Mapper(MappedConfig &out) : out_(out) {}

    void map(uci_package *package)
    {
        for_each_section(package, "device", [this](uci_section *s) { add_device(s); });
        for_each_section(package, "regwatch", [this](uci_section *s) { add_settings(s); });
        for_each_section(package, "alarm", [this](uci_section *s) { add_alarm(s); });
        for_each_section(package, nullptr, [this](uci_section *s) {
            const std::string_view type = s->type;
            if (type != "device" && type != "regwatch" && type != "alarm")
                out_.warnings.push_back(label("section", s) + ": unknown section type, ignored");
        });
    }

  private:
    template <class Visit>
    static void for_each_section(uci_package *p, const char *type, Visit visit)
    {
        uci_element *e;
        uci_foreach_element(&p->sections, e)
        {
            uci_section *s = uci_to_section(e);
            if (!type || std::string_view(s->type) == type)
                visit(s);
        }
    }

    static std::string label(const char *type, uci_section *s)
    {
        return std::string(type) + " '" + s->e.name + "'";
    }

    // Applies the section's options through `rules`; false after an error.
    template <class Draft>
    bool apply_options(uci_section *s, const std::string &where,
                       std::span<const OptionRule<Draft>> rules, Draft &draft)
    {
        bool ok = true;
        uci_element *e;
        uci_foreach_element(&s->options, e)
        {
            uci_option *o = uci_to_option(e);
            const OptionRule<Draft> *rule = nullptr;
            for (const OptionRule<Draft> &candidate : rules)
                if (std::string_view(o->e.name) == candidate.name)
                    rule = &candidate;
            const std::string option = where + ": option '" + o->e.name + "'";
            if (!rule) {
                out_.warnings.push_back(option + " is unknown, ignored");
                continue;
            }
            if (o->type != UCI_TYPE_STRING) {
                out_.errors.push_back(option + " must be a single value, not a list");
                ok = false;
                continue;
            }
            const std::string error = rule->apply(draft, o->v.string);
            if (!error.empty()) {
                out_.errors.push_back(option + ": " + error);
                ok = false;
            }
        }
        return ok;
    }

    void reject(const std::string &where, const std::string &why)
    {
        out_.errors.push_back(where + ": " + why);
    }

    void add_settings(uci_section *s)
    {
        Settings settings = out_.config.settings;
        if (apply_options<Settings>(s, label("regwatch", s), settings_rules, settings))
            out_.config.settings = settings;
    }

    void add_device(uci_section *s)
    {
        const std::string where = label("device", s);
        DeviceDraft draft;
        draft.device.name = s->e.name;
        if (!apply_options<DeviceDraft>(s, where, device_rules, draft))
            return;
        DeviceConfig &d = draft.device;
        if (!draft.has_transport)
            d.transport = d.serial_device.empty() ? Transport::tcp : Transport::rtu;
        if (d.name.empty())
            return reject(where, "the name is empty");
        if (d.transport == Transport::tcp && d.host.empty())
            return reject(where, "a TCP device needs 'host'");
        if (d.transport == Transport::rtu && d.serial_device.empty())
            return reject(where, "an RTU device needs 'serial_device'");
        // Unit 0 is the broadcast address of a serial line: nobody answers it.
        if (d.transport == Transport::rtu && (d.unit_id < 1 || d.unit_id > 247))
            return reject(where, "an RTU unit_id is 1 to 247");
        for (const DeviceConfig &other : out_.config.devices) {
            if (other.name == d.name)
                return reject(where, "another device is named '" + d.name + "'");
            if (d.transport == Transport::rtu && other.transport == Transport::rtu &&
                other.serial_device == d.serial_device &&
                (other.baud_rate != d.baud_rate || other.parity != d.parity ||
                 other.data_bits != d.data_bits || other.stop_bits != d.stop_bits))
                return reject(where, "the line settings differ from device '" + other.name +
                                         "' on the same serial port");
        }
        out_.config.devices.push_back(std::move(d));
    }

    std::optional<std::size_t> device_index(const std::string &name) const
    {
        for (std::size_t i = 0; i < out_.config.devices.size(); ++i)
            if (out_.config.devices[i].name == name)
                return i;
        return std::nullopt;
    }

    void add_alarm(uci_section *s)
    {
        const std::string where = label("alarm", s);
        AlarmDraft draft;
        draft.alarm.name = s->e.name;
        if (!apply_options<AlarmDraft>(s, where, alarm_rules, draft))
            return;
        AlarmConfig &a = draft.alarm;
        if (!draft.has_name)
            a.register_name = a.name;
        if (draft.device_name.empty())
            return reject(where, "'device' is missing");
        const std::optional<std::size_t> device = device_index(draft.device_name);
        if (!device)
            return reject(where, "no usable device named '" + draft.device_name + "'");
        a.device = *device;
        if (!draft.has_type)
            a.type = is_bit_table(a.kind) ? DataType::boolean : DataType::u16;
        if (is_bit_table(a.kind) != (a.type == DataType::boolean))
            return reject(where, std::string("data_type ") + name_of(data_type_names, a.type) +
                                     " does not fit register_type " +
                                     name_of(register_kind_names, a.kind));
        if (draft.has_bit && a.type != DataType::bit)
            out_.warnings.push_back(where + ": 'bit' only counts for data_type bit");
        if (a.address + register_count(a.type) - 1 > 65535)
            return reject(where, "the value runs past address 65535");
        const bool bit_value = a.type == DataType::boolean || a.type == DataType::bit;
        if (!draft.has_condition) {
            if (!bit_value)
                return reject(where, "'condition' is missing");
            a.condition.kind = ConditionKind::bit_set;
        }
        const ConditionKind kind = a.condition.kind;
        const bool bit_condition =
            kind == ConditionKind::bit_set || kind == ConditionKind::bit_clear;
        if (bit_condition && !bit_value)
            return reject(where, std::string("condition ") + name_of(condition_names, kind) +
                                     " needs data_type bool or bit");
        if (!bit_condition && !draft.has_threshold)
            return reject(where, "'threshold' is missing");
        if (draft.has_hysteresis && kind != ConditionKind::above && kind != ConditionKind::below)
            out_.warnings.push_back(where + ": 'hysteresis' only counts for above and below");
        if (a.recipients.empty())
            out_.warnings.push_back(where + ": no notification_recipient, its SMS go nowhere");
        out_.config.alarms.push_back(std::move(a));
    }

    MappedConfig &out_;
};

} // namespace

MappedConfig map_config(uci_package *package)
{
    MappedConfig out;
    if (package)
        Mapper(out).map(package);
    return out;
}

MappedConfig load_config(const char *config_dir)
{
    const auto unreadable = [](const std::string &why) {
        MappedConfig out;
        out.errors.push_back("the package regwatch could not be read (" + why +
                             "): no devices are polled");
        return out;
    };
    const daemonkit::UciPackage package(config_dir, "regwatch");
    if (!package.get())
        return unreadable(package.problem());
    // The records copy every text, so the package can go with this function.
    MappedConfig out = map_config(package.get());
    out.loaded = true;
    return out;
}

} // namespace regwatch
