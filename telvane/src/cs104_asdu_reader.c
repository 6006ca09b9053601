/*
 * Reads CS104 ASDUs in place, driven by a table keyed on type identification, and writes two
 * single-object command ASDUs. CS104_ASDUView_parse decodes the header, looks the type up in
 * typeLayouts and checks the size against the count and the element sizes. It sets the view's type
 * only when every check passes, and CS104_ASDUView_getObject needs that type before it decodes one
 * object by index through readElements. The view keeps a pointer to the caller's octets, which
 * must therefore outlive it.
 */
#include <string.h>

#include <telvane/cs104_asdu_reader.h>

enum {
    TIME_TAG_SIZE = 7,
    ELAPSED_TIME_SIZE = 2,
    MAX_OBJECT_COUNT = 127,
};

/* The information elements of an object, behind its address. */
typedef enum {
    ELEMENT_SIQ,          /* single point with quality */
    ELEMENT_DIQ,          /* double point with quality */
    ELEMENT_VTI_QDS,      /* step position, QDS */
    ELEMENT_BSI_QDS,      /* 32 bits, QDS */
    ELEMENT_NVA_QDS,      /* normalized value, QDS */
    ELEMENT_SVA_QDS,      /* scaled value, QDS */
    ELEMENT_FLOAT_QDS,    /* short floating point, QDS */
    ELEMENT_BCR,          /* binary counter reading */
    ELEMENT_NVA,          /* normalized value without quality */
    ELEMENT_SCD_QDS,      /* packed single points with change detection, QDS */
    ELEMENT_SEP_CP16,     /* single protection event, elapsed time */
    ELEMENT_SPE_QDP_CP16, /* packed start events, QDP, relay duration */
    ELEMENT_OCI_QDP_CP16, /* packed output circuit information, QDP, operating time */
    ELEMENT_COI,          /* cause of initialisation */
    ELEMENT_QOI,          /* qualifier of interrogation */
    ELEMENT_NONE,         /* only the time tag (clock synchronisation) */
} Element;

/* One row per supported type: the element kind fixes the octets after the object address, and
   hasTime adds a seven-octet CP56Time2a after them. */
typedef struct {
    int typeId;
    const char *name;
    Element element;
    bool hasTime;
} TypeLayout;

/* A type not listed here makes parse return CS104_ASDU_UNKNOWN_TYPE. */
static const TypeLayout typeLayouts[] = {
    {M_SP_NA_1, "M_SP_NA_1", ELEMENT_SIQ, false},
    {M_DP_NA_1, "M_DP_NA_1", ELEMENT_DIQ, false},
    {M_ST_NA_1, "M_ST_NA_1", ELEMENT_VTI_QDS, false},
    {M_BO_NA_1, "M_BO_NA_1", ELEMENT_BSI_QDS, false},
    {M_ME_NA_1, "M_ME_NA_1", ELEMENT_NVA_QDS, false},
    {M_ME_NB_1, "M_ME_NB_1", ELEMENT_SVA_QDS, false},
    {M_ME_NC_1, "M_ME_NC_1", ELEMENT_FLOAT_QDS, false},
    {M_IT_NA_1, "M_IT_NA_1", ELEMENT_BCR, false},
    {M_PS_NA_1, "M_PS_NA_1", ELEMENT_SCD_QDS, false},
    {M_ME_ND_1, "M_ME_ND_1", ELEMENT_NVA, false},
    {M_SP_TB_1, "M_SP_TB_1", ELEMENT_SIQ, true},
    {M_DP_TB_1, "M_DP_TB_1", ELEMENT_DIQ, true},
    {M_ST_TB_1, "M_ST_TB_1", ELEMENT_VTI_QDS, true},
    {M_BO_TB_1, "M_BO_TB_1", ELEMENT_BSI_QDS, true},
    {M_ME_TD_1, "M_ME_TD_1", ELEMENT_NVA_QDS, true},
    {M_ME_TE_1, "M_ME_TE_1", ELEMENT_SVA_QDS, true},
    {M_ME_TF_1, "M_ME_TF_1", ELEMENT_FLOAT_QDS, true},
    {M_IT_TB_1, "M_IT_TB_1", ELEMENT_BCR, true},
    {M_EP_TD_1, "M_EP_TD_1", ELEMENT_SEP_CP16, true},
    {M_EP_TE_1, "M_EP_TE_1", ELEMENT_SPE_QDP_CP16, true},
    {M_EP_TF_1, "M_EP_TF_1", ELEMENT_OCI_QDP_CP16, true},
    {M_EI_NA_1, "M_EI_NA_1", ELEMENT_COI, false},
    {C_IC_NA_1, "C_IC_NA_1", ELEMENT_QOI, false},
    {C_CS_NA_1, "C_CS_NA_1", ELEMENT_NONE, true},
};

