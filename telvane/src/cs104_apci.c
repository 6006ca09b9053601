/*
 * Frames and parses CS104 APCIs: a start octet, a length counting the octets after it, and four
 * control octets whose low bits select I, S or U format. CS104_APCI_parse checks one whole APDU
 * and fills a CS104_APCI whose asdu points into the caller's buffer. The write functions build
 * APDUs in a caller's buffer and return their size, or 0 when an argument is out of range.
 * CS104_APCIReader gathers a byte stream into whole APDUs one at a time, and an error stays until
 * it is initialized again.
 */
#include <string.h>

#include <telvane/cs104_apci.h>

enum {
    MIN_APDU_LENGTH = 4, /* control field only: S- and U-format */
    U_FUNCTION_BITS = 0xFC,
    READER_FAILED = -1, /* `filled` of a reader that met a non-APCI stream */
};

/* Keeps the six function bits: 0x07 leaves 0x04 and passes, while 0x0F leaves 0x0C with two bits
   set and fails. */
static bool isOneUFunction(int octet)
{
    int function = octet & U_FUNCTION_BITS;

    /* exactly one bit set */
    return function != 0 && (function & (function - 1)) == 0;
}

/* A 15-bit sequence number: bits 1 to 7 of the first octet are its low seven bits and the second
   octet supplies the rest, so {0x02, 0x01} gives 1 | 128 = 129. */
static int sequenceAt(const uint8_t *octets)
{
    return (octets[0] >> 1) | (octets[1] << 7);
}

/* Inverse of sequenceAt, with formatBits in bit 0: 129 becomes {0x02, 0x01}. The write functions
   pass only numbers that isSequence accepted. */
static void writeSequence(uint8_t *octets, int sequence, int formatBits)
{
    octets[0] = (uint8_t)(((sequence & 0x7F) << 1) | formatBits);
    octets[1] = (uint8_t)(sequence >> 7);
}

static bool isSequence(int sequence)
{
    return sequence >= 0 && sequence < CS104_SEQUENCE_MODULUS;
}

bool CS104_APCI_parse(CS104_APCI *self, const uint8_t *apdu, int size)
{
    const uint8_t *control = apdu + 2;

    /* The length octet must equal the count of octets after it, so a buffer holding more than one
       APDU is rejected. */
    if (size < CS104_APCI_SIZE || size > CS104_MAX_APDU_SIZE || apdu[0] != CS104_START_OCTET ||
        apdu[1] != size - 2)
        return false;
    /* Fields that the chosen format does not use stay zero. */
    memset(self, 0, sizeof(*self));
    if ((control[0] & 0x01) == 0) {
        /* An I-format APDU must carry at least one ASDU octet. */
        if (size == CS104_APCI_SIZE)
            return false;
        self->format = CS104_FORMAT_I;
        self->sendSequence = sequenceAt(control);
        self->receiveSequence = sequenceAt(control + 2);
        /* Points into apdu without copying, so it is valid only as long as the caller's buffer. */
        self->asdu = apdu + CS104_APCI_SIZE;
        self->asduSize = size - CS104_APCI_SIZE;
        return true;
    }
    if (size != CS104_APCI_SIZE)
        return false;
    /* Format bits 01 mark S-format; the rest of octets 2 and 3 is not checked. */
    if ((control[0] & 0x03) == 0x01) {
        self->format = CS104_FORMAT_S;
        self->receiveSequence = sequenceAt(control + 2);
        return true;
    }
    /* The remaining case has format bits 11, and exactly one function bit must be set. */
    if (!isOneUFunction(control[0]))
        return false;
    self->format = CS104_FORMAT_U;
    self->function = (CS104_UFunction)(control[0] & U_FUNCTION_BITS);
    return true;
}

static void writeHeader(uint8_t *buffer, int length)
{
    buffer[0] = CS104_START_OCTET;
    buffer[1] = (uint8_t)length;
}

int CS104_APCI_writeI(uint8_t *buffer, int sendSequence, int receiveSequence, const uint8_t *asdu,
                      int asduSize)
{
    if (!isSequence(sendSequence) || !isSequence(receiveSequence) || asduSize < 1 ||
        asduSize > CS104_MAX_ASDU_SIZE)
        return 0;
    writeHeader(buffer, MIN_APDU_LENGTH + asduSize);
    writeSequence(buffer + 2, sendSequence, 0);
    writeSequence(buffer + 4, receiveSequence, 0);
    /* memmove allows asdu to overlap the destination, for example when it already sits at buffer +
       CS104_APCI_SIZE. */
    memmove(buffer + CS104_APCI_SIZE, asdu, (size_t)asduSize);
    return CS104_APCI_SIZE + asduSize;
}

