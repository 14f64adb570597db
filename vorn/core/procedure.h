// procedure.h: a procedure as a plug-in registers it, and its INSTALL message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace vorn {

using ParamDef = wire::ParamDef;

// A registration (the INSTALL record) and where it came from.
struct Procedure : wire::Install {
  std::string plug_in;  // the path of the plug-in that registered it
};

// An INSTALL message as a procedure (it takes the message's strings); false with the reason
// when it is not a valid one.
bool procedure_from_message(wire::Message &m, Procedure &p, std::string &error);
wire::Message message_from_procedure(const Procedure &p);

// The name of an argument type, as help and usage show it ("INT32", "FLOAT", ...).
const char *type_name(int32_t type);

}  // namespace vorn
