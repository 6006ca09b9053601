/*
 * Declares the rules the mapper applies to an `uplinker` section (server a text of at most
 * kForwardServerMaxLength, port a whole number from 1 to 65535) and builds WirepostConfig from
 * them. Either constructor maps the package with kPackageRule, then take_records turns each mapped
 * section into a ForwardTarget, in file order.
 */
#include "forward_config.h"

#include "daemonkit/console.h"

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::ValueKind;

namespace
{

const daemonkit::OptionRule kUplinkerOptions[] = {
    {.name = "server", .kind = ValueKind::text, .max_length = kForwardServerMaxLength},
    {.name = "port", .kind = ValueKind::whole, .range = {1, 65535}},
};
// The rule table is indexed by UplinkerOption, so its entries must stay in the enum's order and
// number.
static_assert(std::size(kUplinkerOptions) == static_cast<std::size_t>(UplinkerOption::count));

const daemonkit::SectionRule kSections[] = {{"uplinker", kUplinkerOptions}};
// The init script's section.
const char *const kOtherTypes[] = {"service"};
const daemonkit::PackageRule kPackageRule{kSections, kOtherTypes};

} // namespace

const daemonkit::PackageRule &wirepost_package_rule()
{
    return kPackageRule;
}

WirepostConfig::WirepostConfig(const char *config_path)
    : mapped_(daemonkit::load_package(config_path, "sms", kPackageRule))
{
    // take_records still runs, over whatever sections were mapped.
    if (!mapped_.loaded)
        console_write(Stream::out, "Error getting configuration file");
    take_records();
}

WirepostConfig::WirepostConfig(uci_package *package)
    : mapped_(daemonkit::map_package(package, kPackageRule))
{
    take_records();
}

void WirepostConfig::take_records()
{
    for (const daemonkit::MappedSection &section : mapped_.sections) {
        // A missing server becomes "" and a missing port stays 0: a section with only `port 8080`
        // gives {name, "", 8080}.
        ForwardTarget target{.name = section.name(),
                             .server = section.text_or(UplinkerOption::server, ""),
                             .port = 0};
        if (section[UplinkerOption::port].set)
            target.port = static_cast<int>(section[UplinkerOption::port].whole);
        targets_.push_back(std::move(target));
    }
    // Only the last section serves the link.
    if (!targets_.empty() && (targets_.back().server.empty() || targets_.back().port == 0))
        mapped_.warn(mapped_.sections.back(), "no server or port: the link has nowhere to connect");
}

void WirepostConfig::print() const
{
    // A record without a server prints an empty host line.
    for (const ForwardTarget &target : targets_)
        console_print(Stream::out, "\nhost %s\nport %d\n", target.server.c_str(), target.port);
}

const ForwardTarget *WirepostConfig::last_target() const
{
    // The pointer stays valid while this object lives, since targets_ is filled only by the
    // constructors.
    return targets_.empty() ? nullptr : &targets_.back();
}