/* Octets of each element kind, in Element order. */
static const int elementSizes[] = {1, 1, 2, 5, 3, 3, 5, 5, 2, 5, 3, 4, 4, 1, 1, 0};
/* Adding an Element without also adding its size fails to compile. */
_Static_assert(sizeof(elementSizes) / sizeof(elementSizes[0]) == ELEMENT_NONE + 1,
               "one size per element kind");

/* Names of the causes of transmission, by number. */
static const char *const causeNames[64] = {
    [1] = "PERIODIC",
    [2] = "BACKGROUND_SCAN",
    [3] = "SPONTANEOUS",
    [4] = "INITIALIZED",
    [5] = "REQUEST",
    [6] = "ACTIVATION",
    [7] = "ACTIVATION_CON",
    [8] = "DEACTIVATION",
    [9] = "DEACTIVATION_CON",
    [10] = "ACTIVATION_TERMINATION",
    [11] = "RETURN_INFO_REMOTE",
    [12] = "RETURN_INFO_LOCAL",
    [13] = "FILE_TRANSFER",
    [20] = "INTERROGATED_BY_STATION",
    [21] = "INTERROGATED_BY_GROUP_1",
    [22] = "INTERROGATED_BY_GROUP_2",
    [23] = "INTERROGATED_BY_GROUP_3",
    [24] = "INTERROGATED_BY_GROUP_4",
    [25] = "INTERROGATED_BY_GROUP_5",
    [26] = "INTERROGATED_BY_GROUP_6",
    [27] = "INTERROGATED_BY_GROUP_7",
    [28] = "INTERROGATED_BY_GROUP_8",
    [29] = "INTERROGATED_BY_GROUP_9",
    [30] = "INTERROGATED_BY_GROUP_10",
    [31] = "INTERROGATED_BY_GROUP_11",
    [32] = "INTERROGATED_BY_GROUP_12",
    [33] = "INTERROGATED_BY_GROUP_13",
    [34] = "INTERROGATED_BY_GROUP_14",
    [35] = "INTERROGATED_BY_GROUP_15",
    [36] = "INTERROGATED_BY_GROUP_16",
    [37] = "REQUESTED_BY_GENERAL_COUNTER",
    [38] = "REQUESTED_BY_GROUP_1_COUNTER",
    [39] = "REQUESTED_BY_GROUP_2_COUNTER",
    [40] = "REQUESTED_BY_GROUP_3_COUNTER",
    [41] = "REQUESTED_BY_GROUP_4_COUNTER",
    [44] = "UNKNOWN_TYPE_ID",
    [45] = "UNKNOWN_CAUSE",
    [46] = "UNKNOWN_COMMON_ADDRESS",
    [47] = "UNKNOWN_INFORMATION_OBJECT_ADDRESS",
};

static const TypeLayout *findLayout(int typeId)
{
    size_t i;

    /* Linear search in which the first matching row wins. */
    for (i = 0; i < sizeof(typeLayouts) / sizeof(typeLayouts[0]); i++)
        if (typeLayouts[i].typeId == typeId)
            return &typeLayouts[i];
    return NULL;
}

const char *CS104_TypeId_getName(int typeId)
{
    const TypeLayout *layout = findLayout(typeId);

    return layout != NULL ? layout->name : NULL;
}

const char *CS104_Cause_getName(int cause)
{
    /* Numbers 0 to 63 index the table; gaps such as 0 or 14 to 19 return NULL, like numbers out of
       range. */
    if (cause < 0 || cause >= 64)
        return NULL;
    return causeNames[cause];
}

