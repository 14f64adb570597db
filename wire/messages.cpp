#include "messages.h"

#include <array>

namespace wire {
namespace {

constexpr std::array kSpecs = {
    MessageSpec{MSG_CONFIG, TO_PLUG_IN, "CONFIG", "udiuuuuis"},
    MessageSpec{MSG_QUERY, TO_PLUG_IN, "QUERY", ""},
    MessageSpec{MSG_RUN, TO_PLUG_IN, "RUN", "s[il]"},
    MessageSpec{MSG_DATA, TO_PLUG_IN, "DATA", "ib"},
    MessageSpec{MSG_DRAWABLE, TO_PLUG_IN, "DRAWABLE", "iuuuiiiiiihh"},
    MessageSpec{MSG_NO_DRAWABLE, TO_PLUG_IN, "NO_DRAWABLE", "i"},
    MessageSpec{MSG_ACK, TO_PLUG_IN, "ACK", ""},
    MessageSpec{MSG_INSTALL, TO_HOST | IN_CACHE, "INSTALL", "ssssssssi[iss][iss]"},
    MessageSpec{MSG_QUERY_DONE, TO_HOST, "QUERY_DONE", ""},
    MessageSpec{MSG_GET_DATA, TO_HOST, "GET_DATA", "s"},
    MessageSpec{MSG_SET_DATA, TO_HOST, "SET_DATA", "sb"},
    MessageSpec{MSG_GET_DRAWABLE, TO_HOST, "GET_DRAWABLE", "i"},
    MessageSpec{MSG_PROGRESS_INIT, TO_HOST, "PROGRESS_INIT", "s"},
    MessageSpec{MSG_PROGRESS_UPDATE, TO_HOST, "PROGRESS_UPDATE", "d"},
    MessageSpec{MSG_MERGE_SHADOW, TO_HOST, "MERGE_SHADOW", "ii"},
    MessageSpec{MSG_UPDATE, TO_HOST, "UPDATE", "iiiuu"},
    MessageSpec{MSG_RUN_DONE, TO_HOST, "RUN_DONE", "[il]"},
    MessageSpec{MSG_CACHE_ENTRY, IN_CACHE, "CACHE_ENTRY", "sll"},
};

}  // namespace

const MessageSpec *find_spec(uint32_t type) {
  for (const MessageSpec &spec : kSpecs) {
    if (spec.type == type) return &spec;
  }
  return nullptr;
}

}  // namespace wire
