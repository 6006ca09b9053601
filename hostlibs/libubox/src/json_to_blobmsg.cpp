// JSON text (through json-c) into blobmsg fields.
//
//   object -> TABLE, array -> ARRAY (members unnamed), string -> STRING,
//   boolean -> INT8, integer -> INT32 when it fits, else INT64,
//   other numbers -> DOUBLE, null -> UNSPEC without a value.
#include "ubox_internal.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <cstdint>
#include <memory>

namespace ubox
{
namespace
{

// Drops the json-c reference, so a JsonRef frees a parsed document on every way out of
// add_document, exceptions included.
struct JsonRelease {
    void operator()(json_object *o) const { json_object_put(o); }
};
using JsonRef = std::unique_ptr<json_object, JsonRelease>;

bool add_value(blob_buf *b, const char *name, json_object *v);

bool add_members(blob_buf *b, json_object *obj)
{
    bool ok = true;
    // ok && short-circuits: after the first failure the remaining keys are still walked but
    // nothing more is added.
    json_object_object_foreach(obj, key, member) ok = ok && add_value(b, key, member);
    return ok;
}

bool add_elements(blob_buf *b, json_object *arr)
{
    size_t n = json_object_array_length(arr);
    bool ok = true;
    // Stops at the first element that fails to add.
    for (size_t i = 0; ok && i < n; i++)
        ok = add_value(b, nullptr, json_object_array_get_idx(arr, i));
    return ok;
}

bool add_nested(blob_buf *b, const char *name, json_object *v, bool array)
{
    // A NULL cookie fails before any member is written; otherwise blob_nest_end runs even after a
    // failed member, closing the nest over what was added.
    void *cookie = blobmsg_open_nested(b, name, array);
    if (!cookie)
        return false;
    bool ok = array ? add_elements(b, v) : add_members(b, v);
    blob_nest_end(b, cookie);
    return ok;
}

bool add_integer(blob_buf *b, const char *name, json_object *v)
{
    int64_t n = json_object_get_int64(v);
    // 3000000000 exceeds INT32_MAX and goes to INT64; -5 fits and is stored as INT32 with its
    // two's complement bits.
    if (n >= INT32_MIN && n <= INT32_MAX)
        return blobmsg_add_u32(b, name, static_cast<uint32_t>(static_cast<int32_t>(n))) == 0;
    return blobmsg_add_u64(b, name, static_cast<uint64_t>(n)) == 0;
}

bool add_value(blob_buf *b, const char *name, json_object *v)
{
    switch (json_object_get_type(v)) {
    case json_type_null:
        // JSON null becomes a field with no payload at all.
        return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    case json_type_boolean:
        return blobmsg_add_u8(b, name, json_object_get_boolean(v) ? 1 : 0) == 0;
    case json_type_int:
        return add_integer(b, name, v);
    case json_type_double:
        return blobmsg_add_double(b, name, json_object_get_double(v)) == 0;
    case json_type_string:
        return blobmsg_add_string(b, name, json_object_get_string(v)) == 0;
    case json_type_object:
        return add_nested(b, name, v, false);
    case json_type_array:
        return add_nested(b, name, v, true);
    }
    // Any type outside the switch adds nothing and fails.
    return false;
}

bool add_document(blob_buf *b, JsonRef doc)
{
    // Only an object document is added; a parse failure, an array or a scalar at top level returns
    // false with nothing added.
    if (!doc || !json_object_is_type(doc.get(), json_type_object))
        return false;
    return add_members(b, doc.get());
}

} // namespace
} // namespace ubox

using namespace ubox;

extern "C" {

bool blobmsg_add_object(struct blob_buf *b, json_object *obj)
{
    return at_c_edge(
        false, [&] { return json_object_is_type(obj, json_type_object) && add_members(b, obj); });
}

bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj)
{
    return at_c_edge(false, [&] { return add_value(b, name, obj); });
}

bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
    return at_c_edge(false, [&] { return add_document(b, JsonRef(json_tokener_parse(str))); });
}

bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file)
{
    return at_c_edge(false, [&] { return add_document(b, JsonRef(json_object_from_file(file))); });
}

} // extern "C"