static int elementSize(const TypeLayout *layout)
{
    /* Octets of one object after its address; for M_SP_TB_1 that is 1 + 7 = 8. */
    return elementSizes[layout->element] + (layout->hasTime ? TIME_TAG_SIZE : 0);
}

/* The 24-bit object address, little-endian. */
static int readAddress(const uint8_t *octets)
{
    return octets[0] | (octets[1] << 8) | (octets[2] << 16);
}

CS104_ASDUResult CS104_ASDUView_parse(CS104_ASDUView *self, const uint8_t *asdu, int size)
{
    const TypeLayout *layout;
    int objectsSize, expected;

    /* Clearing leaves type NULL, so getObject refuses any view that fails a check below. */
    memset(self, 0, sizeof(*self));
    if (size < CS104_ASDU_HEADER_SIZE)
        return CS104_ASDU_MALFORMED;
    self->typeId = asdu[0];
    /* Bit 7 of the second octet means one address for consecutive objects, and the low seven bits
       are the count. */
    self->sequence = (asdu[1] & 0x80) != 0;
    self->count = asdu[1] & 0x7F;
    /* Six-bit cause, with bit 6 for a negative confirm and bit 7 for test. */
    self->cause = asdu[2] & 0x3F;
    self->negative = (asdu[2] & 0x40) != 0;
    self->test = (asdu[2] & 0x80) != 0;
    self->originator = asdu[3];
    self->commonAddress = asdu[4] | (asdu[5] << 8);
    self->octets = asdu;
    self->size = size;
    layout = findLayout(self->typeId);
    /* The header fields stay filled for an unknown type, so a caller can still report the type and
       the cause. */
    if (layout == NULL)
        return CS104_ASDU_UNKNOWN_TYPE;
    if (self->count == 0)
        return CS104_ASDU_MALFORMED;
    objectsSize = size - CS104_ASDU_HEADER_SIZE;
    /* With sequence set, one address precedes all elements; otherwise each object has its own. For
       M_SP_TB_1 with count 3 that is CS104_IOA_SIZE + 24 octets against 3 * (CS104_IOA_SIZE + 8). */
    if (self->sequence)
        expected = CS104_IOA_SIZE + self->count * elementSize(layout);
    else
        expected = self->count * (CS104_IOA_SIZE + elementSize(layout));
    /* The size must match exactly, so trailing octets make the ASDU malformed instead of being
       ignored. */
    if (objectsSize != expected)
        return CS104_ASDU_MALFORMED;
    /* The addresses of a sequence must stay within the 24 bits. */
    if (self->sequence &&
        readAddress(asdu + CS104_ASDU_HEADER_SIZE) + self->count - 1 > CS104_MAX_IOA)
        return CS104_ASDU_MALFORMED;
    /* Kept as an opaque pointer to the layout row, which getObject casts back. */
    self->type = layout;
    return CS104_ASDU_OK;
}

static int16_t readInt16(const uint8_t *octets)
{
    /* Signed 16-bit little-endian, so 0xFF 0xFF gives -1. */
    return (int16_t)(uint16_t)(octets[0] | (octets[1] << 8));
}

static uint32_t readUInt32(const uint8_t *octets)
{
    return (uint32_t)octets[0] | ((uint32_t)octets[1] << 8) | ((uint32_t)octets[2] << 16) |
           ((uint32_t)octets[3] << 24);
}

/* Masks of the quality bits each element kind defines; value bits that share an octet with them
   are removed separately. */
enum {
    POINT_QUALITY_BITS = CS104_QUALITY_BLOCKED | CS104_QUALITY_SUBSTITUTED |
                         CS104_QUALITY_NOT_TOPICAL | CS104_QUALITY_INVALID,
    QDS_BITS = POINT_QUALITY_BITS | CS104_QUALITY_OVERFLOW,
    COUNTER_BITS = CS104_QUALITY_CARRY | CS104_QUALITY_ADJUSTED | CS104_QUALITY_INVALID,
    PROTECTION_BITS = POINT_QUALITY_BITS | CS104_QUALITY_ELAPSED_TIME_INVALID,
    EVENT_STATE_BITS = 0x03,
    START_BITS = CS104_START_GENERAL | CS104_START_L1 | CS104_START_L2 | CS104_START_L3 |
                 CS104_START_EARTH_CURRENT | CS104_START_REVERSE,
    OUTPUT_BITS = CS104_OUTPUT_GENERAL | CS104_OUTPUT_L1 | CS104_OUTPUT_L2 | CS104_OUTPUT_L3,
};

