// IEC data subscriber: the thread that receives IEC monitoring data from the
// ZeroMQ publisher and hands spontaneous information objects to the rule
// matching.
#pragma once

#include "iec_point_sink.h"

#include <cstddef>

// Size of the buffer one frame is received into; a frame's text holds at
// most kFrameBufferSize - 1 bytes.
constexpr std::size_t kFrameBufferSize = 102400;

// What the thread needs; made in main and alive as long as the process.
class SilenceWatchdog;

struct IecSubscriberSetup {
    const char *endpoint; // the publisher, "tcp://127.0.0.1:5563" in service
    IecPointSink *sink;   // the rule matching
    // Told of every message received, when the silence watchdog is on.
    SilenceWatchdog *watchdog = nullptr;
};

// Thread start function; `setup` is an IecSubscriberSetup. Connects, then
// receives and handles messages for ever. Never returns.
void *iec_subscriber_run(void *setup);

// Receives one frame into `buffer` (kFrameBufferSize bytes) and returns a new
// text of it, cut at its first zero byte or after kFrameBufferSize - 1 bytes;
// null when the receive failed (errno tells why). The caller frees the text.
char *receive_text(void *socket, char *buffer);

// Handles one received message: prints "\n[topic]  payload\n" and, when the
// payload's cause of transmission is "SPONTANEOUS", hands each element of its
// "ioas" array in order to `sink`. Malformed payloads are printed and
// dropped. Null frames print as empty texts.
void handle_iec_message(const char *topic, const char *payload, IecPointSink &sink);
