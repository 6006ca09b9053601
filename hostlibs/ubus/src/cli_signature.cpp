// Signature text of `ubus -v list`.
#include "cli_signature.h"

extern "C" {
#include <libubox/blobmsg.h>
}

#include <cstdio>

namespace ubus_cli
{
namespace
{

// A signature entry is an int32 holding a BLOBMSG_TYPE value, e.g. BLOBMSG_TYPE_BOOL gives
// "Boolean"; a non-int32 entry or any other value gives "(unknown)".
const char *type_name(struct blob_attr *arg)
{
    if (blobmsg_type(arg) != BLOBMSG_TYPE_INT32)
        return "(unknown)";
    switch (blobmsg_get_u32(arg)) {
    case BLOBMSG_TYPE_STRING:
        return "String";
    case BLOBMSG_TYPE_INT32:
        return "Integer";
    case BLOBMSG_TYPE_BOOL:
        return "Boolean";
    case BLOBMSG_TYPE_ARRAY:
        return "Array";
    case BLOBMSG_TYPE_TABLE:
        return "Table";
    default:
        return "(unknown)";
    }
}

} // namespace

std::string json_quote(const char *s)
{
    std::string out = "\"";
    for (; *s; s++) {
        unsigned char ch = static_cast<unsigned char>(*s);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (ch < 0x20) {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\u%04x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out + "\"";
}

std::string format_method_signature(struct blob_attr *method)
{
    std::string out;
    // An unnamed method prints only its braces; e.g. method "set" with one string argument "name"
    // gives "set":{"name":"String"}.
    if (blobmsg_name(method)[0])
        out = json_quote(blobmsg_name(method)) + ":";
    out += "{";
    bool first = true;
    struct blob_attr *arg;
    size_t rem;
    blobmsg_for_each_attr(arg, method, rem)
    {
        // Entries that fail the blobmsg check are dropped, and first only clears after an entry is
        // printed, so no stray comma appears.
        if (!blobmsg_check_attr(arg, false))
            continue;
        if (!first)
            out += ",";
        first = false;
        // An unnamed argument prints just its quoted type name.
        if (blobmsg_name(arg)[0])
            out += json_quote(blobmsg_name(arg)) + ":";
        out += json_quote(type_name(arg));
    }
    return out + "}";
}

} // namespace ubus_cli