static void setQualityDescriptor(CS104_InformationObject *object, uint8_t qds)
{
    object->qualityKind = CS104_QUALITY_QDS;
    object->quality = qds & QDS_BITS;
}

/* A protection type's flags or state in `flags`, its quality (SEP or QDP)
 * and its CP16Time2a at `elapsed`. */
static void setProtection(CS104_InformationObject *object, int flags, uint8_t quality,
                          const uint8_t *elapsed)
{
    object->valueKind = CS104_VALUE_INTEGER;
    object->value = flags;
    object->qualityKind = CS104_QUALITY_PROTECTION;
    object->quality = quality & PROTECTION_BITS;
    object->hasElapsedTime = true;
    /* The CP16Time2a octets are copied raw, for the caller to read through the CP16Time2a
       accessors. */
    memcpy(object->elapsedTime.encodedValue, elapsed, ELAPSED_TIME_SIZE);
}

/* Reads the elements at `e` into the object, by element kind. */
static void readElements(CS104_InformationObject *object, Element element, const uint8_t *e)
{
    int step;

    switch (element) {
    case ELEMENT_SIQ:
    case ELEMENT_DIQ:
        object->valueKind = CS104_VALUE_INTEGER;
        /* SIQ keeps one state bit and DIQ two; the quality bits share the same octet. */
        object->value = e[0] & (element == ELEMENT_SIQ ? 0x01 : 0x03);
        object->qualityKind = CS104_QUALITY_POINT;
        object->quality = e[0] & POINT_QUALITY_BITS;
        break;
    case ELEMENT_VTI_QDS:
        /* a 7-bit two's complement value */
        step = e[0] & 0x7F;
        object->valueKind = CS104_VALUE_INTEGER;
        /* 0x7F gives 127 - 128 = -1 and 0x40 gives -64; bit 7 is the transient flag. */
        object->value = (step & 0x40) ? step - 128 : step;
        object->transient = (e[0] & 0x80) != 0;
        setQualityDescriptor(object, e[1]);
        break;
    case ELEMENT_BSI_QDS:
        object->valueKind = CS104_VALUE_INTEGER;
        object->value = readUInt32(e);
        setQualityDescriptor(object, e[4]);
        break;
    case ELEMENT_NVA_QDS:
    case ELEMENT_SVA_QDS:
    case ELEMENT_NVA:
        /* A scaled value is a plain integer, while both normalized forms keep the raw 16-bit value
           marked as normalized. */
        object->valueKind =
            element == ELEMENT_SVA_QDS ? CS104_VALUE_INTEGER : CS104_VALUE_NORMALIZED;
        object->value = readInt16(e);
        /* M_ME_ND_1 has no quality octet, so qualityKind stays as getObject cleared it. */
        if (element != ELEMENT_NVA)
            setQualityDescriptor(object, e[2]);
        break;
    case ELEMENT_FLOAT_QDS: {
        uint32_t bits = readUInt32(e);

        object->valueKind = CS104_VALUE_FLOAT;
        /* memcpy reinterprets the assembled bits as the float without any pointer aliasing. */
        memcpy(&object->floatValue, &bits, sizeof(bits));
        setQualityDescriptor(object, e[4]);
        break;
    }
    case ELEMENT_BCR:
        object->valueKind = CS104_VALUE_INTEGER;
        /* Same layout as BinaryCounterReading: value in octets 0 to 3, sequence number and flags
           in octet 4. */
        object->value = (int32_t)readUInt32(e);
        object->sequenceNumber = e[4] & 0x1F;
        object->qualityKind = CS104_QUALITY_COUNTER;
        object->quality = e[4] & COUNTER_BITS;
        break;
    case ELEMENT_SCD_QDS:
        object->valueKind = CS104_VALUE_INTEGER;
        /* Sixteen status bits, then sixteen change-detection bits. */
        object->value = e[0] | (e[1] << 8);
        object->changeDetection = e[2] | (e[3] << 8);
        setQualityDescriptor(object, e[4]);
        break;
    case ELEMENT_SEP_CP16:
        /* SEP holds the event state and the quality bits in one octet */
        setProtection(object, e[0] & EVENT_STATE_BITS, e[0], e + 1);
        break;
    case ELEMENT_SPE_QDP_CP16:
        /* Start or output flags in the first octet, QDP in the second, and the elapsed time after
           them. */
        setProtection(object, e[0] & START_BITS, e[1], e + 2);
        break;
    case ELEMENT_OCI_QDP_CP16:
        setProtection(object, e[0] & OUTPUT_BITS, e[1], e + 2);
        break;
    case ELEMENT_COI:
        object->valueKind = CS104_VALUE_INTEGER;
        object->value = e[0] & 0x7F;
        /* The low seven bits are the cause of initialisation, and bit 7 is kept as
           parameterChange. */
        object->parameterChange = (e[0] & 0x80) != 0;
        break;
    case ELEMENT_QOI:
        /* The qualifier is kept whole in its own field, and value stays 0. */
        object->qualifier = e[0];
        break;
    case ELEMENT_NONE:
        break;
    }
}

