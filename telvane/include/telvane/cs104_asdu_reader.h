/* Reading ASDUs of the monitor direction with the address sizes of
 * IEC 60870-5-104: cause of transmission 2 octets (with the originator
 * address), common address 2, information object address 3 (clause 9).
 * Also the two commands a controlling station sends here: general
 * interrogation and clock synchronisation, and their confirmations.
 *
 * Error contract: CS104_ASDUView_parse says by its result whether the ASDU
 * can be read; getObject returns false for an index out of range. Nothing
 * allocates; a view points into the caller's octets, which must stay
 * unchanged while it is used. */
#ifndef TELVANE_CS104_ASDU_READER_H
#define TELVANE_CS104_ASDU_READER_H

#include <stdbool.h>
#include <stdint.h>

#include "cpXXtime2a.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type identifications this module reads (IEC 60870-5-101 clause 7.2.1). */
typedef enum {
    M_SP_NA_1 = 1,
    M_DP_NA_1 = 3,
    M_ST_NA_1 = 5,
    M_BO_NA_1 = 7,
    M_ME_NA_1 = 9,
    M_ME_NB_1 = 11,
    M_ME_NC_1 = 13,
    M_IT_NA_1 = 15,
    M_PS_NA_1 = 20,
    M_ME_ND_1 = 21,
    M_SP_TB_1 = 30,
    M_DP_TB_1 = 31,
    M_ST_TB_1 = 32,
    M_BO_TB_1 = 33,
    M_ME_TD_1 = 34,
    M_ME_TE_1 = 35,
    M_ME_TF_1 = 36,
    M_IT_TB_1 = 37,
    M_EP_TD_1 = 38,
    M_EP_TE_1 = 39,
    M_EP_TF_1 = 40,
    M_EI_NA_1 = 70,
    C_IC_NA_1 = 100,
    C_CS_NA_1 = 103,
} CS104_TypeId;

/* Causes of transmission used by this module's callers. */
enum {
    CS104_COT_SPONTANEOUS = 3,
    CS104_COT_ACTIVATION = 6,
    CS104_COT_ACTIVATION_CON = 7,
    CS104_COT_ACTIVATION_TERMINATION = 10,
    CS104_COT_INTERROGATED_BY_STATION = 20,
};

enum {
    CS104_ASDU_HEADER_SIZE = 6, /* type, VSQ, 2 cause, 2 common address */
    CS104_IOA_SIZE = 3,
    CS104_MAX_IOA = 0xFFFFFF,
    CS104_QOI_STATION = 20, /* general interrogation */
    CS104_BROADCAST_ADDRESS = 0xFFFF,
};

/* How an information object's value reads. */
typedef enum {
    CS104_VALUE_NONE,       /* the type carries no value this module reads */
    CS104_VALUE_INTEGER,    /* `value` */
    CS104_VALUE_NORMALIZED, /* `value` is the 16-bit integer; the fraction is value / 32768 */
    CS104_VALUE_FLOAT,      /* `floatValue` */
} CS104_ValueKind;

/* Quality bits as they lie in the quality octet (QDS, QDP, or the flags of
 * SIQ, DIQ, SEP and the counter reading's last octet). */
enum {
    CS104_QUALITY_OVERFLOW = 0x01,             /* QDS only */
    CS104_QUALITY_ELAPSED_TIME_INVALID = 0x08, /* SEP and QDP only */
    CS104_QUALITY_CARRY = 0x20,                /* counter reading only */
    CS104_QUALITY_ADJUSTED = 0x40,             /* counter reading only */
    CS104_QUALITY_BLOCKED = 0x10,
    CS104_QUALITY_SUBSTITUTED = 0x20,
    CS104_QUALITY_NOT_TOPICAL = 0x40,
    CS104_QUALITY_INVALID = 0x80,
};

/* Which quality bits a type carries. */
typedef enum {
    CS104_QUALITY_NONE,       /* no quality octet */
    CS104_QUALITY_POINT,      /* SIQ / DIQ: blocked, substituted, not topical, invalid */
    CS104_QUALITY_QDS,        /* the point's four and overflow */
    CS104_QUALITY_COUNTER,    /* carry, adjusted, invalid */
    CS104_QUALITY_PROTECTION, /* SEP / QDP: the point's four and elapsed time invalid */
} CS104_QualityKind;

/* The flags of a packed start event (SPE, M_EP_TE_1), as they lie in
 * `value`. */
