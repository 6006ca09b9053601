// Reading blobmsg fields: validation of one field or a whole table/array, and
// the policy-driven parses (by name and by position).
#include "ubox_internal.h"

#include <cerrno>

namespace ubox
{
namespace
{

// Value size rule of each blobmsg type (BLOBMSG_TYPE_UNSPEC .. _DOUBLE).
enum class ValueRule { Any, Exact, AtLeast, CString };

struct TypeShape {
    ValueRule rule;
    size_t size;
};

constexpr TypeShape kShapes[__BLOBMSG_TYPE_LAST] = {
    /* UNSPEC */ {ValueRule::Any, 0},
    /* ARRAY */ {ValueRule::Any, 0}, // members are checked by check_array
    /* TABLE */ {ValueRule::Any, 0},
    /* STRING */ {ValueRule::CString, 1},
    /* INT64 */ {ValueRule::Exact, 8},
    /* INT32 */ {ValueRule::Exact, 4},
    /* INT16 */ {ValueRule::Exact, 2},
    /* INT8 */ {ValueRule::Exact, 1},
    /* DOUBLE */ {ValueRule::AtLeast, 8},
};
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == __BLOBMSG_TYPE_LAST);

bool value_fits(unsigned type, const unsigned char *value, size_t len)
{
    const TypeShape &shape = kShapes[type];
    switch (shape.rule) {
    case ValueRule::Any:
        return true;
    case ValueRule::Exact:
        return len == shape.size;
    case ValueRule::AtLeast:
        return len >= shape.size;
    case ValueRule::CString:
        return len >= 1 && value[len - 1] == '\0';
    }
    return false;
}

// Validates one field that has `room` readable bytes. need_name: an empty or
// missing name makes it invalid.
bool field_ok(const blob_attr *a, bool need_name, size_t room)
{
    if (room < kHeaderSize)
        return false;
    size_t raw = blob_raw_len(a);
    if (raw < kHeaderSize || raw > room)
        return false;
    size_t payload = raw - kHeaderSize;
    const unsigned char *value = bytes(blob_data(a));
    if (blob_is_extended(a)) {
        if (payload < sizeof(struct blobmsg_hdr))
            return false;
        unsigned nlen = name_length(a);
        if (need_name && nlen == 0)
            return false;
        size_t hdr = static_cast<size_t>(blobmsg_hdrlen(nlen));
        if (hdr > payload || value[sizeof(struct blobmsg_hdr) + nlen] != '\0')
            return false;
        value += hdr;
        payload -= hdr;
    } else if (need_name) {
        return false;
    }
    unsigned type = blob_id(a);
    if (type > BLOBMSG_TYPE_LAST)
        return false;
    return value_fits(type, value, payload);
}

// Counts the members of a valid table/array, all of type `type` (UNSPEC: any).
// Returns -1 if the container or any member is invalid.
int count_members(const blob_attr *a, int type, size_t room)
{
    int kind = blob_id(a);
    if (kind != BLOBMSG_TYPE_TABLE && kind != BLOBMSG_TYPE_ARRAY)
        return -1;
    if (!field_ok(a, false, room))
        return -1;
    bool named = kind == BLOBMSG_TYPE_TABLE;
    int members = 0;
    AttrWalk walk(blobmsg_data(a), blobmsg_data_len(a));
    while (blob_attr *m = walk.next()) {
        if (type != BLOBMSG_TYPE_UNSPEC && static_cast<int>(blob_id(m)) != type)
            return -1;
        if (!field_ok(m, named, walk.room()))
            return -1;
        members++;
    }
    return members;
}

bool same_name(const blob_attr *a, const char *want)
{
    size_t nlen = name_length(a);
    return std::strlen(want) == nlen && std::memcmp(blobmsg_name(a), want, nlen) == 0;
}

} // namespace
} // namespace ubox

using namespace ubox;

extern "C" {

bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
    return at_c_edge(false, [&] { return field_ok(attr, name, blob_raw_len(attr)); });
}

bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
    return at_c_edge(false, [&] { return field_ok(attr, name, len); });
}

int blobmsg_check_array(const struct blob_attr *attr, int type)
{
    return at_c_edge(-1, [&] { return count_members(attr, type, blob_raw_len(attr)); });
}

int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t blob_len)
{
    return at_c_edge(-1, [&] { return count_members(attr, type, blob_len); });
}

bool blobmsg_check_attr_list(const struct blob_attr *attr, int type)
{
    return blobmsg_check_array(attr, type) >= 0;
}

bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len)
{
    return blobmsg_check_array_len(attr, type, len) >= 0;
}

// By name: every policy entry takes the first field with its name whose type
// it accepts. A malformed field ends the parse with -1.
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len)
{
    return at_c_edge(-1, [&] {
        for (int i = 0; i < policy_len; i++)
            tb[i] = nullptr;
        if (!data || !len)
            return -EINVAL;
        AttrWalk walk(data, len);
        while (blob_attr *a = walk.next()) {
            if (!field_ok(a, false, walk.room()))
                return -1;
            if (!blob_is_extended(a))
                continue;
            int type = blob_id(a);
            for (int i = 0; i < policy_len; i++) {
                const blobmsg_policy &p = policy[i];
                if (!p.name || tb[i] || !type_accepts(p.type, type))
                    continue;
                if (same_name(a, p.name))
                    tb[i] = a;
            }
        }
        return 0;
    });
}

// By position: tb[i] is the next field whose type policy[i] accepts; fields
// of another type are passed over.
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len)
{
    return at_c_edge(-1, [&] {
        for (int i = 0; i < policy_len; i++)
            tb[i] = nullptr;
        if (!data || !len)
            return -EINVAL;
        int slot = 0;
        AttrWalk walk(data, len);
        blob_attr *a;
        while (slot < policy_len && (a = walk.next())) {
            if (!field_ok(a, false, walk.room()))
                return -1;
            if (type_accepts(policy[slot].type, blob_id(a)))
                tb[slot++] = a;
        }
        return 0;
    });
}

} // extern "C"
