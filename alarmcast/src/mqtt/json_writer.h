// A small JSON text builder for the uplink's payloads. Texts from the
// configuration and from notifications may hold bytes that are not UTF-8
// (a Latin-1 status text): each such byte becomes U+FFFD, so every payload
// is JSON that strict parsers take. Control characters are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class JsonWriter
{
  public:
    JsonWriter() { out_.reserve(512); } // an alert's payload, mostly

    // Containers; a key is given inside an object, none inside an array.
    JsonWriter &open_object(std::string_view key = {});
    JsonWriter &close_object();
    JsonWriter &open_array(std::string_view key = {});
    JsonWriter &close_array();

    JsonWriter &text(std::string_view key, std::string_view value);
    JsonWriter &number(std::string_view key, int64_t value);
    JsonWriter &unsigned_number(std::string_view key, uint64_t value);
    JsonWriter &boolean(std::string_view key, bool value);
    // A value written as it is: it must be JSON already.
    JsonWriter &raw(std::string_view key, std::string_view json);

    const std::string &str() const { return out_; }

  private:
    void begin_value(std::string_view key);

    std::string out_;
    bool first_ = true; // no member written yet in the open container
};

// Appends `text` as a JSON string (quotes included) to `out`.
void append_json_string(std::string &out, std::string_view text);
