// messages.h: the type numbers of the conversation between vorn and a plug-in, and the
// shape of a message table. Each message is its record in records.h (type number, who sends
// it, name, fields); record.h derives the signature from the fields, and kProtocol in
// records.h is the table the codec reads and writes every message through.
//
// Signature letters:
//   i int32   u uint32   l uint64   d double (IEEE, little-endian bits)
//   s string  (uint32 length, then that many bytes; no terminator, no NUL inside)
//   b bytes   (uint32 length, then that many bytes)
//   h a file descriptor, carried by SCM_RIGHTS, not in the payload
//   [ ... ]   uint32 count, then count repetitions of the letters inside
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace wire {

enum Direction : uint8_t { TO_PLUG_IN = 1, TO_HOST = 2 };

// The type numbers: part of the contract with plug-ins already built, so a number once given
// is never reused. records.h says what each message holds.
enum MsgType : uint32_t {
  // both ways, first: the host's protocol version, answered with the plug-in's. Its number
  // and signature never change, so that any two versions can tell each other theirs.
  MSG_HELLO = 8,
  // host -> plug-in
  MSG_CONFIG = 1,
  MSG_QUERY = 2,
  MSG_RUN = 3,
  MSG_DATA = 4,
  MSG_DRAWABLE = 5,
  MSG_NO_DRAWABLE = 6,
  MSG_ACK = 7,
  // plug-in -> host
  MSG_INSTALL = 32,
  MSG_QUERY_DONE = 33,
  MSG_GET_DATA = 34,
  MSG_SET_DATA = 35,
  MSG_GET_DRAWABLE = 36,
  MSG_PROGRESS_INIT = 37,
  MSG_PROGRESS_UPDATE = 38,
  MSG_MERGE_SHADOW = 39,
  MSG_UPDATE = 40,
  MSG_RUN_DONE = 41,
};

// What a record is besides its fields: its type number, the directions it travels in (none
// for a record that is only ever in a file) and its name in errors.
struct MessageId {
  uint32_t type;
  uint8_t directions;
  std::string_view name;
};

// One row of a message table: the record's id and the signature its fields spell.
struct MessageDef {
  uint32_t type;
  uint8_t directions;
  std::string_view name;
  std::string_view signature;
};

using MessageTable = std::span<const MessageDef>;

// The conversation's table: kProtocol, built from the records (both defined in records.cpp,
// where the table is, so that the codec below the records can default to it).
MessageTable protocol();

// The definition of a type in a table, or null for a type that is not in it.
const MessageDef *find_message_def(MessageTable table, uint32_t type);
// The same in the protocol.
const MessageDef *find_message_def(uint32_t type);

// Fixed limits shared by both sides.
inline constexpr uint64_t kHeaderSize = 8;                    // uint32 type, uint32 payload length
inline constexpr uint64_t kMaxPayload = 4u << 20;             // 4 MiB
inline constexpr int kMaxFds = 2;                             // no signature has more (well_formed)
inline constexpr uint64_t kMaxKeyLength = 80;                 // escaped, it still fits a file name
inline constexpr uint64_t kMaxDataSize = kMaxPayload - 1024;  // room for the key

// A table whose rows have distinct types and names, and signatures of at most kMaxFds
// descriptors with balanced brackets: what the codec relies on.
constexpr bool well_formed(MessageTable table) {
  for (size_t k = 0; k < table.size(); ++k) {
    int fds = 0, depth = 0;
    for (char c : table[k].signature) {
      if (c == 'h') ++fds;
      if (c == '[') ++depth;
      if (c == ']' && --depth < 0) return false;
    }
    if (fds > kMaxFds || depth != 0) return false;
    for (size_t j = 0; j < k; ++j) {
      if (table[j].type == table[k].type || table[j].name == table[k].name) return false;
    }
  }
  return true;
}

}  // namespace wire
