// trusted_files.h: which files of a plug-in folder vorn runs. A plug-in runs with the rights
// of whoever runs vorn, so a file in a plug-in folder is run only when nobody but that user
// and root can have put it there or changed it: it is owned by the user or root and only its
// owner may write it, and neither its folder nor a folder above it lets anyone else replace
// an entry (no write permission for group or others, no other owner; a sticky folder such
// as /tmp, where others may write but not touch entries they do not own, is fine for an
// entry owned by the user or root). A file reached through a symbolic link is judged in its
// own folder as well as in the one that lists it.
#pragma once

#include <string>

namespace vorn {

// Why path, found in the folder listed, is not run ("not owned by you or root", "writable by
// others", "in a folder others can write to"); "" when it is run.
std::string why_not_trusted(const std::string &listed, const std::string &path);

}  // namespace vorn
