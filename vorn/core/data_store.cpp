/*
 * Keeps each key's value as one checksummed file and serves a run's reads and writes through the
 * map in its DataStore. A read takes the map's answer first, then the decoded file, and remembers
 * the result, even when it is that nothing was stored. A write must fit the run's budget in the
 * map before it reaches the disk, so the budget bounds both memory and files.
 */
#include "data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/own_file.h"
#include "base/replace_file.h"
#include "base/say.h"
#include "messages.h"

namespace vorn {
namespace {

// Eight characters with no terminating NUL, so each use has to give the length 8 itself.
constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'D', 'A', 'T', '1'};

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void put_le32(std::string &s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
uint32_t get_le32(const char *p) {
  uint32_t v = 0;
  // Through uint8_t first: where char is signed, a byte of 0x80 or more would otherwise
  // sign-extend and set the higher bits.
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[k])) << (8 * k);
  return v;
}

uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Makes each missing parent in turn: for "/a/b" it tries "/a", then "/a/b". On failure errno holds
// the reason, which data_set prints.
bool make_dirs(const std::string &dir) {
  std::string partial;
  for (size_t k = 0; k <= dir.size(); ++k) {
    if (k == dir.size() || (dir[k] == '/' && k > 0)) {
      partial = dir.substr(0, k);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the last component is
  // checked to be a directory.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

std::string path_of(const std::string &dir, const std::string &key) {
  return dir + "/" + escape_key(key) + ".dat";
}

}  // namespace

std::string default_data_dir() {
  // A variable set to the empty string counts as unset.
  if (const char *v = std::getenv("VORN_DATA_DIR"); v && *v) return v;
  std::string state = user_folder("XDG_STATE_HOME", ".local/state");
  return state.empty() ? "" : state + "/vorn";
}

// '/' is 0x2F, so it becomes "%2F". '%' is escaped too, which keeps the names of different keys
// different.
std::string escape_key(const std::string &key) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encode_record(std::string_view bytes) {
  std::string file(kMagic, 8);
  put_le32(file, static_cast<uint32_t>(bytes.size()));
  put_le32(file, crc_of(bytes));
  file += bytes;
  return file;
}

std::optional<std::string> decode_record(std::string_view file) {
  // The size test comes first: it keeps the reads at offsets 8 and 12 in range and size - 16 from
  // wrapping. A 5-byte value makes a 21-byte file whose length field must be 5; an empty value is
  // a valid 16-byte file.
  if (file.size() < 16 || file.size() > 16 + wire::kMaxDataSize ||
      std::memcmp(file.data(), kMagic, 8) != 0 || get_le32(file.data() + 8) != file.size() - 16) {
    return std::nullopt;
  }
  std::string_view bytes = file.substr(16);
  if (crc_of(bytes) != get_le32(file.data() + 12)) return std::nullopt;
  return std::string(bytes);
}

namespace {

// What an entry of seen costs, roughly: the key, the value and the map's own node.
uint64_t entry_cost(const std::string &key, const std::optional<std::string> &value) {
  return 64 + key.size() + (value ? value->size() : 0);
}

// Remembers what this run saw under key, within the run's budget. False when over it.
bool remember(DataStore &store, const std::string &key, const std::optional<std::string> &value) {
  auto it = store.seen.find(key);
  // An overwrite gives back the old entry's cost: under a 2-byte key, 100 bytes cost 166, and
  // replacing them with 40 brings the total to 106. A refusal changes neither seen nor seen_bytes.
  uint64_t old = it == store.seen.end() ? 0 : entry_cost(key, it->second);
  uint64_t now = store.seen_bytes - old + entry_cost(key, value);
  if (now > kMaxStoredPerRun) return false;
  store.seen_bytes = now;
  store.seen[key] = value;
  return true;
}

}  // namespace

std::optional<std::string> data_get(DataStore &store, const std::string &key) {
  if (auto it = store.seen.find(key); it != store.seen.end()) return it->second;
  if (store.dir.empty()) return std::nullopt;  // no folder for stored values: nothing stored
  std::string path = path_of(store.read_dir.empty() ? store.dir : store.read_dir, key);
  std::string file, why;
  // A larger file is damaged and is not read into memory.
  OwnFile read = read_own_file(path, 16 + wire::kMaxDataSize, file, why);
  std::optional<std::string> value =
      read == OwnFile::READ ? decode_record(file) : std::optional<std::string>();
  if (read != OwnFile::MISSING && !value) {
    // A batch reads a copy: the message names its origin.
    warn("the data stored under '" + key + "' in " + path_of(store.dir, key) +
         " is damaged; reading it as nothing stored");
  }
  remember(store, key, value);  // over the budget, later reads go to the file again
  return value;
}

bool data_set(DataStore &store, const std::string &key, const std::string &bytes) {
  if (!remember(store, key, bytes)) {
    if (!store.warned_full) {
      warn("the plug-in stored more than " + std::to_string(kMaxStoredPerRun >> 20) +
           " MiB in this run; the values under '" + key + "' and any later ones were not stored");
      store.warned_full = true;
    }
    return false;
  }
  // The value is already in seen, so this run still reads it back although nothing reaches the
  // disk. The same holds when the write below fails.
  if (store.dir.empty()) {
    warn("the values under '" + key +
         "' were not stored: there is no folder for them (HOME and XDG_STATE_HOME are unset or "
         "not absolute; use --data-dir)");
    return false;
  }
  std::string error = "cannot make the folder " + store.dir + ": ";
  bool ok = make_dirs(store.dir);
  if (!ok) {
    error += std::strerror(errno);
  } else {
    ok = write_file_atomically(path_of(store.dir, key), encode_record(bytes), 0600, error);
  }
  if (!ok) {
    warn("the values under '" + key + "' were not stored in " + store.dir + ": " + error);
  }
  return ok;
}

}  // namespace vorn
