// record.h: a message as a plain record, and the one walk over its fields that turns it into
// a Message and back. A record says what it is (kId: type number, directions, name) and
// lists its fields once, in the order they travel:
//
//   static constexpr MessageId kId{MSG_MERGE_SHADOW, TO_HOST, "MERGE_SHADOW"};
//   template <class Self> static auto fields(Self &s) { return std::tie(s.id, s.undo); }
//
// The C++ type of a field gives its kind:
//   int32_t i   uint32_t u   uint64_t l   double d   bool i (written 0 or 1, read as != 0)
//   std::string s   Bytes b   UniqueFd h   std::array<T, N> N times T
//   ProcParam il (the type, then 64 value bits)   std::vector<T> [ T's kinds ]
//   a record with fields() its fields in place
// Both sides use the same record, so no field is written by position in one place and read
// back by position in another. signature_of<R>() spells the kinds out at compile time, and
// message_table<R...>() makes the table the codec reads and writes by, so a signature is
// never written by hand: a field of a type with no kind does not compile.
#pragma once

#include <vorn.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec.h"

namespace wire {

// A byte block ('b'), apart from a string ('s') so that the kind follows from the type.
struct Bytes {
  std::string data;
};

// A record's own rule beyond its kinds (a valid key, known value types). Records with one
// declare an overload in records.h; the others have none.
template <class R>
bool check(const R &, std::string &) {
  return true;
}

namespace field {

template <class T>
concept Record = requires(T &r) {
  T::fields(r);
};

inline void put(Message &m, int32_t v) {
  put_i32(m, v);
}
inline void put(Message &m, uint32_t v) {
  put_u32(m, v);
}
inline void put(Message &m, uint64_t v) {
  put_u64(m, v);
}
inline void put(Message &m, double v) {
  put_f64(m, v);
}
inline void put(Message &m, bool v) {
  put_i32(m, v ? 1 : 0);
}
inline void put(Message &m, std::string &v) {
  m.values.push_back({'s', 0, std::move(v)});
}
inline void put(Message &m, Bytes &v) {
  m.values.push_back({'b', 0, std::move(v.data)});
}
inline void put(Message &m, UniqueFd &v) {
  m.fds.push_back(std::move(v));
}
void put(Message &m, ProcParam &p);

inline void get(Reader &r, int32_t &v) {
  v = r.i32();
}
inline void get(Reader &r, uint32_t &v) {
  v = r.u32();
}
inline void get(Reader &r, uint64_t &v) {
  v = r.u64();
}
inline void get(Reader &r, double &v) {
  v = r.f64();
}
inline void get(Reader &r, bool &v) {
  v = r.i32() != 0;
}
inline void get(Reader &r, std::string &v) {
  v = r.take('s');
}
inline void get(Reader &r, Bytes &v) {
  v.data = r.take('b');
}
inline void get(Reader &r, UniqueFd &v) {
  v = r.fd();
}
void get(Reader &r, ProcParam &p);

template <class T, size_t N>
void put(Message &m, std::array<T, N> &v);
template <class T>
void put(Message &m, std::vector<T> &v);
template <Record R>
void put(Message &m, R &r);
template <class T, size_t N>
void get(Reader &r, std::array<T, N> &v);
template <class T>
void get(Reader &r, std::vector<T> &v);
template <Record R>
void get(Reader &r, R &rec);

template <class T, size_t N>
void put(Message &m, std::array<T, N> &v) {
  for (T &e : v) put(m, e);
}
template <class T>
void put(Message &m, std::vector<T> &v) {
  put_count(m, static_cast<uint32_t>(v.size()));
  for (T &e : v) put(m, e);
}
template <Record R>
void put(Message &m, R &r) {
  std::apply([&](auto &...f) { (put(m, f), ...); }, R::fields(r));
}

template <class T, size_t N>
void get(Reader &r, std::array<T, N> &v) {
  for (T &e : v) get(r, e);
}
template <class T>
void get(Reader &r, std::vector<T> &v) {
  uint32_t n = r.count();
  v.clear();
  // A count with no elements behind it stops at the first missing one.
  for (uint32_t k = 0; k < n && r.ok(); ++k) get(r, v.emplace_back());
}
template <Record R>
void get(Reader &r, R &rec) {
  std::apply([&](auto &...f) { (get(r, f), ...); }, R::fields(rec));
}

// The signature letters of a field type, written to out (anything with add(char)).
template <class T, class Out>
constexpr void spell(Out &out);

template <class T>
inline constexpr bool kIsArray = false;
template <class T, size_t N>
inline constexpr bool kIsArray<std::array<T, N>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// The field types of a record, from the tuple of references its fields() returns.
template <class Tuple>
struct EachField;
template <class... F>
struct EachField<std::tuple<F...>> {
  template <class Out>
  static constexpr void spell(Out &out) {
    (field::spell<std::remove_cvref_t<F>>(out), ...);
  }
};

template <class T, class Out>
constexpr void spell(Out &out) {
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, bool>) {
    out.add('i');
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    out.add('u');
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    out.add('l');
  } else if constexpr (std::is_same_v<T, double>) {
    out.add('d');
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.add('s');
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out.add('b');
  } else if constexpr (std::is_same_v<T, UniqueFd>) {
    out.add('h');
  } else if constexpr (std::is_same_v<T, ProcParam>) {
    out.add('i');
    out.add('l');
  } else if constexpr (kIsArray<T>) {
    for (size_t k = 0; k < std::tuple_size_v<T>; ++k) spell<typename T::value_type>(out);
  } else if constexpr (kIsVector<T>) {
    out.add('[');
    spell<typename T::value_type>(out);
    out.add(']');
  } else if constexpr (Record<T>) {
    EachField<decltype(T::fields(std::declval<T &>()))>::spell(out);
  } else {
    static_assert(!sizeof(T), "a field type the wire has no kind for");
  }
}

struct LetterCount {
  size_t n = 0;
  constexpr void add(char) { ++n; }
};

template <size_t N>
struct Letters {
  std::array<char, N> letters{};
  size_t n = 0;
  constexpr void add(char c) { letters[n++] = c; }
};

template <class R>
inline constexpr size_t kLetterCount = [] {
  LetterCount count;
  spell<R>(count);
  return count.n;
}();

template <class R>
inline constexpr Letters<kLetterCount<R>> kLetters = [] {
  Letters<kLetterCount<R>> out;
  spell<R>(out);
  return out;
}();

}  // namespace field

