// The `config` ubus reply of every daemon, written from the option tables of
// the configuration mapper (config_map.h): one table per section with its
// name and every option in force under the option's own name, and at the end
// the array "warnings" with every line the start-up printed.
#pragma once

#include "config_map.h"
#include "platform.h"

namespace daemonkit
{

// Adds the members of `section` to the open table: "name" (its `name` option
// when the section has one in force, else the section's name), then each option
// that has a value, by kind: a text or a choice as a string, a whole number
// as a 32-bit integer, a real number as a double, a flag as a boolean and
// several values as one string joined with ",". A secret option adds only
// "<name>_set".
void add_section_members(blob_buf &buf, const MappedSection &section);

// Adds the array `name` with one table per section of `sections`.
void add_section_array(blob_buf &buf, const char *name,
                       const std::vector<const MappedSection *> &sections);

// Adds the array "warnings".
void add_warnings(blob_buf &buf, const Warnings &warnings);

} // namespace daemonkit
