// Replies in smstools3's incoming folder: any file there comes from whoever
// can send the router an SMS. The input is the whole file; the parsed text
// then goes through the acknowledgement reader and the sender through the
// telephone comparison, as the acknowledgement desk uses them.
#include "ack/reply_parser.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char *>(data), size);
    const std::optional<IncomingSms> sms = parse_incoming_sms(file);
    if (!sms) {
        // The same bytes as a text alone.
        const std::optional<uint32_t> ref = parse_ack_text(file, "ACK");
        fuzz::check(!ref || (*ref >= 1 && *ref <= kMaxAlertReference));
        return 0;
    }
    fuzz::check(size <= kMaxReplyFileBytes);
    fuzz::check(sms->text.size() <= size);
    const std::optional<uint32_t> ref = parse_ack_text(sms->text, "ack");
    fuzz::check(!ref || (*ref >= 1 && *ref <= kMaxAlertReference));
    const bool same = same_telephone(sms->from, "+491721234567");
    fuzz::check(same == same_telephone("491721234567", sms->from));
    return 0;
}
