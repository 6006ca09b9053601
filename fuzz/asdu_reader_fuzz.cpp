// The ASDU reader and iecwatch's payload on any octets. An ASDU that reads
// must give objects whose addresses and values lie in their documented
// ranges, and a payload that json-c parses back with one "ioas" element
// per object and time members that agree with each other.
#include "payload.h"

#include <json-c/json.h>
#include <telvane/cs104_asdu_reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "asdu_reader: %s\n", what);
    abort();
}

// Checks one object's value against the range of its type. Types not listed need only fit in 32
// bits, signed or unsigned, and bitstrings may use all 32 unsigned bits. Change detection is
// allowed only on M_PS_NA_1, and elapsed time with protection quality is allowed on exactly the
// three M_EP types.
void check_value(int type_id, const CS104_InformationObject &o)
{
    int64_t low = INT32_MIN, high = UINT32_MAX;
    switch (type_id) {
    case M_SP_NA_1:
    case M_SP_TB_1:
        low = 0, high = 1;
        break;
    case M_DP_NA_1:
    case M_DP_TB_1:
        low = 0, high = 3;
        break;
    case M_ST_NA_1:
    case M_ST_TB_1:
        low = -64, high = 63;
        break;
    case M_ME_NA_1:
    case M_ME_TD_1:
    case M_ME_NB_1:
    case M_ME_TE_1:
    case M_ME_ND_1:
        low = -32768, high = 32767;
        break;
    case M_BO_NA_1:
    case M_BO_TB_1:
        low = 0;
        break;
    case M_EI_NA_1:
        low = 0, high = 127;
        break;
    case M_PS_NA_1:
        low = 0, high = 65535;
        break;
    case M_EP_TD_1:
        low = 0, high = 3;
        break;
    case M_EP_TE_1:
        low = 0, high = 63;
        break;
    case M_EP_TF_1:
        low = 0, high = 15;
        break;
    default:
        break;
    }
    if (o.value < low || o.value > high)
        fail("value out of range");
    if (o.changeDetection < 0 || o.changeDetection > 65535 ||
        (o.changeDetection != 0 && type_id != M_PS_NA_1))
        fail("change detection out of range or on another type");
    const bool protection = type_id == M_EP_TD_1 || type_id == M_EP_TE_1 || type_id == M_EP_TF_1;
    if (o.hasElapsedTime != protection || (o.qualityKind == CS104_QUALITY_PROTECTION) != protection)
        fail("elapsed time or protection quality on the wrong type");
    // Protection quality may use only the top five bits of its octet: 0x08 passes, 0x04 fails.
    if (protection && (o.quality & ~0xF8) != 0)
        fail("protection quality outside its bits");
}

// A time tag's members agree: a null Time is invalid, and a Time text ends
// in the UTC designator exactly when the summer-time bit is clear.
void check_times(json_object *ioas)
{
    const size_t count = json_object_array_length(ioas);
    for (size_t i = 0; i < count; i++) {
        json_object *element = json_object_array_get_idx(ioas, i), *time = nullptr,
                    *invalid = nullptr, *summer = nullptr;
        // An element without Time carries no time tag and is skipped.
        if (!json_object_object_get_ex(element, "Time", &time))
            continue;
        if (!json_object_object_get_ex(element, "TimeInvalid", &invalid) ||
            !json_object_object_get_ex(element, "SummerTime", &summer))
            fail("Time without TimeInvalid and SummerTime");
        // json-c reports a member holding JSON null as found, with a null object, so this branch
        // tells a null Time apart from a missing one.
        if (!time) {
            if (!json_object_get_boolean(invalid))
                fail("a null Time not marked invalid");
            continue;
        }
        const std::string text = json_object_get_string(time);
        // A text shorter than 23 characters fails. So does a 'Z' ending with SummerTime true, or
        // no 'Z' with SummerTime false.
        if (text.size() < 23 || (text.back() == 'Z') == json_object_get_boolean(summer))
            fail("Time text and SummerTime disagree");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 255)
        return 0;
    CS104_ASDUView view;
    const CS104_ASDUResult result = CS104_ASDUView_parse(&view, data, static_cast<int>(size));
    CS104_InformationObject object;
    if (result != CS104_ASDU_OK) {
        // A failed parse must leave nothing readable, not even index 0.
        if (CS104_ASDUView_getObject(&view, 0, &object))
            fail("an object of an ASDU that does not read");
        return 0;
    }
    // A parsed header must have 1 to 127 objects, a cause of at most 63 and a common address of at
    // most 65535.
    if (view.count < 1 || view.count > 127 || view.cause > 63 || view.commonAddress > 65535)
        fail("header field out of range");
    for (int i = 0; i < view.count; i++) {
        if (!CS104_ASDUView_getObject(&view, i, &object))
            fail("an object within count does not read");
        if (object.address < 0 || object.address > CS104_MAX_IOA)
            fail("address out of range");
        check_value(view.typeId, object);
    }
    // Reading stops exactly at count: index count itself must fail.
    if (CS104_ASDUView_getObject(&view, view.count, &object))
        fail("an object beyond count reads");
    if (view.typeId == C_IC_NA_1 || view.typeId == C_CS_NA_1)
        return 0; // not published
    std::string payload;
    // build_payload must report one object for each object in the view.
    if (iecwatch::build_payload(payload, "fuzz", 1, view) != view.count)
        fail("payload object count");
    json_object *doc = json_tokener_parse(payload.c_str());
    json_object *ioas = nullptr;
    // The payload must parse as JSON with an "ioas" array exactly as long as the object count
    // before its times are checked.
    if (!doc || !json_object_object_get_ex(doc, "ioas", &ioas) ||
        json_object_array_length(ioas) != static_cast<size_t>(view.count))
        fail("payload does not parse back");
    check_times(ioas);
    // Frees the parsed document; on any failure abort has already ended the run.
    json_object_put(doc);
    return 0;
}
