// Owner of a parsed json-c document.
#pragma once

#include <json-c/json.h>

#include <memory>

struct JsonPut {
    void operator()(json_object *object) const { json_object_put(object); }
};
using JsonDoc = std::unique_ptr<json_object, JsonPut>;

// Member `key` of `object`, or null when `object` is not an object, lacks the
// member or holds JSON null there.
inline json_object *json_member(json_object *object, const char *key)
{
    json_object *member = nullptr;
    if (!object || !json_object_object_get_ex(object, key, &member))
        return nullptr;
    return member;
}
