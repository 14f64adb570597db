/*
 * Turns a message's flat list of typed values into little-endian payload bytes and back, by
 * walking the signature that the message table gives for its type. encode_values and Decoder::run
 * are mirror images: both recurse into bracketed groups and share one cursor across the levels.
 * encode_in and decode_in look up the definition, run the walk, then refuse anything left over.
 * Descriptors travel beside the bytes and are merely counted here. The put functions append values
 * in signature order, and Reader takes them out in that same order.
 */
#include "codec.h"

#include <bit>
#include <cstring>

namespace wire {
namespace {

// Lowest byte first whatever the machine's own order: 0x1234 in 4 bytes gives 34 12 00 00. Bits
// above nbytes are dropped.
void put_le(std::string &out, uint64_t v, unsigned nbytes) {
  for (unsigned k = 0; k < nbytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

uint64_t get_le(const uint8_t *p, unsigned nbytes) {
  uint64_t v = 0;
  // The byte is widened before the shift because it would otherwise be shifted as an int, too
  // narrow for the upper half of an 8-byte number.
  for (unsigned k = 0; k < nbytes; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
  return v;
}

// Zero doubles as "not a fixed-size number", which both walks use as their test.
unsigned scalar_size(char kind) {
  switch (kind) {
    case 'i':
    case 'u':
      return 4;
    case 'l':
    case 'd':
      return 8;
    default:
      return 0;
  }
}

// The end of the group that starts at sig[open] ('['), or npos when unbalanced.
size_t group_end(std::string_view sig, size_t open) {
  // Depth makes inner groups stay inside: in "[i[s]]", open 0 yields 5 and open 2 yields 4.
  int depth = 0;
  for (size_t k = open; k < sig.size(); ++k) {
    if (sig[k] == '[') ++depth;
    if (sig[k] == ']' && --depth == 0) return k;
  }
  return std::string_view::npos;
}

// One decoding pass. values and error belong to the caller, and pos never passes in.size(), so
// remaining() cannot wrap.
struct Decoder {
  std::span<const uint8_t> in;
  uint64_t pos = 0;
  size_t nfds_seen = 0;
  std::vector<Value> &values;
  std::string &error;

  uint64_t remaining() const { return in.size() - pos; }

  bool need(uint64_t n, const char *what) {
    // Compared with the bytes left rather than as pos + n, which could overflow. Each get_le and
    // each copy in run relies on this check coming first.
    if (n > remaining()) {
      error = std::string(what) + " runs past the payload";
      return false;
    }
    return true;
  }

  // Decodes one pass over sig. A nested call goes on from the pos its caller reached and appends
  // to the same list.
  bool run(std::string_view sig) {
    for (size_t k = 0; k < sig.size(); ++k) {
      char kind = sig[k];
      Value v;
      v.kind = kind;
      if (unsigned n = scalar_size(kind)) {
        if (!need(n, "a number")) return false;
        // Kept as raw bits: an 'i' is not sign-extended and a 'd' is not converted. Reader does
        // both.
        v.u = get_le(in.data() + pos, n);
        pos += n;
        values.push_back(std::move(v));
      } else if (kind == 's' || kind == 'b') {
        if (!need(4, "a length")) return false;
        uint64_t len = get_le(in.data() + pos, 4);
        pos += 4;
        if (!need(len, kind == 's' ? "a string" : "a byte block")) return false;
        v.s.assign(reinterpret_cast<const char *>(in.data() + pos), len);
        pos += len;
        if (kind == 's' && v.s.find('\0') != std::string::npos) {
          error = "a string holds a NUL byte";
          return false;
        }
        values.push_back(std::move(v));
      } else if (kind == 'h') {
        // A descriptor has no bytes in the payload; decode_in compares this tally with the number
        // that arrived.
        ++nfds_seen;
      } else if (kind == '[') {
        size_t close = group_end(sig, k);
        std::string_view inner = sig.substr(k + 1, close - k - 1);
        if (!need(4, "a count")) return false;
        uint64_t count = get_le(in.data() + pos, 4);
        pos += 4;
        // Every element takes at least one byte of the payload, so a count beyond the
        // bytes left is false on its face; this bounds the loop before it starts.
        if (count > remaining()) {
          error = "a count runs past the payload";
          return false;
        }
        v.u = count;
        // The count goes in ahead of its elements, so "[u]" with two elements becomes three
        // values: '[' holding 2, then two 'u'.
        values.push_back(std::move(v));
        for (uint64_t e = 0; e < count; ++e) {
          if (!run(inner)) return false;
        }
        // The loop's own increment then steps past the ']'. With a count of zero the group is
        // skipped this way too.
        k = close;
      }
    }
    return true;
  }
};

// next, out and nfds are references so that each repetition of a group continues where the last
// one stopped.
bool encode_values(std::string_view sig, const std::vector<Value> &values, size_t &next,
                   std::string &out, size_t &nfds, std::string &error) {
  for (size_t k = 0; k < sig.size(); ++k) {
    char kind = sig[k];
    if (kind == 'h') {
      ++nfds;
      continue;
    }
    if (next >= values.size() || values[next].kind != kind) {
      error = std::string("value ") + std::to_string(next) + " is not a '" + kind + "'";
      return false;
    }
    const Value &v = values[next++];
    if (unsigned n = scalar_size(kind)) {
      put_le(out, v.u, n);
    } else if (kind == 's' || kind == 'b') {
      // Tested before the copy, so an oversized string is never appended to out.
      if (v.s.size() > kMaxPayload) {
        error = "a string is over the payload limit";
        return false;
      }
      put_le(out, v.s.size(), 4);
      out += v.s;
    } else if (kind == '[') {
      size_t close = group_end(sig, k);
      std::string_view inner = sig.substr(k + 1, close - k - 1);
      put_le(out, v.u, 4);
      // The count is not compared with the elements directly; a disagreement surfaces as a wrong
      // or missing value here, or as leftovers in encode_in.
      for (uint64_t e = 0; e < v.u; ++e) {
        if (!encode_values(inner, values, next, out, nfds, error)) return false;
      }
      k = close;
    }
    if (out.size() > kMaxPayload) {
      error = "the payload is over the limit of " + std::to_string(kMaxPayload) + " bytes";
      return false;
    }
  }
  return true;
}

}  // namespace

void put_i32(Message &m, int32_t v) {
  // Going through uint32_t keeps the upper half zero, so -1 is held as 0xffffffff, just as a
  // decoded one is.
  m.values.push_back({'i', static_cast<uint32_t>(v), {}});
}
void put_u32(Message &m, uint32_t v) {
  m.values.push_back({'u', v, {}});
}
void put_u64(Message &m, uint64_t v) {
  m.values.push_back({'l', v, {}});
}
void put_f64(Message &m, double v) {
  m.values.push_back({'d', std::bit_cast<uint64_t>(v), {}});
}
void put_str(Message &m, std::string_view v) {
  m.values.push_back({'s', 0, std::string(v)});
}
void put_bytes(Message &m, std::string_view v) {
  m.values.push_back({'b', 0, std::string(v)});
}
void put_count(Message &m, uint32_t n) {
  // The caller must append the values of n elements right after this.
  m.values.push_back({'[', n, {}});
}
void put_fd(Message &m, int fd) {
  // Kept apart from values, so just the order among descriptors matters.
  m.fds.emplace_back(fd);
}

Value *Reader::value(char kind) {
  // A mismatch does not advance next, and later ones leave the first error standing. Callers can
  // therefore read a whole record and test ok() once, before using the results.
  if (next >= m.values.size() || m.values[next].kind != kind) {
    if (error.empty()) {
      error =
          "field " + std::to_string(next) +
          (next >= m.values.size() ? " is missing" : " is not a '" + std::string(1, kind) + "'");
    }
    return nullptr;
  }
  return &m.values[next++];
}

uint64_t Reader::scalar(char kind) {
  const Value *v = value(kind);
  return v ? v->u : 0;
}

double Reader::f64() {
  return std::bit_cast<double>(scalar('d'));
}

const std::string &Reader::str() {
  // Gives a failed read something to refer to; a good read refers into the message and lasts only
  // as long as that value.
  static const std::string none;
  const Value *v = value('s');
  return v ? v->s : none;
}

const std::string &Reader::bytes() {
  static const std::string none;
  const Value *v = value('b');
  return v ? v->s : none;
}

std::string Reader::take(char kind) {
  Value *v = value(kind);
  return v ? std::move(v->s) : std::string();
}

UniqueFd Reader::fd() {
  if (next_fd >= m.fds.size()) {
    if (error.empty()) error = "descriptor " + std::to_string(next_fd) + " is missing";
    return UniqueFd();
  }
  // The emptied slot stays in the list, so the later indexes hold.
  return std::move(m.fds[next_fd++]);
}

std::string type_name(uint32_t type) {
  const MessageDef *def = find_message_def(type);
  return def ? std::string(def->name) : "type " + std::to_string(type);
}

namespace {

bool encode_in(MessageTable table, const Message &m, std::string &out, std::string &error) {
  const MessageDef *def = find_message_def(table, m.type);
  if (!def) {
    error = "unknown message type " + std::to_string(m.type);
    return false;
  }
  // Earlier contents of out are lost, and a failure further on can leave part of a payload in it.
  out.clear();
  size_t next = 0, nfds = 0;
  if (!encode_values(def->signature, m.values, next, out, nfds, error)) {
    error = std::string(def->name) + ": " + error;
    return false;
  }
  if (next != m.values.size() || nfds != m.fds.size()) {
    error = std::string(def->name) + ": values or descriptors left over";
    return false;
  }
  return true;
}

bool decode_in(MessageTable table, uint32_t type, std::span<const uint8_t> payload, size_t nfds,
               Message &out, std::string &error) {
  const MessageDef *def = find_message_def(table, type);
  if (!def) {
    error = "unknown message type " + std::to_string(type);
    return false;
  }
  if (payload.size() > kMaxPayload) {
    error = std::string(def->name) + ": payload over the limit";
    return false;
  }
  out.type = type;
  out.values.clear();
  // Fields go straight into out.values, so after a failure out holds those decoded so far. out.fds
  // is not touched.
  Decoder d{payload, 0, 0, out.values, error};
  if (!d.run(def->signature)) {
    error = std::string(def->name) + ": " + error;
    return false;
  }
  // For signature "u" and a 6-byte payload, 4 bytes are read and 2 are reported.
  if (d.remaining() != 0) {
    error = std::string(def->name) + ": " + std::to_string(d.remaining()) +
            " bytes past the last field";
    return false;
  }
  if (d.nfds_seen != nfds) {
    error = std::string(def->name) + ": came with " + std::to_string(nfds) +
            " descriptors, expected " + std::to_string(d.nfds_seen);
    return false;
  }
  return true;
}

}  // namespace

bool encode_payload(const Message &m, std::string &out, std::string &error) {
  return encode_in(protocol(), m, out, error);
}

bool decode_payload(uint32_t type, std::span<const uint8_t> payload, size_t nfds, Message &out,
                    std::string &error) {
  return decode_in(protocol(), type, payload, nfds, out, error);
}

bool encode_frame(MessageTable table, const Message &m, std::string &out, std::string &error) {
  // A separate buffer, because encode_in clears its output and the length must precede the
  // payload. On failure out is unchanged.
  std::string payload;
  if (!encode_in(table, m, payload, error)) return false;
  put_le(out, m.type, 4);
  put_le(out, payload.size(), 4);
  out += payload;
  return true;
}

bool decode_frame(MessageTable table, std::span<const uint8_t> bytes, size_t &offset, Message &out,
                  std::string &error) {
  // offset must not be beyond the end of bytes, or this subtraction wraps.
  uint64_t left = bytes.size() - offset;
  if (left < kHeaderSize) {
    error = "truncated header";
    return false;
  }
  uint32_t type = static_cast<uint32_t>(get_le(bytes.data() + offset, 4));
  uint64_t len = get_le(bytes.data() + offset + 4, 4);
  if (len > kMaxPayload) {
    error = "payload length " + std::to_string(len) + " over the limit";
    return false;
  }
  // Cannot wrap, since the header is known to fit by now.
  if (len > left - kHeaderSize) {
    error = "truncated payload";
    return false;
  }
  // Zero descriptors are announced, so a type whose fields include one is refused.
  if (!decode_in(table, type, bytes.subspan(offset + kHeaderSize, len), 0, out, error)) {
    return false;
  }
  // Moved only on success; after a failure offset still points at the frame that was refused.
  offset += kHeaderSize + len;
  return true;
}

bool encode_frame(const Message &m, std::string &out, std::string &error) {
  return encode_frame(protocol(), m, out, error);
}

bool decode_frame(std::span<const uint8_t> bytes, size_t &offset, Message &out,
                  std::string &error) {
  return decode_frame(protocol(), bytes, offset, out, error);
}

}  // namespace wire
