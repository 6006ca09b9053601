/* Binary counter reading of IEC 60870-5-101/-104 (IEC 60870-5-101 clause
 * 7.2.6.9): five octets in wire order, a little-endian signed 32-bit count,
 * then sequence number (bits 0-4), carry (5), adjusted (6) and invalid (7).
 * No alignment is required. */
#ifndef TELVANE_CS101_BCR_H
#define TELVANE_CS101_BCR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sBinaryCounterReading {
    uint8_t encodedValue[5];
};

typedef struct sBinaryCounterReading *BinaryCounterReading;

/* Writes every field into self, or (self null) into a new record that the
 * caller releases with BinaryCounterReading_destroy; null when out of memory. */
BinaryCounterReading BinaryCounterReading_create(BinaryCounterReading self, int32_t value,
                                                 int seqNumber, bool hasCarry, bool isAdjusted,
                                                 bool isInvalid);
void BinaryCounterReading_destroy(BinaryCounterReading self);

int32_t BinaryCounterReading_getValue(BinaryCounterReading self);
void BinaryCounterReading_setValue(BinaryCounterReading self, int32_t value);
int BinaryCounterReading_getSequenceNumber(BinaryCounterReading self);
void BinaryCounterReading_setSequenceNumber(BinaryCounterReading self, int value);
bool BinaryCounterReading_hasCarry(BinaryCounterReading self);
void BinaryCounterReading_setCarry(BinaryCounterReading self, bool value);
bool BinaryCounterReading_isAdjusted(BinaryCounterReading self);
void BinaryCounterReading_setAdjusted(BinaryCounterReading self, bool value);
bool BinaryCounterReading_isInvalid(BinaryCounterReading self);
void BinaryCounterReading_setInvalid(BinaryCounterReading self, bool value);

#ifdef __cplusplus
}
#endif

#endif
