/*
 * Counts the call, runs the scripted encoder on the frame, reports success.
 */
#include "scripted_asdu.h"

extern "C" bool CS101_ASDU_encode(CS101_ASDU self, Frame frame)
{
    self->encodeCalls++;
    self->encode(frame);
    return true;
}
