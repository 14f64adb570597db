#include "options.h"

namespace vorn {

const OptionSpec *find_option(const std::string &given) {
  std::string name = given.substr(0, given.find('='));
  for (const OptionSpec &spec : kOptions) {
    if (name == std::string("--") + spec.name ||
        (spec.short_name && name == std::string{'-', spec.short_name})) {
      return &spec;
    }
  }
  return nullptr;
}

std::vector<std::string> host_option_names() {
  std::vector<std::string> names;
  for (const OptionSpec &spec : kOptions) {
    if (!spec.hidden) names.push_back(std::string("--") + spec.name);
  }
  return names;
}

std::string option_synopsis(const OptionSpec &spec) {
  std::string text;
  if (spec.short_name) text = std::string{'-', spec.short_name} + ", ";
  text += std::string("--") + spec.name;
  if (spec.value_name) text += std::string(" ") + spec.value_name;
  return text;
}

}  // namespace vorn
