/*
 * Packs a binary counter reading into five octets. Octets 0 to 3 hold a signed 32-bit value
 * little-endian, and octet 4 holds a five-bit sequence number with carry, adjusted and invalid
 * flags in bits 5 to 7. Every getter and setter works directly on encodedValue.
 */
#include <telvane/cs101_bcr.h>
#include <telvane/lib_memory.h>

enum { BCR_SIZE = 5, SEQ_MASK = 0x1F, CARRY = 0x20, ADJUSTED = 0x40, INVALID = 0x80 };

/* Only octet 4 carries flags. */
static void setFlag(BinaryCounterReading self, uint8_t bit, bool value)
{
    if (value)
        self->encodedValue[4] |= bit;
    else
        self->encodedValue[4] &= (uint8_t)~bit;
}

/* With NULL, allocates BCR_SIZE uninitialised octets. The five setters that follow write all 32
   value bits and, between them, all eight bits of octet 4, so no stale octet survives. Returns
   NULL only when allocation fails. */
BinaryCounterReading BinaryCounterReading_create(BinaryCounterReading self, int32_t value,
                                                 int seqNumber, bool hasCarry, bool isAdjusted,
                                                 bool isInvalid)
{
    if (self == NULL) {
        self = (BinaryCounterReading)Memory_malloc(BCR_SIZE);
        if (self == NULL)
            return NULL;
    }
    BinaryCounterReading_setValue(self, value);
    BinaryCounterReading_setSequenceNumber(self, seqNumber);
    BinaryCounterReading_setCarry(self, hasCarry);
    BinaryCounterReading_setAdjusted(self, isAdjusted);
    BinaryCounterReading_setInvalid(self, isInvalid);
    return self;
}

void BinaryCounterReading_destroy(BinaryCounterReading self)
{
    Memory_free(self);
}

int32_t BinaryCounterReading_getValue(BinaryCounterReading self)
{
    const uint8_t *v = self->encodedValue;
    uint32_t raw =
        (uint32_t)v[0] | ((uint32_t)v[1] << 8) | ((uint32_t)v[2] << 16) | ((uint32_t)v[3] << 24);

    /* two's complement without implementation-defined conversion */
    if (raw <= 0x7FFFFFFFu)
        return (int32_t)raw;
    /* A raw value above 0x7FFFFFFF is moved into range before the conversion: 0xFFFFFFFF gives
       0x7FFFFFFF - 0x7FFFFFFF - 1 = -1. */
    return (int32_t)(raw - 0x80000000u) - 0x7FFFFFFF - 1;
}

void BinaryCounterReading_setValue(BinaryCounterReading self, int32_t value)
{
    /* Conversion to unsigned is defined modulo 2^32, so -1 is stored as four 0xFF octets. */
    uint32_t raw = (uint32_t)value;

    self->encodedValue[0] = (uint8_t)(raw & 0xFF);
    self->encodedValue[1] = (uint8_t)((raw >> 8) & 0xFF);
    self->encodedValue[2] = (uint8_t)((raw >> 16) & 0xFF);
    self->encodedValue[3] = (uint8_t)((raw >> 24) & 0xFF);
}

int BinaryCounterReading_getSequenceNumber(BinaryCounterReading self)
{
    return self->encodedValue[4] & SEQ_MASK;
}

void BinaryCounterReading_setSequenceNumber(BinaryCounterReading self, int value)
{
    /* Keeps the flag bits 5 to 7 and uses only the low five bits of value, so 33 is stored as 1. */
    self->encodedValue[4] = (uint8_t)((self->encodedValue[4] & ~SEQ_MASK) | (value & SEQ_MASK));
}

bool BinaryCounterReading_hasCarry(BinaryCounterReading self)
{
    return (self->encodedValue[4] & CARRY) != 0;
}

void BinaryCounterReading_setCarry(BinaryCounterReading self, bool value)
{
    setFlag(self, CARRY, value);
}

bool BinaryCounterReading_isAdjusted(BinaryCounterReading self)
{
    return (self->encodedValue[4] & ADJUSTED) != 0;
}

void BinaryCounterReading_setAdjusted(BinaryCounterReading self, bool value)
{
    setFlag(self, ADJUSTED, value);
}

bool BinaryCounterReading_isInvalid(BinaryCounterReading self)
{
    return (self->encodedValue[4] & INVALID) != 0;
}

void BinaryCounterReading_setInvalid(BinaryCounterReading self, bool value)
{
    setFlag(self, INVALID, value);
}
