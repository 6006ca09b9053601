// Modbus reply handling: the data attribute of a modbus_notification reply,
// as libubus hands it to the poller's data handler, through blobmsg parsing,
// the JSON notification, the intake queue and the SMS spool writer.
//
// The input is the payload of the data attribute (a sequence of blobmsg
// fields); the seeds hold well-formed replies with a "message" text.
#include "daemon_status.h"
#include "fuzz_support.h"
#include "modbus/modbus_poller.h"
#include "spool/alert_queue.h"
#include "spool/spool_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string *spool_dir;
std::string *spool_prefix;
DaemonStatus *status;
AlertQueue *queue;
AlertSink *sink;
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
    spool_dir = new std::string(fuzz::scratch_dir() + "/spool");
    if (!fuzz::make_dir(*spool_dir))
        abort();
    spool_prefix = new std::string(*spool_dir + "/send_sms");
    status = new DaemonStatus();
    queue = new AlertQueue(kDefaultQueueLimit, *status);
    sink = new AlertSink{*queue, *status, AlertOrigin::modbus};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > BLOB_ATTR_LEN_MASK - sizeof(blob_attr))
        return 0;
    // The data attribute: a header whose length covers exactly the input,
    // in an allocation of that size (padded to 4 like every received frame).
    const size_t raw = sizeof(blob_attr) + size;
    std::vector<uint32_t> storage((raw + 3) / 4, 0);
    auto *attr = reinterpret_cast<blob_attr *>(storage.data());
    blob_set_raw_len(attr, raw);
    memcpy(blob_data(attr), data, size);
    handle_modbus_reply(attr, spool_prefix->c_str(), *sink);
    write_queued();
    if (++runs % 256 == 0)
        fuzz::empty_dir(*spool_dir);
    return 0;
}
