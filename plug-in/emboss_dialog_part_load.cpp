// The dialog part loaded from its module, found relative to the plug-in's own executable:
// EMBOSS_DIALOG_MODULE, set by the build, is the module's path from the executable's folder,
// the same in the build tree and in an install.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "emboss_dialog_part.h"

namespace {

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

EmbossDialogRun load() {
  const std::filesystem::path folder = executable_folder();
  if (folder.empty()) {
    std::fprintf(stderr, "emboss: the dialog cannot be shown: the plug-in's own path is unknown\n");
    return nullptr;
  }
  const std::string path = (folder / EMBOSS_DIALOG_MODULE).lexically_normal().string();
  // Never closed: GTK cannot be unloaded once it ran.
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror names the module's path and the reason.
    std::fprintf(stderr, "emboss: the dialog cannot be shown: cannot load its module: %s\n",
                 dlerror());
    return nullptr;
  }
  void *entry = dlsym(module, EMBOSS_DIALOG_RUN_SYMBOL);
  if (entry == nullptr) {
    std::fprintf(stderr, "emboss: the dialog cannot be shown: the module %s has no %s\n",
                 path.c_str(), EMBOSS_DIALOG_RUN_SYMBOL);
    return nullptr;
  }
  return reinterpret_cast<EmbossDialogRun>(entry);
}

}  // namespace

EmbossDialogRun emboss_dialog_part() {
  static const EmbossDialogRun entry = load();
  return entry;
}
