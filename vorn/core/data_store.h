// data_store.h: stored data kept between runs, one file per key in the data directory.
//
// A key becomes a file name by escaping every byte outside [A-Za-z0-9_-] as %XX, so that
// no key names a path outside the directory ("../x" is "%2E%2E%2Fx"). A file holds
// "VORNDAT1", the length and CRC-32 of the bytes (uint32 each, little-endian), then the
// bytes; one that does not match reads as nothing stored, with a warning. Writes go to a
// temporary file in the same directory, renamed over the old one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// What one run may keep under all its keys together: a plug-in storing without end would
// otherwise fill the host's memory and the data directory.
inline constexpr uint64_t kMaxStoredPerRun = 32u << 20;

struct DataStore {
  std::string dir;
  // When set, records are read from here instead of dir (a batch's copy of dir from before
  // its first image ran); they are still written to dir.
  std::string read_dir;
  // What this run has read or written, so that one run sees one consistent value per key
  // even when another run writes the same key meanwhile.
  std::map<std::string, std::optional<std::string>> seen;
  uint64_t seen_bytes = 0;  // the sizes of the values in seen
  bool warned_full = false;
};

// Where stored data lives when --data-dir does not say (the program decides that):
// $VORN_DATA_DIR, else $XDG_STATE_HOME/vorn, else ~/.local/state/vorn.
std::string default_data_dir();

std::string escape_key(const std::string &key);

// The bytes of a stored file's contents, or nothing when it is damaged.
std::optional<std::string> decode_record(std::string_view file);
std::string encode_record(std::string_view bytes);

std::optional<std::string> data_get(DataStore &store, const std::string &key);
// False (with a warning printed) when the value could not be written.
bool data_set(DataStore &store, const std::string &key, const std::string &bytes);

}  // namespace vorn
