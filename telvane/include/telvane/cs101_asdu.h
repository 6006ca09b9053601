/* CS101_ASDU: a minimal ASDU component that holds prepared octets and
 * encodes by appending them to the frame it is given. It is a separate
 * library (telvane_asdu) that the ASDU queue calls. */
#ifndef TELVANE_CS101_ASDU_H
#define TELVANE_CS101_ASDU_H

#include <stdbool.h>
#include <stdint.h>

#include "frame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sCS101_ASDU *CS101_ASDU;

/* Copies size octets (size >= 0). Null when size is negative or out of memory. */
CS101_ASDU CS101_ASDU_create(const uint8_t *octets, int size);
void CS101_ASDU_destroy(CS101_ASDU self);

int CS101_ASDU_getSize(CS101_ASDU self);
const uint8_t *CS101_ASDU_getOctets(CS101_ASDU self);

/* Appends the octets to frame through Frame_appendBytes. Returns true. */
bool CS101_ASDU_encode(CS101_ASDU self, Frame frame);

#ifdef __cplusplus
}
#endif

#endif
