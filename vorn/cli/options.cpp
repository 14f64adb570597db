/*
 * Lookups and text derived from the kOptions table.
 */
#include "options.h"

namespace vorn {

const OptionRow *find_option(const std::string &given) {
  // Cuts "--format=png" to "--format"; without "=" the whole word stays. The match is exact, and
  // hidden rows are found too.
  std::string name = given.substr(0, given.find('='));
  for (const OptionRow &row : kOptions) {
    if (name == std::string("--") + row.name ||
        (row.short_name && name == std::string{'-', row.short_name})) {
      return &row;
    }
  }
  return nullptr;
}

std::vector<std::string> host_option_names() {
  std::vector<std::string> names;
  for (const OptionRow &row : kOptions) {
    if (!row.hidden) names.push_back(std::string("--") + row.name);
  }
  return names;
}

std::string option_synopsis(const OptionRow &row) {
  std::string text;
  if (row.short_name) text = std::string{'-', row.short_name} + ", ";
  text += std::string("--") + row.name;
  if (row.value_name) text += std::string(" ") + row.value_name;
  return text;
}

}  // namespace vorn
