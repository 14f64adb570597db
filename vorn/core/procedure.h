// procedure.h: a procedure as a plug-in registers it, and its INSTALL message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"

namespace vorn {

struct ParamDef {
  int32_t type = 0;
  std::string name, description;
};

struct Procedure {
  std::string name, blurb, help, author, copyright, date, menu_path, image_types;
  int32_t kind = 0;
  std::vector<ParamDef> args, returns;
  std::string plug_in;  // the path of the plug-in that registered it
};

// An INSTALL message as a procedure; false with the reason when it is not a valid one.
bool procedure_from_message(const wire::Message &m, Procedure &p, std::string &error);
wire::Message message_from_procedure(const Procedure &p);

// The name of an argument type, as help and usage show it ("INT32", "FLOAT", ...).
const char *type_name(int32_t type);

}  // namespace vorn
