/*
 * Keeps byte strings by key, one file per key in the store's folder, with store.seen as the copy
 * in memory. A read asks seen first, then the file, and remembers the outcome; a write updates
 * seen, then replaces the file through a temporary one. Reader and writer share one layout: 8
 * bytes of magic, the payload's length and its CRC-32 (both little-endian), then the payload.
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
#include <fstream>
#include <iterator>

#include "messages.h"

namespace vorn {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'D', 'A', 'T', '1'};

void put_le32(std::string &s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
uint32_t get_le32(const char *p) {
  uint32_t v = 0;
  // Through uint8_t first: a char of 0x80 or more may be negative, and its sign bits would fill
  // the higher bytes.
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[k])) << (8 * k);
  return v;
}

uint32_t crc_of(const std::string &bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool make_dirs(const std::string &dir) {
  std::string partial;
  for (size_t k = 0; k <= dir.size(); ++k) {
    if (k == dir.size() || (dir[k] == '/' && k > 0)) {
      partial = dir.substr(0, k);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  // EEXIST above also covers a plain file of that name, so this decides whether dir is a folder.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_of(const DataStore &store, const std::string &key) {
  return store.dir + "/" + escape_key(key) + ".dat";
}

}  // namespace

std::string default_data_dir() {
  if (const char *v = std::getenv("VORN_DATA_DIR"); v && *v) return v;
  if (const char *v = std::getenv("XDG_STATE_HOME"); v && *v) return std::string(v) + "/vorn";
  const char *home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/vorn";
}

// '%' is escaped too, so different keys get different names, and neither '/' nor '.' can steer the
// path: "a/b" gives "a%2Fb".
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

std::optional<std::string> data_get(DataStore &store, const std::string &key) {
  if (auto it = store.seen.find(key); it != store.seen.end()) return it->second;
  std::optional<std::string> value;
  std::string path = path_of(store, key);
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The minimum is tested first because the reads after it need 16 bytes; a 5-byte payload must
    // make a file of exactly 21.
    bool ok = file.size() >= 16 && file.size() <= 16 + wire::kMaxDataSize &&
              std::memcmp(file.data(), kMagic, 8) == 0 &&
              get_le32(file.data() + 8) == file.size() - 16;
    if (ok) {
      std::string bytes = file.substr(16);
      ok = crc_of(bytes) == get_le32(file.data() + 12);
      if (ok) value = std::move(bytes);
    }
    if (!ok) {
      std::fprintf(stderr,
                   "vorn: warning: the data stored under '%s' in %s is damaged; "
                   "reading it as nothing stored\n",
                   key.c_str(), path.c_str());
    }
  }
  // A missing or damaged file is remembered as nullopt, so later reads through this store neither
  // open it nor warn again.
  store.seen[key] = value;
  return value;
}

bool data_set(DataStore &store, const std::string &key, const std::string &bytes) {
  store.seen[key] = bytes;
  std::string path = path_of(store, key);
  std::string file(kMagic, 8);
  put_le32(file, static_cast<uint32_t>(bytes.size()));
  put_le32(file, crc_of(bytes));
  file += bytes;
  // Made beside the target, so that the rename stays within one file system and swaps the whole
  // file at once.
  std::string tmp = path + ".XXXXXX";
  int fd = make_dirs(store.dir) ? mkostemp(tmp.data(), O_CLOEXEC) : -1;
  bool ok = fd >= 0;
  if (ok) {
    size_t done = 0;
    while (ok && done < file.size()) {
      ssize_t n = write(fd, file.data() + done, file.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the final name is not given to data still waiting to be
    // written.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "vorn: warning: the data under '%s' could not be stored in %s: %s\n",
                 key.c_str(), store.dir.c_str(), std::strerror(errno));
  }
  return ok;
}

}  // namespace vorn
