// help.h: what `vorn --help`, `vorn help PROCEDURE`, `vorn run PROCEDURE --help` and
// `vorn query` print, from the option table and the plug-ins' registrations.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/say.h"
#include "core/registry.h"

namespace vorn {

// vorn help [PROCEDURE ...] [--plug-in PATH] and vorn query [PLUG-IN ...]: the words after
// the command in, the exit status out.
int cmd_help(const std::vector<std::string> &args);
int cmd_query(const std::vector<std::string> &args);

// vorn --version: the version, the protocol version and the plug-in folders searched.
int print_version();

// The commands and the host's own options (from the option table, options.h).
void print_usage(std::FILE *out);

// What `vorn query` prints of one procedure.
void print_procedure(const Procedure &p);

// The usage, then every procedure found with its blurb.
void print_overview(const std::vector<Procedure> &procedures);

// Everything a procedure's registration says: blurb, help text, menu path, image types,
// and each argument with its --NAME, type and description.
void print_procedure_help(const Procedure &p);

}  // namespace vorn
