// A CS101_ASDU stand-in for the queue tests: each ASDU encodes by running a
// function of the test's choice on the frame it is given, so a test can play
// encoders that patch octets, keep state or write too much.
#pragma once

#include <functional>

#include <telvane/cs101_asdu.h>

struct sCS101_ASDU {
    std::function<void(Frame)> encode;
    int encodeCalls = 0;
};
