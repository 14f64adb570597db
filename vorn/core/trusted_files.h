// trusted_files.h: which files of a plug-in folder vorn runs. A plug-in runs with the rights
// of whoever runs vorn, so a file in a plug-in folder is run only when nobody but that user
// and root can have put it there or changed it: it is owned by the user or root and only its
// owner may write it, its folder is the user's or root's, and neither that folder nor one
// above it lets group or others replace an entry (a sticky folder such as /tmp, where others
// may write but not touch entries they do not own, is fine for an entry of the user's or
// root's). A file reached through a symbolic link is judged in its own folder as well as in
// the one that lists it.
#pragma once

#include <string>

namespace vorn {

// Why path, found in the folder listed, is not run ("not owned by you or root", "writable by
// others", "in a folder others can write to"); "" when it is run.
std::string why_not_trusted(const std::string &listed, const std::string &path);

}  // namespace vorn
