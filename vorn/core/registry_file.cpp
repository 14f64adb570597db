/*
 * Turns the cached entries into one string of bytes and back. An INSTALL frame names no entry of
 * its own: its place ties it to the entry frame last before it, so both directions must keep the
 * order.
 */
#include "registry_file.h"

#include <span>

#include "codec.h"

namespace vorn {

bool encode_registry_file(const std::vector<CacheEntry> &entries, std::string &out) {
  std::string bytes(kRegistryMagic), error;
  for (const CacheEntry &e : entries) {
    wire::Message m =
        e.failure
            ? wire::to_message(CachedFailure{e.key.path, e.key.size, e.key.mtime_ns, *e.failure})
            : wire::to_message(CachedPlugIn{e.key.path, e.key.size, e.key.mtime_ns});
    if (!wire::encode_frame(kRegistryFrames, m, bytes, error)) return false;
    // A failed entry must come with no procedures: an INSTALL after a failure makes the decoder
    // refuse the whole file.
    for (const Procedure &p : e.procedures) {
      if (!wire::encode_frame(kRegistryFrames, message_from_procedure(p), bytes, error)) {
        return false;
      }
    }
  }
  // Set only here, so a failed encoding leaves the caller's string as it was.
  out = std::move(bytes);
  return true;
}

std::optional<std::vector<CacheEntry>> decode_registry_file(std::string_view bytes) {
  // Bytes shorter than the magic give a shorter view, which compares unequal, so an empty file is
  // refused here too.
  if (bytes.substr(0, kRegistryMagic.size()) != kRegistryMagic) return std::nullopt;
  std::span<const uint8_t> all(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  std::vector<CacheEntry> entries;
  size_t offset = kRegistryMagic.size();
  std::string error;
  // The magic alone, 8 bytes, skips the loop and gives an empty list, not a failure.
  while (offset < all.size()) {
    wire::Message m;
    if (!wire::decode_frame(kRegistryFrames, all, offset, m, error)) return std::nullopt;
    if (m.type == CachedPlugIn::kId.type) {
      CachedPlugIn file;
      if (!wire::from_message(m, file, error)) return std::nullopt;
      entries.push_back(CacheEntry{{std::move(file.path), file.size, file.mtime_ns}, {}, {}});
    } else if (m.type == CachedFailure::kId.type) {
      CachedFailure file;
      if (!wire::from_message(m, file, error)) return std::nullopt;
      entries.push_back(
          CacheEntry{{std::move(file.path), file.size, file.mtime_ns}, {}, std::move(file.why)});
    } else if (m.type == wire::MSG_INSTALL && !entries.empty() && !entries.back().failure) {
      Procedure p;
      if (!procedure_from_message(m, p, error)) return std::nullopt;
      p.plug_in = entries.back().key.path;
      entries.back().procedures.push_back(std::move(p));
    } else {
      return std::nullopt;
    }
  }
  return entries;
}

}  // namespace vorn
