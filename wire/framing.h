// framing.h: messages over a stream socket. A frame is the header (uint32 type, uint32
// payload length, little-endian) and the payload; descriptors ride with the header's first
// byte as SCM_RIGHTS.
#pragma once

#include <string>

#include "codec.h"

namespace wire {

enum class Recv { OK, END, ERROR, INTERRUPTED, TIMED_OUT };

// Sends one message and its descriptors. False with a reason (a peer gone included).
bool send_message(int sock, const Message &m, std::string &error);

// Receives one message meant for the given direction, validated against its signature.
// END: the peer closed the connection between messages. ERROR: a protocol error or a
// broken connection, with the reason. INTERRUPTED: interrupt_fd (when not -1) became
// readable while waiting. TIMED_OUT: timeout_ms (when not -1) passed with nothing to read.
Recv recv_message(int sock, Direction direction, Message &out, std::string &error,
                  int interrupt_fd = -1, int timeout_ms = -1);

}  // namespace wire
