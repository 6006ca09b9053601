// blobmsg parsing and validation: the input is first taken as a blob
// attribute list from the wire (untrusted parse, blobmsg checks, parse
// against policies of every type, JSON formatting), and then as JSON text
// turned into blobmsg fields and back.
#include <cstdio>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// One entry for each blobmsg type plus a cast entry, so that a parse fills each kind of slot and
// read_fields calls each getter.
const blobmsg_policy kPolicy[] = {
    {"msg", BLOBMSG_TYPE_STRING},    {"message", BLOBMSG_TYPE_STRING},
    {"table", BLOBMSG_TYPE_TABLE},   {"array", BLOBMSG_TYPE_ARRAY},
    {"i64", BLOBMSG_TYPE_INT64},     {"i32", BLOBMSG_TYPE_INT32},
    {"i16", BLOBMSG_TYPE_INT16},     {"i8", BLOBMSG_TYPE_INT8},
    {"double", BLOBMSG_TYPE_DOUBLE}, {"any", BLOBMSG_TYPE_UNSPEC},
    {"cast", BLOBMSG_CAST_INT64},
};
constexpr int kPolicyCount = sizeof kPolicy / sizeof kPolicy[0];

// Reads every field the policy found, the way a method handler would.
void read_fields(blob_attr **tb)
{
    // Volatile so that the optimiser keeps each field read.
    volatile uint64_t sink = 0;
    for (int i = 0; i < kPolicyCount; ++i) {
        blob_attr *field = tb[i];
        if (!field)
            continue;
        switch (kPolicy[i].type) {
        case BLOBMSG_TYPE_STRING:
            sink = sink + strlen(blobmsg_get_string(field));
            break;
        case BLOBMSG_TYPE_TABLE:
        case BLOBMSG_TYPE_ARRAY: {
            // A nested table or array is parsed again with the same policy into slots of its own,
            // which are not read, and is also checked as an array of any type.
            blob_attr *inner[kPolicyCount];
            blobmsg_parse(kPolicy, kPolicyCount, inner, blobmsg_data(field),
                          blobmsg_data_len(field));
            sink = sink + blobmsg_check_array(field, BLOBMSG_TYPE_UNSPEC);
            break;
        }
        case BLOBMSG_TYPE_INT64:
            sink = sink + blobmsg_get_u64(field);
            break;
        case BLOBMSG_TYPE_INT32:
            sink = sink + blobmsg_get_u32(field);
            break;
        case BLOBMSG_TYPE_INT16:
            sink = sink + blobmsg_get_u16(field);
            break;
        case BLOBMSG_TYPE_INT8:
            sink = sink + blobmsg_get_u8(field);
            break;
        case BLOBMSG_TYPE_DOUBLE:
            // Only whether the double is nonzero is added, which keeps the sink an integer.
            sink = sink + static_cast<uint64_t>(blobmsg_get_double(field) != 0);
            break;
        case BLOBMSG_CAST_INT64:
            sink = sink + blobmsg_cast_u64(field);
            break;
        default:
            sink = sink + blobmsg_data_len(field);
            break;
        }
    }
}

void as_wire_blob(const uint8_t *data, size_t size)
{
    // A nested attribute whose payload is the input, in an allocation of
    // exactly the padded length.
    const size_t raw = sizeof(blob_attr) + size;
    // The storage is zero-filled 32-bit words, so the header is aligned. For example, 5 input
    // octets give raw 9 and three words, 12 bytes.
    std::vector<uint32_t> storage((raw + 3) / 4, 0);
    auto *root = reinterpret_cast<blob_attr *>(storage.data());
    blob_set_raw_len(root, raw);
    memcpy(blob_data(root), data, size);

    blob_attr *tb[kPolicyCount];
    // The input is parsed first as a table of named fields and then as an array against the same
    // policy; the second parse refills tb, which is not read again.
    blobmsg_parse(kPolicy, kPolicyCount, tb, blob_data(root), blob_len(root));
    read_fields(tb);
    blobmsg_parse_array(kPolicy, kPolicyCount, tb, blob_data(root), blob_len(root));

    // JSON is formatted, first compact and then indented, only from a list that passes the length
    // check.
    if (blobmsg_check_attr_list_len(root, BLOBMSG_TYPE_UNSPEC, raw)) {
        char *json = blobmsg_format_json(root, true);
        free(json);
        json = blobmsg_format_json_indent(root, false, 1);
        free(json);
    }
    blob_attr *first = reinterpret_cast<blob_attr *>(blob_data(root));
    // The input's first attribute is formatted on its own only when the input holds at least an
    // attribute header and that attribute passes its own check.
    if (size >= sizeof(blob_attr) && blobmsg_check_attr_len(first, true, size)) {
        char *json = blobmsg_format_json_value(first);
        free(json);
    }
}

void as_json_text(const uint8_t *data, size_t size)
{
    // The copy adds the terminating zero that blobmsg_add_json_from_string needs.
    const std::string text(reinterpret_cast<const char *>(data), size);
    blob_buf buf{};
    blob_buf_init(&buf, 0);
    // Fields are read and formatted only when the text was parsed as JSON into the buffer.
    if (blobmsg_add_json_from_string(&buf, text.c_str())) {
        blob_attr *tb[kPolicyCount];
        blobmsg_parse(kPolicy, kPolicyCount, tb, blob_data(buf.head), blob_len(buf.head));
        read_fields(tb);
        char *json = blobmsg_format_json(buf.head, true);
        free(json);
    }
    blob_buf_free(&buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    as_wire_blob(data, size);
    as_json_text(data, size);
    return 0;
}
