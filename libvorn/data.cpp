// Stored data: bytes the host keeps between runs under a key.
#include <cstring>
#include <string>

#include "connection.h"
#include "validate.h"

using namespace libvorn;

namespace {

// The host's answer for key: false when nothing is stored (or the key is refused).
bool fetch(const char *call, const char *key, std::string &bytes) {
  std::string error;
  if (!key || !wire::valid_key(key, error)) {
    diagnostic(call, key ? error : "a null key");
    return false;
  }
  // Checked before the request goes out, so a call from init_proc or query_proc during a query
  // never puts a GetData message into that conversation.
  if (conn().mode != Mode::RUN) {
    diagnostic(call, "stored data is only there during a run");
    return false;
  }
  // One round trip for each call, with nothing kept here: a caller that asks for the size and then
  // for the bytes sends GetData twice.
  wire::Message reply = request(wire::to_message(wire::GetData{key}), {wire::MSG_DATA});
  wire::Data data = decoded<wire::Data>(reply);
  bytes = std::move(data.bytes.data);
  return data.present;
}

}  // namespace

extern "C" uint32_t vorn_get_data_size(const char *key) {
  std::string bytes;
  if (!fetch("vorn_get_data_size", key, bytes)) return 0;
  // Zero can mean a refused key, nothing stored, or an empty value stored; the caller cannot tell
  // these apart from the result.
  return static_cast<uint32_t>(bytes.size());
}

extern "C" void vorn_get_data(const char *key, void *dest) {
  std::string bytes;
  if (!fetch("vorn_get_data", key, bytes)) return;
  if (!dest) {
    diagnostic("vorn_get_data", "a null destination");
    return;
  }
  // No length comes in, so dest must have room for the whole value, as vorn_get_data_size reports
  // it. When fetch fails, dest is left untouched.
  std::memcpy(dest, bytes.data(), bytes.size());
}

extern "C" void vorn_set_data(const char *key, const void *src, uint32_t nbytes) {
  std::string error;
  if (!key || !wire::valid_key(key, error)) {
    diagnostic("vorn_set_data", key ? error + "; nothing stored" : "a null key; nothing stored");
    return;
  }
  if (conn().mode != Mode::RUN) {
    diagnostic("vorn_set_data", "stored data is only there during a run; nothing stored");
    return;
  }
  // A null source is accepted when nbytes is 0, which stores an empty value under the key.
  if (nbytes > wire::kMaxDataSize || (nbytes > 0 && !src)) {
    diagnostic("vorn_set_data", "at most " + std::to_string(wire::kMaxDataSize) +
                                    " bytes from a valid source; nothing stored");
    return;
  }
  std::string bytes(static_cast<const char *>(src), nbytes);
  send(wire::to_message(wire::SetData{key, {std::move(bytes)}}));
}
