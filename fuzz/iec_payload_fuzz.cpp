// IEC payload handling: a ZeroMQ payload (JSON text) through the subscriber's
// handler into the rule matching, the intake queue and the SMS spool writer,
// with a real configuration loaded through libuci and libucimap.
#include "fuzz_support.h"

#include "config/config.h"
#include "daemon_status.h"
#include "iec/iec_subscriber.h"
#include "iec/rule_match.h"
#include "spool/alert_queue.h"
#include "spool/spool_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Rules for the six known point types, with and without texts, several
// recipients and an empty recipient item.
constexpr char kConfig[] = "config alarmcast 'spool'\n"
                           "\toption outgoing_path '%s/send_sms'\n"
                           "config iec_to_gsm 'a'\n"
                           "\toption ioa '100'\n"
                           "\toption type_id 'M_SP_NA_1'\n"
                           "\toption notification_recipient '0123,,0456'\n"
                           "\toption text_0 'open'\n"
                           "\toption text_1 'closed'\n"
                           "config iec_to_gsm 'b'\n"
                           "\toption ioa '0x65'\n"
                           "\toption type_id 'M_DP_TB_1'\n"
                           "\toption notification_recipient '0789'\n"
                           "\toption text_0 'intermediate'\n"
                           "\toption text_3 'faulty'\n"
                           "config iec_to_gsm 'c'\n"
                           "\toption ioa '-1'\n"
                           "\toption type_id 'M_SP_TB_1'\n"
                           "\toption notification_recipient '0999'\n";

std::string *spool_dir;
AlarmcastConfig *config;
DaemonStatus *status;
AlertQueue *queue;
AlertSink *sink;
RuleMatcher *matcher;
unsigned runs;

// Writes what the input queued, as the writer thread would (without its
// pauses), so every run starts with an empty queue.
void write_queued()
{
    while (const QueuedAlert *alert = queue->front()) {
        int error = 0;
        (void)write_spool_file(alert->path_prefix, alert->recipient, alert->text, error);
        queue->pop();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    const std::string &dir = fuzz::scratch_dir();
    spool_dir = new std::string(dir + "/spool");
    const std::string conf_dir = dir + "/conf";
    if (!fuzz::make_dir(*spool_dir) || !fuzz::make_dir(conf_dir))
        abort();
    char package[sizeof kConfig + 4096];
    snprintf(package, sizeof package, kConfig, spool_dir->c_str());
    if (!fuzz::write_file(conf_dir + "/alarmcast", package, strlen(package)))
        abort();
    config = new AlarmcastConfig(conf_dir.c_str());
    status = new DaemonStatus();
    queue = new AlertQueue(kDefaultQueueLimit, *status);
    sink = new AlertSink{*queue, *status, AlertOrigin::iec};
    matcher =
        new RuleMatcher(config->iec_rules(),
                        iec_spool_prefix(config->sms_targets(), "/nonexistent/send_sms"), *sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The subscriber hands over texts cut at their first zero byte.
    const std::string payload(reinterpret_cast<const char *>(data), size);
    handle_iec_message("iec/data", payload.c_str(), *matcher, *status);
    write_queued();
    if (++runs % 256 == 0)
        fuzz::empty_dir(*spool_dir);
    return 0;
}
