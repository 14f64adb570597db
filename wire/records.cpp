#include "records.h"

#include <cstring>
#include <set>

#include "validate.h"

namespace wire {

MessageTable protocol() {
  return kProtocol;
}

const MessageDef *find_message_def(uint32_t type) {
  return find_message_def(kProtocol, type);
}

namespace field {

// A ProcParam on the wire: its type, then 64 value bits: a double's bit pattern for
// ARG_FLOAT, else the int32 as its 32 bits.
void put(Message &m, ProcParam &p) {
  put_i32(m, p.type);
  uint64_t bits = 0;
  if (p.type == ARG_FLOAT) {
    std::memcpy(&bits, &p.data.d_float, sizeof bits);
  } else {
    // Going through uint32_t stops a negative value from sign-extending: -1 travels as
    // 0x00000000FFFFFFFF, with the upper half zero.
    bits = static_cast<uint32_t>(p.data.d_int32);
  }
  put_u64(m, bits);
}

void get(Reader &r, ProcParam &p) {
  // Clears what the branches below leave unwritten, since an int32 fills only four bytes of the
  // value.
  std::memset(&p, 0, sizeof p);
  p.type = r.i32();
  uint64_t bits = r.u64();
  if (p.type == ARG_FLOAT) {
    std::memcpy(&p.data.d_float, &bits, sizeof bits);
  } else {
    p.data.d_int32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
  }
}

}  // namespace field

namespace {

bool known_types(const std::vector<ProcParam> &params) {
  for (const ProcParam &p : params) {
    if (!valid_param_type(p.type)) return false;
  }
  return true;
}

}  // namespace

bool check(const Config &c, std::string &error) {
  for (uint32_t shade : c.color_cube) {
    if (shade > 255) {
      error = "CONFIG: a colour cube shade over 255";
      return false;
    }
  }
  if (c.tile_width < 1 || c.tile_width > 4096) {
    error = "CONFIG: tile width";
    return false;
  }
  return true;
}

bool check(const Run &r, std::string &error) {
  if (known_types(r.args)) return true;
  error = "RUN: an argument type";
  return false;
}

bool check(const RunDone &d, std::string &error) {
  if (known_types(d.results)) return true;
  error = "RUN_DONE: a value type";
  return false;
}

bool check(const GetData &g, std::string &error) {
  if (valid_key(g.key, error)) return true;
  // valid_key has already put its reason in error; this prefixes it, giving for instance
  // "GET_DATA: an empty key".
  error = "GET_DATA: " + error;
  return false;
}

bool check(const SetData &s, std::string &error) {
  if (valid_key(s.key, error)) return true;
  error = "SET_DATA: " + error;
  return false;
}

bool check(const Install &p, std::string &error) {
  // Tested first, because the later messages quote this name.
  if (!valid_name(p.name)) {
    error = "INSTALL: a procedure name that is not letters, digits, '_' or '-'";
    return false;
  }
  for (const std::vector<ParamDef> *defs : {&p.args, &p.returns}) {
    // A fresh set for each list: an argument and a return value may share a name, two arguments
    // may not.
    std::set<std::string> names;
    for (const ParamDef &d : *defs) {
      if (!valid_param_type(d.type)) {
        error = "INSTALL " + p.name + ": argument type " + std::to_string(d.type);
        return false;
      }
      if (!valid_name(d.name) || !names.insert(d.name).second) {
        error = "INSTALL " + p.name + ": argument name '" + d.name + "' is invalid or repeated";
        return false;
      }
    }
  }
  return true;
}

}  // namespace wire
