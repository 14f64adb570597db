/*
 * Converts a Procedure to and from its INSTALL message through its Install base alone, so plug_in
 * never travels and the caller sets it after reading.
 */
#include "procedure.h"

#include <vorn.h>

namespace vorn {

const char *type_name(int32_t type) {
  switch (type) {
    case ARG_INT32:
      return "INT32";
    case ARG_FLOAT:
      return "FLOAT";
    case ARG_IMAGE:
      return "IMAGE";
    case ARG_DRAWABLE:
      return "DRAWABLE";
    case ARG_STATUS:
      return "STATUS";
    // An unknown value still gives printable text, not null.
    default:
      return "?";
  }
}

bool procedure_from_message(wire::Message &m, Procedure &p, std::string &error) {
  return wire::from_message(m, static_cast<wire::Install &>(p), error);
}

wire::Message message_from_procedure(const Procedure &p) {
  return wire::to_message(static_cast<const wire::Install &>(p));
}

}  // namespace vorn