bool CS104_ASDUView_getObject(const CS104_ASDUView *self, int index,
                              CS104_InformationObject *object)
{
    const TypeLayout *layout = (const TypeLayout *)self->type;
    const uint8_t *objects, *e;
    int size;

    /* A view that did not parse has no octets to point into. */
    if (layout == NULL || index < 0 || index >= self->count)
        return false;
    /* Objects start right after the header. */
    objects = self->octets + CS104_ASDU_HEADER_SIZE;
    /* Clearing first leaves at zero every field that this element kind does not use. */
    memset(object, 0, sizeof(*object));
    size = elementSize(layout);
    if (self->sequence) {
        /* In a sequence, object i has the first address plus i, which parse has already checked to
           stay within CS104_MAX_IOA. */
        object->address = readAddress(objects) + index;
        e = objects + CS104_IOA_SIZE + index * size;
    } else {
        /* Each object is its address followed by size octets, so index 2 of M_SP_TB_1 starts at 2
           * (CS104_IOA_SIZE + 8). */
        object->address = readAddress(objects + index * (CS104_IOA_SIZE + size));
        e = objects + index * (CS104_IOA_SIZE + size) + CS104_IOA_SIZE;
    }
    readElements(object, layout->element, e);
    if (layout->hasTime) {
        object->hasTime = true;
        /* The time tag follows the element octets, not the address. */
        memcpy(object->time.encodedValue, e + elementSizes[layout->element], TIME_TAG_SIZE);
    }
    return true;
}

/* Writes one object that is not a sequence, with the cause masked to six bits so that the negative
   and test bits are 0, followed by object address 0. Returns the offset at which the element goes. */
static int writeHeader(uint8_t *buffer, int typeId, int cause, int originator, int commonAddress)
{
    buffer[0] = (uint8_t)typeId;
    buffer[1] = 1; /* one object, not a sequence */
    buffer[2] = (uint8_t)(cause & 0x3F);
    buffer[3] = (uint8_t)originator;
    buffer[4] = (uint8_t)(commonAddress & 0xFF);
    buffer[5] = (uint8_t)((commonAddress >> 8) & 0xFF);
    /* information object address 0 */
    buffer[6] = 0;
    buffer[7] = 0;
    buffer[8] = 0;
    return CS104_ASDU_HEADER_SIZE + CS104_IOA_SIZE;
}

int CS104_ASDU_writeInterrogation(uint8_t *buffer, int cause, int originator, int commonAddress,
                                  int qualifier)
{
    int size = writeHeader(buffer, C_IC_NA_1, cause, originator, commonAddress);

    /* One qualifier octet, stored as given. */
    buffer[size] = (uint8_t)qualifier;
    return size + 1;
}

int CS104_ASDU_writeClockSync(uint8_t *buffer, int originator, int commonAddress,
                              const struct sCP56Time2a *time)
{
    /* The cause is always CS104_COT_ACTIVATION, and the caller's seven time octets are copied as
       they are. */
    int size = writeHeader(buffer, C_CS_NA_1, CS104_COT_ACTIVATION, originator, commonAddress);

    memcpy(buffer + size, time->encodedValue, TIME_TAG_SIZE);
    return size + TIME_TAG_SIZE;
}
