// The plug-in's side of the wire: a byte stream from "the host", read message by message
// the way libvorn reads it, each message decoded into its record and checked the way libvorn
// checks it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framing.h"
#include "records.h"
#include "validate.h"

namespace {

template <class R>
bool decode(wire::Message &m, R &r) {
  std::string error;
  return wire::from_message(m, r, error);
}

}  // namespace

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
    switch (m.type) {
      case wire::MSG_HELLO: {
        wire::Hello r;
        decode(m, r);
        break;
      }
      case wire::MSG_CONFIG: {
        wire::Config r;
        decode(m, r);
        break;
      }
      case wire::MSG_RUN: {
        wire::Run r;
        decode(m, r);
        break;
      }
      case wire::MSG_DATA: {
        wire::Data r;
        decode(m, r);
        break;
      }
      case wire::MSG_DRAWABLE: {
        wire::Drawable r;
        if (decode(m, r)) {
          wire::valid_drawable(r.width, r.height, r.bpp, r.x1, r.y1, r.x2, r.y2, error);
        }
        break;
      }
      case wire::MSG_NO_DRAWABLE: {
        wire::NoDrawable r;
        decode(m, r);
        break;
      }
      case wire::MSG_ACK: {
        wire::Ack r;
        decode(m, r);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
