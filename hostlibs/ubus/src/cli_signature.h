// Text forms the ubus tool prints.
#pragma once

extern "C" {
#include <libubox/blob.h>
}

#include <string>

namespace ubus_cli
{

// One method of an object signature as compact JSON with type names:
// "name":{"arg":"String",...}
std::string format_method_signature(struct blob_attr *method);

// A string quoted and escaped as blobmsg_format_json does.
std::string json_quote(const char *s);

} // namespace ubus_cli