enum {
    CS104_START_GENERAL = 0x01,
    CS104_START_L1 = 0x02,
    CS104_START_L2 = 0x04,
    CS104_START_L3 = 0x08,
    CS104_START_EARTH_CURRENT = 0x10,
    CS104_START_REVERSE = 0x20,
};

/* The flags of packed output circuit information (OCI, M_EP_TF_1), as they
 * lie in `value`. */
enum {
    CS104_OUTPUT_GENERAL = 0x01,
    CS104_OUTPUT_L1 = 0x02,
    CS104_OUTPUT_L2 = 0x04,
    CS104_OUTPUT_L3 = 0x08,
};

/* One information object, read out of an ASDU. What `value` holds for the
 * packed and protection types: M_PS_NA_1 the 16 status bits (ST), bit 0
 * the first point; M_EP_TD_1 the event state (ES, 0 to 3, as a double
 * point); M_EP_TE_1 the CS104_START_* flags; M_EP_TF_1 the CS104_OUTPUT_*
 * flags. */
typedef struct {
    int address; /* 0 to 16777215 */
    CS104_ValueKind valueKind;
    int64_t value;
    float floatValue;
    CS104_QualityKind qualityKind;
    uint8_t quality;      /* the CS104_QUALITY_* bits the kind carries; 0 for none */
    bool transient;       /* step positions: the transient bit */
    int sequenceNumber;   /* counter readings: 0 to 31 */
    bool parameterChange; /* end of initialisation: after a change of parameters */
    int qualifier;        /* interrogation: the QOI */
    int changeDetection;  /* M_PS_NA_1: the 16 change bits (CD), bit 0 the first point */
    /* The protection types' CP16Time2a: elapsed time (M_EP_TD_1), relay
     * duration (M_EP_TE_1) or relay operating time (M_EP_TF_1). */
    bool hasElapsedTime;
    struct sCP16Time2a elapsedTime;
    bool hasTime;
    struct sCP56Time2a time; /* with hasTime: the CP56Time2a as sent */
} CS104_InformationObject;

/* The header of one ASDU and where its objects lie. */
typedef struct {
    int typeId;        /* 1 to 255 */
    bool sequence;     /* SQ: one address, then the elements */
    int count;         /* number of information objects, 1 to 127 */
    int cause;         /* 0 to 63 */
    bool negative;     /* P/N */
    bool test;         /* T */
    int originator;    /* 0 to 255 */
    int commonAddress; /* 0 to 65535 */
    const uint8_t *octets;
    int size;
    const void *type; /* how the objects are laid out; null for an unknown type */
} CS104_ASDUView;

typedef enum {
    CS104_ASDU_OK,
    CS104_ASDU_UNKNOWN_TYPE, /* header read; the objects cannot be */
    CS104_ASDU_MALFORMED,    /* too short, no objects, or a size that does not match the objects */
} CS104_ASDUResult;

/* Reads the header of `size` octets at `asdu` and checks that the objects
 * fill the rest exactly. The header fields are set for UNKNOWN_TYPE too
 * (and for MALFORMED once the six header octets are there). */
CS104_ASDUResult CS104_ASDUView_parse(CS104_ASDUView *self, const uint8_t *asdu, int size);

/* Reads object `index` (0 to count - 1) of a view that parsed OK. */
bool CS104_ASDUView_getObject(const CS104_ASDUView *self, int index,
                              CS104_InformationObject *object);

/* "M_SP_NA_1" etc. for the types above; null for any other number. */
const char *CS104_TypeId_getName(int typeId);

/* "SPONTANEOUS", "INTERROGATED_BY_STATION" etc.; null for a number that has
 * no name (0, 14 to 19, 42, 43, 48 to 63). */
const char *CS104_Cause_getName(int cause);

/* Writes a general interrogation (C_IC_NA_1, information object address 0)
 * with the cause `cause` into `buffer` (at least 10 octets). Returns 10. */
int CS104_ASDU_writeInterrogation(uint8_t *buffer, int cause, int originator, int commonAddress,
                                  int qualifier);

/* Writes a clock synchronisation command (C_CS_NA_1, cause ACTIVATION,
 * information object address 0) carrying `time` into `buffer` (at least 16
 * octets). Returns 16. */
int CS104_ASDU_writeClockSync(uint8_t *buffer, int originator, int commonAddress,
                              const struct sCP56Time2a *time);

#ifdef __cplusplus
}
#endif

#endif
