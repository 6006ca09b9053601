/*
 * Maps IEC type names to the kind of point each carries, and each kind to its number of status
 * texts and its range of values. find_iec_type resolves a name by a linear scan of the table;
 * status_text_count and value_fits then read the row of that type's kind.
 */
#include "iec/iec_types.h"

#include <cstring>

namespace
{

constexpr PointKind kSingle = PointKind::single_point;
constexpr PointKind kDouble = PointKind::double_point;
constexpr PointKind kSigned = PointKind::signed_value;
constexpr PointKind kUnsigned = PointKind::unsigned_value;

// Process information in monitor and control direction, system information
// and parameters, file transfer; with and without time tags.
constexpr IecType iec_types[] = {
    {"M_SP_NA_1", kSingle},   {"M_SP_TA_1", kSingle},   {"M_SP_TB_1", kSingle},
    {"M_DP_NA_1", kDouble},   {"M_DP_TA_1", kDouble},   {"M_DP_TB_1", kDouble},
    {"M_ST_NA_1", kSigned},   {"M_ST_TA_1", kSigned},   {"M_ST_TB_1", kSigned},
    {"M_BO_NA_1", kUnsigned}, {"M_BO_TA_1", kUnsigned}, {"M_BO_TB_1", kUnsigned},
    {"M_ME_NA_1", kSigned},   {"M_ME_TA_1", kSigned},   {"M_ME_TD_1", kSigned},
    {"M_ME_NB_1", kSigned},   {"M_ME_TB_1", kSigned},   {"M_ME_TE_1", kSigned},
    {"M_ME_NC_1", kSigned},   {"M_ME_TC_1", kSigned},   {"M_ME_TF_1", kSigned},
    {"M_ME_ND_1", kSigned},   {"M_IT_NA_1", kSigned},   {"M_IT_TA_1", kSigned},
    {"M_IT_TB_1", kSigned},   {"M_EP_TA_1", kUnsigned}, {"M_EP_TB_1", kUnsigned},
    {"M_EP_TC_1", kUnsigned}, {"M_EP_TD_1", kUnsigned}, {"M_EP_TE_1", kUnsigned},
    {"M_EP_TF_1", kUnsigned}, {"M_PS_NA_1", kUnsigned}, {"M_EI_NA_1", kUnsigned},
    {"C_SC_NA_1", kUnsigned}, {"C_SC_TA_1", kUnsigned}, {"C_DC_NA_1", kUnsigned},
    {"C_DC_TA_1", kUnsigned}, {"C_RC_NA_1", kUnsigned}, {"C_RC_TA_1", kUnsigned},
    {"C_SE_NA_1", kSigned},   {"C_SE_TA_1", kSigned},   {"C_SE_NB_1", kSigned},
    {"C_SE_TB_1", kSigned},   {"C_SE_NC_1", kSigned},   {"C_SE_TC_1", kSigned},
    {"C_BO_NA_1", kUnsigned}, {"C_BO_TA_1", kUnsigned}, {"C_IC_NA_1", kUnsigned},
    {"C_CI_NA_1", kUnsigned}, {"C_RD_NA_1", kUnsigned}, {"C_CS_NA_1", kUnsigned},
    {"C_TS_NA_1", kUnsigned}, {"C_TS_TA_1", kUnsigned}, {"C_RP_NA_1", kUnsigned},
    {"C_CD_NA_1", kUnsigned}, {"P_ME_NA_1", kSigned},   {"P_ME_NB_1", kSigned},
    {"P_ME_NC_1", kSigned},   {"P_AC_NA_1", kUnsigned}, {"F_FR_NA_1", kUnsigned},
    {"F_SR_NA_1", kUnsigned}, {"F_SC_NA_1", kUnsigned}, {"F_SC_NB_1", kUnsigned},
    {"F_LS_NA_1", kUnsigned}, {"F_AF_NA_1", kUnsigned}, {"F_SG_NA_1", kUnsigned},
    {"F_DR_TA_1", kUnsigned},
};

// Per kind: how many status texts it has (0 in the two numeric rows) and the inclusive bounds of a
// value.
struct ValueRange {
    int status_texts;
    int min;
    int max;
};

// Rows are picked by the enum's numeric value, so their order must follow PointKind's declaration;
// the static_assert checks only the count. The minimum is written as -2147483647 - 1 so that the
// expression stays an int.
constexpr ValueRange kind_ranges[] = {
    {2, 0, 1},
    {4, 0, 3},
    {0, -2147483647 - 1, 2147483647},
    {0, 0, 2147483647},
};
static_assert(sizeof kind_ranges / sizeof kind_ranges[0] ==
              static_cast<unsigned>(PointKind::count));

const ValueRange &range_of(PointKind kind)
{
    return kind_ranges[static_cast<int>(kind)];
}

} // namespace

// An exact, case-sensitive strcmp match; a null or unknown name gives nullptr. The pointer refers
// to the static table, so it stays valid for the whole program.
const IecType *find_iec_type(const char *name)
{
    if (!name)
        return nullptr;
    for (const IecType &type : iec_types)
        if (std::strcmp(type.name, name) == 0)
            return &type;
    return nullptr;
}

int status_text_count(PointKind kind)
{
    return range_of(kind).status_texts;
}

bool value_fits(PointKind kind, int value)
{
    // Both bounds are inclusive: with a row {4, 0, 3}, the value 3 fits and 4 does not.
    return value >= range_of(kind).min && value <= range_of(kind).max;
}
