#include "messages.h"

#include "records.h"

namespace wire {

MessageTable protocol() {
  return kProtocol;
}

const MessageDef *find_message_def(MessageTable table, uint32_t type) {
  for (const MessageDef &def : table) {
    if (def.type == type) return &def;
  }
  return nullptr;
}

const MessageDef *find_message_def(uint32_t type) {
  return find_message_def(kProtocol, type);
}

}  // namespace wire
