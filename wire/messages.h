// messages.h: the message types of the conversation between vorn and a plug-in, and the
// signature of each. The codec reads and writes every message through this one table;
// records.h gives each message its record.
//
// Signature letters:
//   i int32   u uint32   l uint64   d double (IEEE, little-endian bits)
//   s string  (uint32 length, then that many bytes; no terminator, no NUL inside)
//   b bytes   (uint32 length, then that many bytes)
//   h a file descriptor, carried by SCM_RIGHTS, not in the payload
//   [ ... ]   uint32 count, then count repetitions of the letters inside
#pragma once

#include <cstdint>

namespace wire {

enum Direction : uint8_t { TO_PLUG_IN = 1, TO_HOST = 2, IN_CACHE = 4 };

enum MsgType : uint32_t {
  // both ways, first: the host's protocol version, answered with the plug-in's. Its number
  // and signature never change, so that any two versions can tell each other theirs.
  MSG_HELLO = 8,
  // host -> plug-in
  MSG_CONFIG = 1,       // tile width, gamma, install-cmap, cube r g b grey, has style file, path
  MSG_QUERY = 2,        // run query_proc and send the registrations
  MSG_RUN = 3,          // procedure name, arguments
  MSG_DATA = 4,         // reply to GET_DATA: present, bytes
  MSG_DRAWABLE = 5,     // reply to GET_DRAWABLE: description, pixels fd (ro), shadow fd (rw)
  MSG_NO_DRAWABLE = 6,  // reply to GET_DRAWABLE: no drawable with that id
  MSG_ACK = 7,          // reply to MERGE_SHADOW
  // plug-in -> host
  MSG_INSTALL = 32,  // one procedure's registration
  MSG_QUERY_DONE = 33,
  MSG_GET_DATA = 34,         // key
  MSG_SET_DATA = 35,         // key, bytes
  MSG_GET_DRAWABLE = 36,     // id
  MSG_PROGRESS_INIT = 37,    // label
  MSG_PROGRESS_UPDATE = 38,  // fraction
  MSG_MERGE_SHADOW = 39,     // id, undo
  MSG_UPDATE = 40,           // id, x, y, width, height
  MSG_RUN_DONE = 41,         // return values
  // the host's registration cache file only
  MSG_CACHE_ENTRY = 64,    // plug-in path, size, mtime in ns; its INSTALL messages follow
  MSG_CACHE_FAILURE = 65,  // plug-in path, size, mtime in ns, why its query failed
};

struct MessageDef {
  uint32_t type;
  uint8_t directions;
  const char *name;
  const char *signature;
};

// The definition of a type, or null for a type that does not exist.
const MessageDef *find_message_def(uint32_t type);

// Fixed limits shared by both sides.
inline constexpr uint64_t kHeaderSize = 8;                    // uint32 type, uint32 payload length
inline constexpr uint64_t kMaxPayload = 4u << 20;             // 4 MiB
inline constexpr int kMaxFds = 2;                             // no signature carries more
inline constexpr uint64_t kMaxKeyLength = 80;                 // escaped, it still fits a file name
inline constexpr uint64_t kMaxDataSize = kMaxPayload - 1024;  // room for the key

}  // namespace wire
