#include "registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "base/own_file.h"
#include "base/replace_file.h"
#include "base/say.h"
#include "base/signals.h"
#include "locations.h"
#include "query.h"
#include "registry_file.h"
#include "trusted_files.h"

namespace vorn {

namespace {

// A cache larger than this is not one vorn wrote (a plug-in registers 16 MiB at most).
constexpr uint64_t kMaxCacheBytes = 64u << 20;

bool stat_key(const std::string &path, CacheKey &key) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  key.path = path;
  key.size = static_cast<uint64_t>(st.st_size);
  key.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

// "" when there is no folder of the user's for it: then there is no cache.
std::string cache_path() {
  std::string cache = user_folder("XDG_CACHE_HOME", ".cache");
  return cache.empty() ? "" : cache + "/vorn/registry";
}

// The whole cache, or nothing when any part of it does not decode, or when it is not a
// regular file of a sane size (a FIFO or a link to a device planted there is not read).
std::vector<CacheEntry> read_cache() {
  std::string path = cache_path(), bytes, why;
  if (path.empty() || read_own_file(path, kMaxCacheBytes, bytes, why) != OwnFile::READ) return {};
  std::optional<std::vector<CacheEntry>> entries = decode_registry_file(bytes);
  return entries ? std::move(*entries) : std::vector<CacheEntry>{};
}

void write_cache(const std::vector<CacheEntry> &entries) {
  std::string bytes, error;
  if (!encode_registry_file(entries, bytes)) return;
  std::string path = cache_path();
  if (path.empty()) return;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string parent = dir.substr(0, dir.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // A cache is a convenience: no cache, no harm.
  write_file_atomically(path, bytes, 0600, error);
}

std::string absolute(const std::string &path) {
  if (char *real = realpath(path.c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    return r;
  }
  return path;
}

}  // namespace

std::vector<std::string> plug_in_directories() {
  std::vector<std::string> dirs;
  if (const char *v = std::getenv("VORN_PLUG_IN_PATH"); v && *v) {
    std::string all = v, relative;
    size_t start = 0;
    while (start <= all.size()) {
      size_t colon = all.find(':', start);
      if (colon == std::string::npos) colon = all.size();
      std::string dir = all.substr(start, colon - start);
      // A relative folder would be another one in every directory vorn is run from.
      if (!dir.empty() && dir[0] != '/') {
        relative += (relative.empty() ? "" : ", ") + dir;
      } else if (!dir.empty()) {
        dirs.push_back(std::move(dir));
      }
      start = colon + 1;
    }
    if (!relative.empty()) {
      warn("VORN_PLUG_IN_PATH: ignoring " + relative + ": a plug-in folder is an absolute path");
    }
  }
  for (std::string &dir : default_plug_in_directories()) dirs.push_back(std::move(dir));
  return dirs;
}

std::vector<std::string> plug_ins_in(const std::string &dir) {
  std::vector<std::string> found;
  DIR *d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
      continue;
    }
    if (std::string why = why_not_trusted(dir, path); !why.empty()) {
      warn("skipping " + path + ": " + why);
      continue;
    }
    found.push_back(absolute(path));
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

bool registrations(const std::string &given, const PlugInSettings &settings,
                   std::vector<Procedure> &out, Error &error) {
  std::string path = absolute(given);
  CacheKey key;
  if (!stat_key(path, key)) {
    error = {ErrorKind::NOT_FOUND, "no such file"};
    return false;
  }
  std::vector<CacheEntry> cache = read_cache();
  for (const CacheEntry &e : cache) {
    if (e.key == key) {
      if (e.failure) {
        error = {ErrorKind::PLUG_IN, *e.failure + " (remembered until the file changes)"};
        return false;
      }
      out = e.procedures;
      return true;
    }
  }
  CacheEntry entry{key, {}, {}};
  bool host_short = false;
  if (std::string why; !query_plug_in(path, settings, entry.procedures, why, host_short)) {
    if (host_short) {  // not the plug-in's fault: not remembered
      error = {ErrorKind::PLUG_IN, why};
      return false;
    }
    if (interrupted()) {  // not the plug-in's fault: not remembered
      // Said so, however the plug-in's end showed first (the signal kills it, and a query
      // that was just starting sees it crash before it sees the signal).
      error = {ErrorKind::INTERRUPTED, "interrupted"};
      return false;
    }
    entry.failure = why;
    error = {ErrorKind::PLUG_IN, why};
  }
  // Keep the entries that still describe their files, and add this one.
  std::vector<CacheEntry> kept;
  for (CacheEntry &e : cache) {
    CacheKey now;
    if (e.key.path != path && stat_key(e.key.path, now) && now == e.key) {
      kept.push_back(std::move(e));
    }
  }
  bool ok = !entry.failure;
  if (ok) out = entry.procedures;
  kept.push_back(std::move(entry));
  write_cache(kept);
  return ok;
}

std::vector<Procedure> all_procedures(const PlugInSettings &settings) {
  std::vector<Procedure> all;
  std::map<std::string, std::string> names;  // procedure name: the plug-in that registered it
  std::set<std::string> seen_paths;
  for (const std::string &dir : plug_in_directories()) {
    for (const std::string &path : plug_ins_in(dir)) {
      if (!seen_paths.insert(path).second) continue;
      std::vector<Procedure> procs;
      Error error;
      if (!registrations(path, settings, procs, error)) {
        if (interrupted()) return all;
        warn("skipping the plug-in " + path + ": it " + error.message);
        continue;
      }
      for (Procedure &p : procs) {
        auto [at, added] = names.emplace(p.name, path);
        if (added) {
          all.push_back(std::move(p));
        } else if (at->second != path) {
          warn(path + " registers " + p.name + ", which " + at->second +
               " registered first; the one in " + at->second + " is used");
        }
      }
    }
  }
  return all;
}

}  // namespace vorn
