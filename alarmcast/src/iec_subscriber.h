// IEC data subscriber: the thread that receives IEC monitoring data from the
// ZeroMQ publisher and hands spontaneous information objects to the rule
// matching.
#pragma once

#include <cstddef>

// Size of the buffer one frame is received into; a frame's text holds at
// most kFrameBufferSize - 1 bytes.
constexpr std::size_t kFrameBufferSize = 102400;

// Thread start function: connects, then receives and handles messages for
// ever. Never returns.
void *iec_subscriber_run(void *unused);

// Receives one frame into `buffer` (kFrameBufferSize bytes) and returns a new
// text of it, cut at its first zero byte or after kFrameBufferSize - 1 bytes;
// null when the receive failed (errno tells why). The caller frees the text.
char *receive_text(void *socket, char *buffer);

// Handles one received message: prints "\n[topic]  payload\n" and, when the
// payload's cause of transmission is "SPONTANEOUS", matches each element of
// its "ioas" array in order. Malformed payloads are printed and dropped.
// Null frames print as empty texts.
void handle_iec_message(const char *topic, const char *payload);
