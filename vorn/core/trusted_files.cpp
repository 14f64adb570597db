#include "trusted_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vorn {
namespace {

bool trusted_owner(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

// Whether a folder lets others than the user and root replace its entry child: a write bit
// for group or others, unless the folder is sticky (then only child's owner, the folder's
// and root may) and the folder and child are the user's or root's.
bool others_may_replace(const struct stat &folder, const struct stat &child) {
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return !(folder.st_mode & S_ISVTX) || !trusted_owner(folder.st_uid) ||
         !trusted_owner(child.st_uid);
}

std::string real_path(const std::string &path) {
  std::string r;
  if (char *real = realpath(path.c_str(), nullptr)) {
    r = real;
    std::free(real);
  }
  return r;
}

// Whether nobody but the user and root can replace entry (an absolute path whose folders
// are no links) or a folder above it. The folder that holds entry is also to be the user's
// or root's, since its owner may replace its entries whatever its mode; above it only the
// modes count, since a folder of the user's often lies in one of another account's (a build
// machine's work space, a shared project folder).
bool only_ours_above(const std::string &entry) {
  struct stat here;
  if (stat("/", &here) != 0) return false;
  size_t at = 0;
  while (at != std::string::npos) {
    size_t next = entry.find('/', at + 1);
    const std::string child = entry.substr(0, next);
    struct stat st;
    if (lstat(child.c_str(), &st) != 0 || others_may_replace(here, st)) return false;
    if (next == std::string::npos && !trusted_owner(here.st_uid)) return false;
    here = st;
    at = next;
  }
  return true;
}

}  // namespace

std::string why_not_trusted(const std::string &listed, const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "gone";
  if (!trusted_owner(st.st_uid)) return "not owned by you or root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
  const std::string real = real_path(path), folder = real_path(listed);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (real.empty() || folder.empty() || !only_ours_above(real) ||
      !only_ours_above(folder + "/" + name)) {
    return "in a folder others can write to";
  }
  return "";
}

}  // namespace vorn
