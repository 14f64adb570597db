// codec.h: messages as typed values, and the one table-driven loop that turns them into
// payload bytes and back. The table is the protocol (kProtocol in records.h) unless a caller
// gives its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "messages.h"

namespace wire {

// One decoded field. kind is the signature letter; '[' carries the count in u, and the
// elements follow it as further values.
struct Value {
  char kind = 0;
  uint64_t u = 0;  // i (as int32 bits), u, l, count; d as its bit pattern
  std::string s;   // s and b
};

struct Message {
  uint32_t type = 0;
  std::vector<Value> values;
  std::vector<UniqueFd> fds;  // in the order of the 'h' letters
};

// Building a message: append values in signature order.
void put_i32(Message &m, int32_t v);
void put_u32(Message &m, uint32_t v);
void put_u64(Message &m, uint64_t v);
void put_f64(Message &m, double v);
void put_str(Message &m, std::string_view v);
void put_bytes(Message &m, std::string_view v);
void put_count(Message &m, uint32_t n);
void put_fd(Message &m, int fd);  // the message takes ownership

// Reading a message: takes values in signature order, and checks the kind of each against
// what is asked for. A value of another kind, or none left, reads as zero (or empty) and
// keeps the first such mismatch in error; ok() says whether every read so far was right.
struct Reader {
  explicit Reader(Message &message) : m(message) {}
  Message &m;
  size_t next = 0;
  size_t next_fd = 0;
  std::string error;

  bool ok() const { return error.empty(); }
  int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(scalar('i'))); }
  uint32_t u32() { return static_cast<uint32_t>(scalar('u')); }
  uint64_t u64() { return scalar('l'); }
  double f64();
  uint32_t count() { return static_cast<uint32_t>(scalar('[')); }
  const std::string &str();     // 's'
  const std::string &bytes();   // 'b'
  std::string take(char kind);  // an 's' or 'b' moved out of the message
  UniqueFd fd();                // the next descriptor, moved out of the message

 private:
  Value *value(char kind);
  uint64_t scalar(char kind);
};

// Payload bytes of a message, checked against its signature. False with a reason when the
// values do not match the signature or the payload would exceed kMaxPayload.
bool encode_payload(const Message &m, std::string &out, std::string &error);

// Decodes a payload of the given type. nfds descriptors came with it. False with a reason
// for an unknown type, a payload over the limit, a count or string running past the
// payload, bytes left over, a string with a NUL, or a descriptor count that does not match
// the signature.
bool decode_payload(uint32_t type, std::span<const uint8_t> payload, size_t nfds, Message &out,
                    std::string &error);

// Header and payload in one buffer (frames kept in a file; no descriptors), appended to out.
bool encode_frame(const Message &m, std::string &out, std::string &error);
// Decodes the frame at offset and advances it. False at a damaged or truncated frame.
bool decode_frame(std::span<const uint8_t> bytes, size_t &offset, Message &out, std::string &error);

// The same with the types of another table: a file of the host's own (the registration
// cache) in the wire's framing, with records of its own beside the protocol's.
bool encode_frame(MessageTable table, const Message &m, std::string &out, std::string &error);
bool decode_frame(MessageTable table, std::span<const uint8_t> bytes, size_t &offset, Message &out,
                  std::string &error);

// The protocol's name of a type ("type N" for one it does not have).
std::string type_name(uint32_t type);

}  // namespace wire
