#include "data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd.h"
#include "messages.h"

namespace vorn {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'D', 'A', 'T', '1'};

void put_le32(std::string &s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
uint32_t get_le32(const char *p) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[k])) << (8 * k);
  return v;
}

uint32_t crc_of(std::string_view bytes) {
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
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

std::string path_of(const std::string &dir, const std::string &key) {
  return dir + "/" + escape_key(key) + ".dat";
}

}  // namespace

std::string default_data_dir() {
  if (const char *v = std::getenv("VORN_DATA_DIR"); v && *v) return v;
  if (const char *v = std::getenv("XDG_STATE_HOME"); v && *v) return std::string(v) + "/vorn";
  const char *home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/vorn";
}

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
  uint64_t old = it == store.seen.end() ? 0 : entry_cost(key, it->second);
  uint64_t now = store.seen_bytes - old + entry_cost(key, value);
  if (now > kMaxStoredPerRun) return false;
  store.seen_bytes = now;
  store.seen[key] = value;
  return true;
}

// The file's contents when it is no larger than a record can be; a larger one is damaged
// and is not read into memory.
std::optional<std::string> read_bounded(const std::string &path, bool &exists) {
  exists = false;
  wire::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  exists = true;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > 16 + wire::kMaxDataSize) {
    return std::nullopt;
  }
  std::string file(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < file.size()) {
    ssize_t n = read(fd.get(), file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return file;
}

}  // namespace

std::optional<std::string> data_get(DataStore &store, const std::string &key) {
  if (auto it = store.seen.find(key); it != store.seen.end()) return it->second;
  std::string path = path_of(store.read_dir.empty() ? store.dir : store.read_dir, key);
  bool exists = false;
  std::optional<std::string> file = read_bounded(path, exists);
  std::optional<std::string> value = file ? decode_record(*file) : std::nullopt;
  if (exists && !value) {
    std::fprintf(stderr,
                 "vorn: warning: the data stored under '%s' in %s is damaged; "
                 "reading it as nothing stored\n",
                 key.c_str(), path_of(store.dir, key).c_str());  // a batch's copy: its origin
  }
  remember(store, key, value);  // over the budget, later reads go to the file again
  return value;
}

bool data_set(DataStore &store, const std::string &key, const std::string &bytes) {
  if (!remember(store, key, bytes)) {
    if (!store.warned_full) {
      std::fprintf(stderr,
                   "vorn: warning: the plug-in stored more than %llu MiB in this run; the values "
                   "under '%s' and any later ones were not stored\n",
                   static_cast<unsigned long long>(kMaxStoredPerRun >> 20), key.c_str());
      store.warned_full = true;
    }
    return false;
  }
  std::string path = path_of(store.dir, key);
  std::string file = encode_record(bytes);
  std::string tmp = path + ".XXXXXX";
  const char *step = "cannot make the folder";
  int fd = -1;
  if (make_dirs(store.dir)) {
    step = "cannot make a file there";
    fd = mkostemp(tmp.data(), O_CLOEXEC);
  }
  bool ok = fd >= 0;
  int err = errno;
  if (ok) {
    step = "cannot write";
    size_t done = 0;
    while (ok && done < file.size()) {
      ssize_t n = write(fd, file.data() + done, file.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    err = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
      ok = false;
      err = errno;
      step = "cannot rename the new file";
    }
    if (!ok) unlink(tmp.c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "vorn: warning: the values under '%s' were not stored: %s in %s: %s\n",
                 key.c_str(), step, store.dir.c_str(), std::strerror(err ? err : EIO));
  }
  return ok;
}

}  // namespace vorn