int CS104_APCI_writeS(uint8_t *buffer, int receiveSequence)
{
    if (!isSequence(receiveSequence))
        return 0;
    writeHeader(buffer, MIN_APDU_LENGTH);
    buffer[2] = 0x01;
    buffer[3] = 0;
    writeSequence(buffer + 4, receiveSequence, 0);
    return CS104_APCI_SIZE;
}

int CS104_APCI_writeU(uint8_t *buffer, CS104_UFunction function)
{
    if ((function & ~U_FUNCTION_BITS) != 0 || !isOneUFunction(function))
        return 0;
    writeHeader(buffer, MIN_APDU_LENGTH);
    /* ORing in 0x03 adds the U-format bits below the single function bit. */
    buffer[2] = (uint8_t)(function | 0x03);
    buffer[3] = 0;
    buffer[4] = 0;
    buffer[5] = 0;
    return CS104_APCI_SIZE;
}

const char *CS104_UFunction_getName(CS104_UFunction function)
{
    switch (function) {
    case CS104_U_STARTDT_ACT:
        return "STARTDT act";
    case CS104_U_STARTDT_CON:
        return "STARTDT con";
    case CS104_U_STOPDT_ACT:
        return "STOPDT act";
    case CS104_U_STOPDT_CON:
        return "STOPDT con";
    case CS104_U_TESTFR_ACT:
        return "TESTFR act";
    case CS104_U_TESTFR_CON:
        return "TESTFR con";
    }
    /* Any other value, including combinations of function bits, has no name. */
    return NULL;
}

void CS104_APCIReader_initialize(CS104_APCIReader *self)
{
    self->filled = 0;
    self->complete = false;
}

/* Octets the APDU still needs, from what has been taken so far. */
static int octetsWanted(const CS104_APCIReader *self)
{
    /* Until both header octets are in, only those are requested; after that the length octet
       decides. Length 4 with 2 octets filled wants 2 + 4 - 2 = 4. */
    if (self->filled < 2)
        return 2 - self->filled;
    return 2 + self->octets[1] - self->filled;
}

CS104_ReadResult CS104_APCIReader_feed(CS104_APCIReader *self, const uint8_t *data, int size,
                                       int *consumed)
{
    int taken = 0;

    *consumed = 0;
    /* A failed reader stays failed and consumes nothing until it is initialized again. */
    if (self->filled == READER_FAILED)
        return CS104_READ_ERROR;
    /* The APDU returned by the previous call is dropped here, so a caller must use it before
       feeding again. */
    if (self->complete) {
        self->complete = false;
        self->filled = 0;
    }
    while (taken < size) {
        int wanted = octetsWanted(self);
        /* Never takes octets beyond the current APDU, so those of the next one remain for the
           caller at data + *consumed. */
        int step = size - taken < wanted ? size - taken : wanted;

        memcpy(self->octets + self->filled, data + taken, (size_t)step);
        self->filled += step;
        taken += step;
        *consumed = taken;
        /* Checked after every step: the start octet as soon as it arrives, and the length once
           both header octets are in. Fed a start octet, a length of 4, four control octets and
           more data, the reader takes 2 and then 4 octets and returns CS104_READ_APDU with
           *consumed 6. */
        if (self->octets[0] != CS104_START_OCTET ||
            (self->filled >= 2 &&
             (self->octets[1] < MIN_APDU_LENGTH || self->octets[1] > CS104_MAX_APDU_LENGTH))) {
            self->filled = READER_FAILED;
            return CS104_READ_ERROR;
        }
        if (self->filled >= 2 && octetsWanted(self) == 0) {
            self->complete = true;
            return CS104_READ_APDU;
        }
    }
    return CS104_READ_MORE;
}

const uint8_t *CS104_APCIReader_getAPDU(const CS104_APCIReader *self)
{
    return self->complete ? self->octets : NULL;
}

int CS104_APCIReader_getAPDUSize(const CS104_APCIReader *self)
{
    /* The size includes the two header octets, so a length octet of 4 gives 6. */
    return self->complete ? self->filled : 0;
}
