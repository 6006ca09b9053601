/* The APCI of IEC 60870-5-104: cutting APDUs out of a TCP byte stream,
 * telling the three formats apart and writing the control fields.
 *
 * An APDU is the start octet 0x68, a length octet (the octets behind it:
 * four control-field octets and the ASDU, at most 253; IEC 60870-5-104
 * clause 5.1) and the ASDU of an I-format APDU. S- and U-format APDUs carry
 * no ASDU, so their length is exactly 4. Sequence numbers are 15 bits wide
 * and run modulo 32768 (clause 5.1).
 *
 * Error contract: parse and feed report a stream that is not APCI with false
 * or CS104_READ_ERROR; encoders return 0 for arguments they cannot encode.
 * Nothing allocates. */
#ifndef TELVANE_CS104_APCI_H
#define TELVANE_CS104_APCI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CS104_START_OCTET = 0x68,
    /* Start octet, length octet, four control-field octets. */
    CS104_APCI_SIZE = 6,
    /* Largest value of the length octet. */
    CS104_MAX_APDU_LENGTH = 253,
    /* Largest APDU: the two leading octets and 253. */
    CS104_MAX_APDU_SIZE = 255,
    /* Largest ASDU behind an I-format APCI. */
    CS104_MAX_ASDU_SIZE = CS104_MAX_APDU_SIZE - CS104_APCI_SIZE,
    CS104_SEQUENCE_MODULUS = 32768,
};

typedef enum {
    CS104_FORMAT_I = 0,
    CS104_FORMAT_S = 1,
    CS104_FORMAT_U = 3,
} CS104_Format;

/* The functions of a U-format APDU: the bits of its first control octet. */
typedef enum {
    CS104_U_STARTDT_ACT = 0x04,
    CS104_U_STARTDT_CON = 0x08,
    CS104_U_STOPDT_ACT = 0x10,
    CS104_U_STOPDT_CON = 0x20,
    CS104_U_TESTFR_ACT = 0x40,
    CS104_U_TESTFR_CON = 0x80,
} CS104_UFunction;

/* One parsed APDU. The ASDU points into the parsed octets. */
typedef struct {
    CS104_Format format;
    int sendSequence;         /* N(S): I-format only */
    int receiveSequence;      /* N(R): I- and S-format */
    CS104_UFunction function; /* U-format only */
    const uint8_t *asdu;      /* I-format only; null otherwise */
    int asduSize;             /* 1 to 249 for I-format, 0 otherwise */
} CS104_APCI;

/* Parses one whole APDU of `size` octets. False when it is not one: a wrong
 * start octet, a length octet that does not match `size` or lies outside 4
 * to 253, an I-format APDU without ASDU, an S- or U-format APDU with one,
 * or a U-format APDU whose control octet names no function or several. */
bool CS104_APCI_parse(CS104_APCI *self, const uint8_t *apdu, int size);

/* Writers of an APDU into `buffer`, which must hold CS104_MAX_APDU_SIZE
 * octets. They return the APDU's size; 0 (and nothing written) when an
 * argument is out of range: a sequence number outside 0 to 32767, an ASDU
 * size outside 1 to 249, or a value that is not one U function. */
int CS104_APCI_writeI(uint8_t *buffer, int sendSequence, int receiveSequence, const uint8_t *asdu,
                      int asduSize);
int CS104_APCI_writeS(uint8_t *buffer, int receiveSequence);
int CS104_APCI_writeU(uint8_t *buffer, CS104_UFunction function);

/* The U function's name ("STARTDT act", ...), or null for any other value. */
const char *CS104_UFunction_getName(CS104_UFunction function);

typedef enum {
    CS104_READ_MORE,  /* every octet taken; the APDU is not complete yet */
    CS104_READ_APDU,  /* an APDU is complete (getAPDU, getAPDUSize) */
    CS104_READ_ERROR, /* the stream is not APCI: close the connection */
} CS104_ReadResult;

/* Cuts APDUs out of a byte stream. Lives in caller storage; it holds at
 * most one APDU and copies every octet once. */
typedef struct {
    uint8_t octets[CS104_MAX_APDU_SIZE];
    int filled;
    bool complete;
} CS104_APCIReader;

void CS104_APCIReader_initialize(CS104_APCIReader *self);

/* Takes octets from `data` until an APDU is complete or `size` octets are
 * taken, and stores the number taken in *consumed. After CS104_READ_APDU the
 * APDU stays readable until the next feed; the octets not taken are fed
 * again. CS104_READ_ERROR for a start octet other than 0x68 or a length
 * octet outside 4 to 253; the reader then stays in error until it is
 * initialised again. */
CS104_ReadResult CS104_APCIReader_feed(CS104_APCIReader *self, const uint8_t *data, int size,
                                       int *consumed);

/* The complete APDU, start octet first, and its size; null and 0 while none
 * is complete. */
const uint8_t *CS104_APCIReader_getAPDU(const CS104_APCIReader *self);
int CS104_APCIReader_getAPDUSize(const CS104_APCIReader *self);

#ifdef __cplusplus
}
#endif

#endif
