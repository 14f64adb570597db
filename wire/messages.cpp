/*
 * Keeps the table that gives each message type its permitted directions, its name for error texts
 * and its payload signature. Encoding, decoding and receiving look up their row through
 * find_message_def, so editing a signature changes the byte format in both directions, and the
 * code that appends or reads those fields must follow.
 */
#include "messages.h"

#include <array>

namespace wire {
namespace {

// Brackets enclose a counted group: RUN's "s[il]" with two pairs is the value sequence s, [, i, l,
// i, l.
constexpr std::array kMessageDefs = {
    MessageDef{MSG_HELLO, TO_PLUG_IN | TO_HOST, "HELLO", "u"},
    MessageDef{MSG_CONFIG, TO_PLUG_IN, "CONFIG", "udiuuuuis"},
    MessageDef{MSG_QUERY, TO_PLUG_IN, "QUERY", ""},
    MessageDef{MSG_RUN, TO_PLUG_IN, "RUN", "s[il]"},
    MessageDef{MSG_DATA, TO_PLUG_IN, "DATA", "ib"},
    MessageDef{MSG_DRAWABLE, TO_PLUG_IN, "DRAWABLE", "iuuuiiiiiihh"},
    MessageDef{MSG_NO_DRAWABLE, TO_PLUG_IN, "NO_DRAWABLE", "i"},
    MessageDef{MSG_ACK, TO_PLUG_IN, "ACK", ""},
    MessageDef{MSG_INSTALL, TO_HOST | IN_CACHE, "INSTALL", "ssssssssi[iss][iss]"},
    MessageDef{MSG_QUERY_DONE, TO_HOST, "QUERY_DONE", ""},
    MessageDef{MSG_GET_DATA, TO_HOST, "GET_DATA", "s"},
    MessageDef{MSG_SET_DATA, TO_HOST, "SET_DATA", "sb"},
    MessageDef{MSG_GET_DRAWABLE, TO_HOST, "GET_DRAWABLE", "i"},
    MessageDef{MSG_PROGRESS_INIT, TO_HOST, "PROGRESS_INIT", "s"},
    MessageDef{MSG_PROGRESS_UPDATE, TO_HOST, "PROGRESS_UPDATE", "d"},
    MessageDef{MSG_MERGE_SHADOW, TO_HOST, "MERGE_SHADOW", "ii"},
    MessageDef{MSG_UPDATE, TO_HOST, "UPDATE", "iiiuu"},
    MessageDef{MSG_RUN_DONE, TO_HOST, "RUN_DONE", "[il]"},
    MessageDef{MSG_CACHE_ENTRY, IN_CACHE, "CACHE_ENTRY", "sll"},
    MessageDef{MSG_CACHE_FAILURE, IN_CACHE, "CACHE_FAILURE", "slls"},
};

}  // namespace

// The pointer refers to the constant table and stays valid for the whole run. An unknown type
// gives null, which callers must test.
const MessageDef *find_message_def(uint32_t type) {
  for (const MessageDef &def : kMessageDefs) {
    if (def.type == type) return &def;
  }
  return nullptr;
}

}  // namespace wire
