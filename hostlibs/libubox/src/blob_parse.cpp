// Reading plain blob attributes: payload checks by BLOB_ATTR_* type and the
// id-indexed parse of a container's children.
#include "ubox_internal.h"

namespace ubox
{
namespace
{

// Payload size rule of each BLOB_ATTR_* type: exact size, or a minimum.
struct SizeRule {
    size_t size;
    bool exact;
};

constexpr SizeRule kSizeRules[BLOB_ATTR_LAST] = {
    /* UNSPEC */ {0, false},
    /* NESTED */ {0, false},
    /* BINARY */ {0, false},
    /* STRING */ {1, false},
    /* INT8 */ {1, true},
    /* INT16 */ {2, true},
    /* INT32 */ {4, true},
    /* INT64 */ {8, true},
    /* DOUBLE */ {8, false},
};
static_assert(sizeof(kSizeRules) / sizeof(kSizeRules[0]) == BLOB_ATTR_LAST);

bool payload_fits(const void *payload, size_t len, unsigned type)
{
    if (type >= BLOB_ATTR_LAST)
        return false;
    const SizeRule &rule = kSizeRules[type];
    if (rule.exact ? len != rule.size : len < rule.size)
        return false;
    if (type == BLOB_ATTR_STRING)
        return bytes(payload)[len - 1] == '\0';
    return true;
}

// What blob_attr_info asks of one attribute.
bool meets_info(const blob_attr_info &want, blob_attr *a)
{
    if (want.type < BLOB_ATTR_LAST && !payload_fits(blob_data(a), blob_len(a), want.type))
        return false;
    size_t raw = blob_raw_len(a);
    if (want.minlen && raw < want.minlen)
        return false;
    if (want.maxlen && raw > want.maxlen)
        return false;
    return !want.validate || want.validate(&want, a);
}

// Children of a container of `size` payload bytes, by id; later ones replace
// earlier ones. Returns how many table slots were filled.
int fill_by_id(const void *payload, size_t size, blob_attr **tb, const blob_attr_info *info,
               int max)
{
    int filled = 0;
    AttrWalk walk(payload, size);
    while (blob_attr *a = walk.next()) {
        unsigned id = blob_id(a);
        if (blob_raw_len(a) < kHeaderSize || id >= static_cast<unsigned>(max))
            continue;
        if (info && !meets_info(info[id], a))
            continue;
        if (!tb[id])
            filled++;
        tb[id] = a;
    }
    return filled;
}

void clear_table(blob_attr **tb, int max)
{
    for (int i = 0; i < max; i++)
        tb[i] = nullptr;
}

} // namespace
} // namespace ubox

using namespace ubox;

extern "C" {

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
    return at_c_edge(
        false, [&] { return type >= 0 && payload_fits(ptr, len, static_cast<unsigned>(type)); });
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max)
{
    return at_c_edge(0, [&] {
        clear_table(data, max);
        if (!attr)
            return 0;
        return fill_by_id(blob_data(attr), blob_len(attr), data, info, max);
    });
}

// The buffer really holds attr_len bytes: the container and everything in it
// must lie inside them.
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max)
{
    return at_c_edge(0, [&] {
        clear_table(data, max);
        if (!attr || attr_len < kHeaderSize)
            return 0;
        size_t raw = blob_raw_len(attr);
        if (raw < kHeaderSize || raw > attr_len)
            return 0;
        return fill_by_id(blob_data(attr), raw - kHeaderSize, data, info, max);
    });
}

} // extern "C"
