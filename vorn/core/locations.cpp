/*
 * Finds the plug-in directory from where the running executable lies, falling back to the build's
 * directory when that is unknown.
 */
#include "locations.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vorn {

std::string program_directory() {
  char *exe = realpath("/proc/self/exe", nullptr);
  if (!exe) return "";
  std::string path = exe;
  std::free(exe);
  return path.substr(0, path.rfind('/'));
}

std::vector<std::string> default_plug_in_directories() {
  std::string here = program_directory();
  if (here.empty()) return {VORN_PLUG_IN_BUILD_DIR};
  struct stat a, b;
  // Compared by device and inode, not by text, so that two spellings of one directory still match.
  bool in_build_tree = stat(here.c_str(), &a) == 0 && stat(VORN_BUILD_BIN_DIR, &b) == 0 &&
                       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (in_build_tree) return {VORN_PLUG_IN_BUILD_DIR};
  return {here + "/" + VORN_PLUG_IN_INSTALL_DIR};
}

}  // namespace vorn
