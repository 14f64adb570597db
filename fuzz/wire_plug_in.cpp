// The plug-in's side of the wire: a byte stream from "the host", read message by message
// the way libvorn reads it, and every field checked the way libvorn checks it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec.h"
#include "framing.h"
#include "validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  wire::UniqueFd reader(sv[0]), writer(sv[1]);
  int bytes = 1 << 20;
  setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  if (write(writer.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  writer.reset();
  for (;;) {
    wire::Message m;
    std::string error;
    if (wire::recv_message(reader.get(), wire::TO_PLUG_IN, m, error) != wire::Recv::OK) break;
    wire::Reader r{m};
    switch (m.type) {
      case wire::MSG_CONFIG: {
        r.u32();
        r.f64();
        r.i32();
        for (int k = 0; k < 4; ++k) r.u32();
        r.i32();
        r.str();
        break;
      }
      case wire::MSG_RUN: {
        r.str();
        uint32_t n = r.count();
        for (uint32_t k = 0; k < n; ++k) {
          wire::valid_param_type(r.i32());
          r.u64();
        }
        break;
      }
      case wire::MSG_DATA:
        r.i32();
        r.str();
        break;
      case wire::MSG_DRAWABLE: {
        r.i32();
        uint32_t w = r.u32(), h = r.u32(), bpp = r.u32();
        r.i32();
        r.i32();
        int32_t x1 = r.i32(), y1 = r.i32(), x2 = r.i32(), y2 = r.i32();
        wire::valid_drawable(w, h, bpp, x1, y1, x2, y2, error);
        break;
      }
      case wire::MSG_NO_DRAWABLE:
        r.i32();
        break;
      default:
        break;
    }
  }
  return 0;
}
