#include "messages.h"

namespace wire {

const MessageDef *find_message_def(MessageTable table, uint32_t type) {
  for (const MessageDef &def : table) {
    if (def.type == type) return &def;
  }
  return nullptr;
}

}  // namespace wire
