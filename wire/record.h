// record.h: a message as a plain record, and the one walk over its fields that turns it into
// a Message and back. A record names its type (kType) and lists its fields once, in the
// order of its signature:
//
//   template <class Self> static auto fields(Self &s) { return std::tie(s.id, s.undo); }
//
// The C++ type of a field gives its kind:
//   int32_t i   uint32_t u   uint64_t l   double d   bool i (written 0 or 1, read as != 0)
//   std::string s   Bytes b   UniqueFd h   std::array<T, N> N times T
//   ProcParam il (the type, then 64 value bits)   std::vector<T> [ T's kinds ]
//   a record with fields() its fields in place
// Both sides use the same record, so no field is written by position in one place and read
// back by position in another. signature_of<R>() spells the kinds out for the check against
// the signature table (tests/wire).
#pragma once

#include <vorn.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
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

inline void kinds(std::string &sig, int32_t *) {
  sig += 'i';
}
inline void kinds(std::string &sig, uint32_t *) {
  sig += 'u';
}
inline void kinds(std::string &sig, uint64_t *) {
  sig += 'l';
}
inline void kinds(std::string &sig, double *) {
  sig += 'd';
}
inline void kinds(std::string &sig, bool *) {
  sig += 'i';
}
inline void kinds(std::string &sig, std::string *) {
  sig += 's';
}
inline void kinds(std::string &sig, Bytes *) {
  sig += 'b';
}
inline void kinds(std::string &sig, UniqueFd *) {
  sig += 'h';
}
inline void kinds(std::string &sig, ProcParam *) {
  sig += "il";
}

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
void kinds(std::string &sig, std::array<T, N> *);
template <class T>
void kinds(std::string &sig, std::vector<T> *);
template <Record R>
void kinds(std::string &sig, R *);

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

template <class T, size_t N>
void kinds(std::string &sig, std::array<T, N> *) {
  for (size_t k = 0; k < N; ++k) kinds(sig, static_cast<T *>(nullptr));
}
template <class T>
void kinds(std::string &sig, std::vector<T> *) {
  sig += '[';
  kinds(sig, static_cast<T *>(nullptr));
  sig += ']';
}
template <Record R>
void kinds(std::string &sig, R *) {
  R r{};
  std::apply([&](auto &...f) { (kinds(sig, &f), ...); }, R::fields(r));
}

}  // namespace field

// The message of a record. It takes the record's strings and descriptors.
template <class R>
Message to_message(R r) {
  Message m{R::kType, {}, {}};
  field::put(m, r);
  return m;
}

// The record in a message: false with a reason (the type's name first) when the message is
// of another type, a field is of another kind or missing, fields are left over, or the
// record breaks its own rule. It takes the message's strings and descriptors.
template <class R>
bool from_message(Message &m, R &out, std::string &error) {
  if (m.type != R::kType) {
    error = "unexpected " + type_name(m.type);
    return false;
  }
  Reader r{m};
  field::get(r, out);
  if (r.ok() && (r.next != m.values.size() || r.next_fd != m.fds.size())) {
    r.error = "fields left over";
  }
  if (!r.ok()) {
    error = type_name(R::kType) + ": " + r.error;
    return false;
  }
  return check(out, error);
}

// The signature letters of a record's fields.
template <class R>
std::string signature_of() {
  std::string sig;
  field::kinds(sig, static_cast<R *>(nullptr));
  return sig;
}

}  // namespace wire
