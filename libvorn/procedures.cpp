// vorn_install_procedure: one INSTALL message per registered procedure.
#include <string>

#include "connection.h"
#include "validate.h"

using namespace libvorn;

namespace {

// Lets a plug-in leave out a descriptive text: null is sent as an empty string.
const char *or_empty(const char *s) {
  return s ? s : "";
}

bool copy_defs(std::vector<wire::ParamDef> &out, int32_t n, const ProcParamDef *defs,
               const char *what) {
  // An empty table may be null, but a count above 0 needs a pointer, and 65 entries are refused.
  // The caller then drops the whole procedure, not just this table.
  if (n < 0 || n > 64 || (n > 0 && !defs)) {
    diagnostic("vorn_install_procedure", std::string("bad ") + what + " table");
    return false;
  }
  for (int32_t k = 0; k < n; ++k) {
    out.push_back({defs[k].type, or_empty(defs[k].name), or_empty(defs[k].description)});
  }
  return true;
}

}  // namespace

extern "C" void vorn_install_procedure(const char *name, const char *blurb, const char *help,
                                       const char *author, const char *copyright, const char *date,
                                       const char *menu_path, const char *image_types, int32_t kind,
                                       int32_t n_args, int32_t n_returns, const ProcParamDef *args,
                                       const ProcParamDef *returns) {
  // The flag is set only while run_query is inside query_proc, so a call from init_proc or during
  // a run ends here.
  if (!conn().in_query_proc) {
    diagnostic("vorn_install_procedure", "called outside the registration function; ignored");
    return;
  }
  // The name is the one text that must be present; it is tested before anything is copied.
  if (!name || !wire::valid_name(name)) {
    diagnostic("vorn_install_procedure",
               "a procedure name of letters, digits, '_' or '-' "
               "is needed; ignored");
    return;
  }
  wire::Install p{name,
                  or_empty(blurb),
                  or_empty(help),
                  or_empty(author),
                  or_empty(copyright),
                  or_empty(date),
                  or_empty(menu_path),
                  or_empty(image_types),
                  kind,
                  {},
                  {}};
  // Both tables are copied before the message is sent, so a bad one means no INSTALL at all. A bad
  // argument table also leaves the return table unexamined, giving one diagnostic.
  if (!copy_defs(p.args, n_args, args, "argument") ||
      !copy_defs(p.returns, n_returns, returns, "return")) {
    return;
  }
  send(wire::to_message(std::move(p)));
}