// The message of a record. It takes the record's strings and descriptors.
template <class R>
Message to_message(R r) {
  Message m{R::kId.type, {}, {}};
  field::put(m, r);
  return m;
}

// The record in a message: false with a reason (the type's name first) when the message is
// of another type, a field is of another kind or missing, fields are left over, or the
// record breaks its own rule. It takes the message's strings and descriptors.
template <class R>
bool from_message(Message &m, R &out, std::string &error) {
  if (m.type != R::kId.type) {
    error = "unexpected " + type_name(m.type);
    return false;
  }
  Reader r{m};
  field::get(r, out);
  if (r.ok() && (r.next != m.values.size() || r.next_fd != m.fds.size())) {
    r.error = "fields left over";
  }
  if (!r.ok()) {
    error = std::string(R::kId.name) + ": " + r.error;
    return false;
  }
  return check(out, error);
}

// The signature letters of a record's fields, fixed at compile time.
template <class R>
constexpr std::string_view signature_of() {
  return {field::kLetters<R>.letters.data(), field::kLetters<R>.n};
}

// The table of the given records, in that order.
template <class... R>
constexpr std::array<MessageDef, sizeof...(R)> message_table() {
  return {MessageDef{R::kId.type, R::kId.directions, R::kId.name, signature_of<R>()}...};
}

}  // namespace wire
