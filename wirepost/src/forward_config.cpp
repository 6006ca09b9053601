#include "forward_config.h"

#include "daemonkit/console.h"
#include "daemonkit/number_syntax.h"

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{
constexpr daemonkit::NumberSpec kPortSpec{1, 65535};
} // namespace

WirepostConfig::WirepostConfig(const char *config_path) : file_(config_path, "sms")
{
    wirepost_records_init(&records_);
    if (!file_.get()) {
        console_write(Stream::out, "Error getting configuration file");
        return;
    }
    map(file_.get());
}

WirepostConfig::WirepostConfig(uci_package *package)
{
    wirepost_records_init(&records_);
    map(package);
}

WirepostConfig::~WirepostConfig()
{
    ucimap_cleanup(&records_.map);
}

void WirepostConfig::map(uci_package *package)
{
    ucimap_parse(&records_.map, package);
    package_ = package;
    forward_target *target;
    list_for_each_entry(target, &records_.forward_targets, list)
    {
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(target->port ? target->port : "", kPortSpec);
        target->port_number =
            number.verdict == daemonkit::NumberVerdict::valid ? static_cast<int>(number.value) : 0;
    }
}

void WirepostConfig::audit(daemonkit::Warnings &warnings) const
{
    static const char *const init_script_types[] = {"service", nullptr};
    daemonkit::audit_package(records_.map, package_, init_script_types, warnings);
    const forward_target *target;
    list_for_each_entry(target, &records_.forward_targets, list)
    {
        if (!target->port)
            continue;
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(target->port, kPortSpec);
        if (number.verdict != daemonkit::NumberVerdict::valid)
            warnings.push_back(std::string("section '") + target->name + "' (uplinker): port '" +
                               target->port + "' " + daemonkit::number_problem(number, kPortSpec) +
                               ", not taken");
    }
}

void WirepostConfig::print() const
{
    const forward_target *target;
    list_for_each_entry(target, &records_.forward_targets, list)
    {
        // A record without a usable server prints an empty text.
        console_print(Stream::out, "\nhost %s\nport %d\n", text_or_empty(target->server),
                      target->port_number);
    }
}

const forward_target *WirepostConfig::last_target() const
{
    if (list_empty(&records_.forward_targets))
        return nullptr;
    return list_last_entry(&records_.forward_targets, forward_target, list);
}
