// help.h: what `vorn --help`, `vorn help PROCEDURE` and `vorn run PROCEDURE --help` print,
// all of it from the plug-ins' registrations.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/registry.h"

namespace vorn {

// The commands and the host's own options.
void print_usage(std::FILE *out);

// The usage, then every procedure found with its blurb.
void print_overview(const std::vector<Procedure> &procedures);

// Everything a procedure's registration says: blurb, help text, menu path, image types,
// and each argument with its --NAME, type and description.
void print_procedure_help(const Procedure &p);

// Text from a plug-in made safe for a terminal: control characters become '?', except
// line breaks where keep_lines is set.
std::string printable(const std::string &text, bool keep_lines = false);

}  // namespace vorn
