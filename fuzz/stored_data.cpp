// What the host reads back from disk: a stored-data record, and the registration cache
// ("VORNREG1", then CACHE_ENTRY and CACHE_FAILURE frames, each entry's INSTALL frames
// turned into procedures).
#include <cstdint>
#include <string>

#include "core/data_store.h"
#include "core/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view file(reinterpret_cast<const char *>(data), size);
  // A record that decodes is exactly what encoding its bytes gives back.
  if (std::optional<std::string> bytes = vorn::decode_record(file)) {
    if (vorn::encode_record(*bytes) != file) __builtin_trap();
  }
  // So is a cache: every field of every frame is kept, so writing it again gives its bytes.
  if (std::optional<std::vector<vorn::CacheEntry>> entries = vorn::decode_registry_file(file)) {
    std::string again;
    if (!vorn::encode_registry_file(*entries, again) || again != file) __builtin_trap();
  }
  return 0;
}
