// UCI file parser and mapper: the input is a configuration file. It is
// parsed by libuci, exported again, and mapped by libucimap with the section
// maps of both daemons (alarmcast's rules and SMS targets, wirepost's
// uplinkers); alarmcast then lists what it mapped, as at start-up.
#include "fuzz_support.h"

#include <cstdio>

#include "config/config.h"
#include "forward_config.h"

extern "C" {
#include <uci.h>
}

#include <cstdint>
#include <cstdlib>

namespace
{

FILE *null_out;

void map_alarmcast(uci_package *package)
{
    const AlarmcastConfig config(package);
    config.print();
    iec_spool_prefix(config.sms_targets(), "/default");
}

void map_wirepost(uci_package *package)
{
    const WirepostConfig config(package);
    config.print();
    config.last_target();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    null_out = fopen("/dev/null", "w");
    return null_out ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen wants a writable buffer of at least one byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.push_back('\0');
    FILE *stream = fmemopen(text.data(), size ? size : 1, "r");
    if (!stream)
        return 0;
    uci_context *ctx = uci_alloc_context();
    uci_package *package = nullptr;
    if (ctx && uci_import(ctx, stream, "alarmcast", &package, true) == UCI_OK && package) {
        uci_export(ctx, null_out, package, true);
        map_alarmcast(package);
        map_wirepost(package);
    }
    fclose(stream);
    if (ctx)
        uci_free_context(ctx);
    return 0;
}
