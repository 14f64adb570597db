// registry_file.h: the registration cache's file. "VORNREG1", then frames in the wire's
// framing and codec, typed by the cache's own table: for each plug-in file a CACHE_ENTRY
// with the INSTALL frames of its procedures after it, or a CACHE_FAILURE with why its query
// failed. The two entry records are the host's, not the protocol's: no plug-in sends them,
// and a socket refuses their types. A change to any of the three records changes every
// cache already written (tests/host/registry_file_test.cpp pins the bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "procedure.h"
#include "record.h"
#include "records.h"

namespace vorn {

// A plug-in file as the cache knows it: a file whose size or modification time changed is
// another plug-in.
struct CacheKey {
  std::string path;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
  bool operator==(const CacheKey &) const = default;
};

struct CacheEntry {
  CacheKey key;
  std::vector<Procedure> procedures;
  std::optional<std::string> failure;  // why its query failed: not asked again until it changes
};

// A plug-in file whose INSTALL frames follow.
struct CachedPlugIn {
  static constexpr wire::MessageId kId{64, 0, "CACHE_ENTRY"};
  std::string path;
  uint64_t size = 0, mtime_ns = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.path, s.size, s.mtime_ns);
  }
};

// A plug-in file whose query failed, and why.
struct CachedFailure {
  static constexpr wire::MessageId kId{65, 0, "CACHE_FAILURE"};
  std::string path;
  uint64_t size = 0, mtime_ns = 0;
  std::string why;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.path, s.size, s.mtime_ns, s.why);
  }
};

// The types a cache file holds.
inline constexpr auto kRegistryFrames =
    wire::message_table<CachedPlugIn, CachedFailure, wire::Install>();
static_assert(wire::well_formed(kRegistryFrames));

inline constexpr std::string_view kRegistryMagic = "VORNREG1";

// The file's bytes for these entries; false when an entry does not fit in a frame.
bool encode_registry_file(const std::vector<CacheEntry> &entries, std::string &out);

// The entries in a file's bytes (each procedure's plug_in set to its entry's path); nothing
// when any part does not decode: no magic, a damaged frame, a type the cache does not hold,
// an INSTALL before any entry or after a failure, a record that breaks its rule.
std::optional<std::vector<CacheEntry>> decode_registry_file(std::string_view bytes);

}  // namespace vorn
