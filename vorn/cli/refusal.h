// refusal.h: what the host says when a procedure returns an error status. The plug-in
// reports only the status; the host puts into words what it knows itself: the run mode,
// the values it sent, and whether the plug-in looked for stored values and found none.
#pragma once

#include <vorn.h>

#include <string>
#include <vector>

#include "core/procedure.h"

namespace vorn {

// What the host knows of a call that ended with status (not RESULT_SUCCESS).
struct Refusal {
  int32_t status = RESULT_EXEC_ERROR;
  std::vector<ProcParam> args;  // as sent; args[0] is the run mode
  bool nothing_stored = false;  // the plug-in looked for stored values and found none
  std::string man_page;         // "vorn-emboss(1)", or "" when none is known
};

// One sentence for the user; no status word without what it means.
std::string refusal_message(const Procedure &proc, const Refusal &refusal);

// "no values are stored for P yet: run it once with --interactive and press OK, or give
// --a, --b and --c".
std::string no_values_stored(const Procedure &proc);

// The values of args the user gives (not the host's), "azimuth 30, elevation 45, ...".
std::string sent_values(const Procedure &proc, const std::vector<ProcParam> &args);

// "--azimuth, --elevation, --depth and --embossp": the options that give proc's values.
std::string value_options(const Procedure &proc);

// The man page of proc, by a rule that needs nothing from the registration: plug_in_NAME
// (or NAME) has the page vorn-NAME.1, looked for beside the plug-in's program and, for a
// plug-in installed in PREFIX/lib/vorn/plug-ins (or PREFIX/lib/TRIPLET/vorn/plug-ins), in
// PREFIX/share/man/man1. "vorn-NAME(1)"
// when there is one, else "".
std::string man_page_of(const Procedure &proc);

}  // namespace vorn
