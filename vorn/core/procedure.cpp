#include "procedure.h"

#include <vorn.h>

#include <set>

#include "validate.h"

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
    default:
      return "?";
  }
}

bool procedure_from_message(const wire::Message &m, Procedure &p, std::string &error) {
  wire::Reader r{m};
  for (std::string *s : {&p.name, &p.blurb, &p.help, &p.author, &p.copyright, &p.date, &p.menu_path,
                         &p.image_types}) {
    *s = r.str();
  }
  p.kind = r.i32();
  if (!wire::valid_name(p.name)) {
    error = "INSTALL: a procedure name that is not letters, digits, '_' or '-'";
    return false;
  }
  for (std::vector<ParamDef> *defs : {&p.args, &p.returns}) {
    uint32_t n = r.count();
    std::set<std::string> names;
    for (uint32_t k = 0; k < n; ++k) {
      ParamDef d;
      d.type = r.i32();
      d.name = r.str();
      d.description = r.str();
      if (!wire::valid_param_type(d.type)) {
        error = "INSTALL " + p.name + ": argument type " + std::to_string(d.type);
        return false;
      }
      if (!wire::valid_name(d.name) || !names.insert(d.name).second) {
        error = "INSTALL " + p.name + ": argument name '" + d.name + "' is invalid or repeated";
        return false;
      }
      defs->push_back(std::move(d));
    }
  }
  return true;
}

wire::Message message_from_procedure(const Procedure &p) {
  wire::Message m{wire::MSG_INSTALL, {}, {}};
  for (const std::string *s : {&p.name, &p.blurb, &p.help, &p.author, &p.copyright, &p.date,
                               &p.menu_path, &p.image_types}) {
    wire::put_str(m, *s);
  }
  wire::put_i32(m, p.kind);
  for (const std::vector<ParamDef> *defs : {&p.args, &p.returns}) {
    wire::put_count(m, static_cast<uint32_t>(defs->size()));
    for (const ParamDef &d : *defs) {
      wire::put_i32(m, d.type);
      wire::put_str(m, d.name);
      wire::put_str(m, d.description);
    }
  }
  return m;
}

}  // namespace vorn
