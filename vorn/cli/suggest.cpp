/*
 * Turns a mistyped name into a suggestion: did_you_mean words the list that closest_names picks,
 * and closest_names ranks candidates by edit_distance, keeping those tied at the smallest
 * distance. Nothing is kept between calls.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace vorn {

namespace {

char fold(char c) {
  // std::tolower is undefined for negative values other than EOF, so the byte is made unsigned
  // first.
  return c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

size_t edit_distance(const std::string &a, const std::string &b) {
  // Optimal string alignment: three rows of the Levenshtein table, plus transpositions.
  const size_t n = b.size();
  std::vector<size_t> before(n + 1), last(n + 1), now(n + 1);
  for (size_t j = 0; j <= n; ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (size_t j = 1; j <= n; ++j) {
      size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
      now[j] = std::min({last[j] + 1, now[j - 1] + 1, last[j - 1] + cost});
      // A swap of neighbours ("ab" for "ba") costs 1 instead of two substitutions; it builds on
      // the row two back.
      if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1])) {
        now[j] = std::min(now[j], before[j - 2] + 1);
      }
    }
    // The rows rotate: last becomes before, now becomes last, and the oldest is reused as now. The
    // answer thus ends up in last, also when a is empty.
    std::swap(before, last);
    std::swap(last, now);
  }
  return last[n];
}

std::vector<std::string> closest_names(const std::string &given,
                                       const std::vector<std::string> &candidates) {
  if (given.size() < 3) return {};  // "-x" is near every short option; suggest nothing
  // Names of 3 to 5 characters allow 1 edit, 6 to 8 allow 2, longer ones 3.
  const size_t limit = std::clamp<size_t>(given.size() / 3, 1, 3);
  size_t best = limit + 1;
  std::vector<std::string> found;
  for (const std::string &c : candidates) {
    if (c == given) continue;
    size_t d = edit_distance(given, c);
    if (d > limit || d > best) continue;
    // A strictly nearer candidate drops those found so far; a tie joins them.
    if (d < best) found.clear();
    best = d;
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  return found;
}

std::string did_you_mean(const std::string &given, const std::vector<std::string> &candidates,
                         const std::string &prefix) {
  std::vector<std::string> near = closest_names(given, candidates);
  if (near.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t k = 0; k < near.size(); ++k) {
    if (k > 0) text += k + 1 == near.size() ? " or " : ", ";
    text += "'" + prefix + near[k] + "'";
  }
  return text + "?";
}

}  // namespace vorn
