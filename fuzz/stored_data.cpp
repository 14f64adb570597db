// What the host reads back from disk: a stored-data record, and the registration cache
// (frames of CACHE_ENTRY and INSTALL messages, each INSTALL turned into a procedure).
#include <cstdint>
#include <string>

#include "codec.h"
#include "core/data_store.h"
#include "core/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view file(reinterpret_cast<const char *>(data), size);
  // A record that decodes is exactly what encoding its bytes gives back.
  if (std::optional<std::string> bytes = vorn::decode_record(file)) {
    if (vorn::encode_record(*bytes) != file) __builtin_trap();
  }
  std::span<const uint8_t> all(data, size);
  size_t offset = 0;
  std::string error;
  while (offset < all.size()) {
    wire::Message m;
    size_t before = offset;
    if (!wire::decode_frame(all, offset, m, error)) break;
    if (offset <= before || offset > all.size()) __builtin_trap();
    if (m.type == wire::MSG_INSTALL) {
      vorn::Procedure p;
      if (vorn::procedure_from_message(m, p, error)) {
        // A procedure read back encodes to a frame that decodes to the same procedure.
        std::string again;
        if (!wire::encode_frame(vorn::message_from_procedure(p), again, error)) __builtin_trap();
        size_t at = 0;
        wire::Message back;
        vorn::Procedure q;
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(again.data()),
                                       again.size());
        if (!wire::decode_frame(bytes, at, back, error) ||
            !vorn::procedure_from_message(back, q, error) || q.name != p.name ||
            q.args.size() != p.args.size()) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
