// vorn_install_procedure: one INSTALL message per registered procedure.
#include <string>

#include "connection.h"
#include "validate.h"

using namespace libvorn;

namespace {

const char *or_empty(const char *s) {
  return s ? s : "";
}

bool put_defs(wire::Message &m, int32_t n, const ProcParamDef *defs, const char *what) {
  if (n < 0 || n > 64 || (n > 0 && !defs)) {
    diagnostic("vorn_install_procedure", std::string("bad ") + what + " table");
    return false;
  }
  wire::put_count(m, static_cast<uint32_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    wire::put_i32(m, defs[k].type);
    wire::put_str(m, or_empty(defs[k].name));
    wire::put_str(m, or_empty(defs[k].description));
  }
  return true;
}

}  // namespace

extern "C" void vorn_install_procedure(const char *name, const char *blurb, const char *help,
                                       const char *author, const char *copyright, const char *date,
                                       const char *menu_path, const char *image_types, int32_t kind,
                                       int32_t n_args, int32_t n_returns, const ProcParamDef *args,
                                       const ProcParamDef *returns) {
  if (!conn().in_query_proc) {
    diagnostic("vorn_install_procedure", "called outside the registration function; ignored");
    return;
  }
  if (!name || !wire::valid_name(name)) {
    diagnostic("vorn_install_procedure",
               "a procedure name of letters, digits, '_' or '-' "
               "is needed; ignored");
    return;
  }
  wire::Message m{wire::MSG_INSTALL, {}, {}};
  for (const char *s : {name, blurb, help, author, copyright, date, menu_path, image_types}) {
    wire::put_str(m, or_empty(s));
  }
  wire::put_i32(m, kind);
  if (!put_defs(m, n_args, args, "argument") || !put_defs(m, n_returns, returns, "return")) {
    return;
  }
  send(m);
}
