// suggest.h: "did you mean ...?" for mistyped procedure, argument, option and command names.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Edits (insert, delete, substitute, swap two neighbours) that turn a into b; case and the
// difference between '-' and '_' count as nothing.
size_t edit_distance(const std::string &a, const std::string &b);

// The candidates nearest to given, when near enough to be a typo of it (at most a third of
// its length, at most 3 edits, at least 1), in their order; none when nothing is that near.
std::vector<std::string> closest_names(const std::string &given,
                                       const std::vector<std::string> &candidates);

// "; did you mean 'x'?" (or "'x' or 'y'") for the nearest candidates, or "" when none is
// near. Each name is quoted as prefix + name, so that options read '--azimuth'.
std::string did_you_mean(const std::string &given, const std::vector<std::string> &candidates,
                         const std::string &prefix = "");

}  // namespace vorn
