// The type identifiers of IEC 60870-5-101/104 by name, and what a point of
// each type carries: rules name their type this way, and the publisher's
// messages carry the same names.
#pragma once

enum class PointKind {
    single_point,   // 0 off, 1 on: status texts text_0 and text_1
    double_point,   // 0 to 3: status texts text_0 to text_3
    signed_value,   // measured values, step positions, counters, set points
    unsigned_value, // bit strings, commands, file and system information
    count
};

struct IecType {
    const char *name; // "M_SP_NA_1"
    PointKind kind;
};

// The type named `name` exactly, or null when there is no such type.
const IecType *find_iec_type(const char *name);

// Number of status texts (values 0 .. n-1) of a kind; 0 for values that
// have none.
int status_text_count(PointKind kind);

// True when a point of `kind` can carry `value`.
bool value_fits(PointKind kind, int value);
