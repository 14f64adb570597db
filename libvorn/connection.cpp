/*
 * Keeps a plug-in's side of its conversation with the host: one process-wide Connection, messages
 * over its socket, and drawables fetched by id on first use. find_drawable() asks through
 * request(), maps the two descriptors it gets back and keeps the result for later calls. A broken
 * conversation is not reported to the caller: lost_host() prints a line and ends the process.
 */
#include "connection.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framing.h"
#include "populate.h"
#include "validate.h"

namespace libvorn {

// The fill threads work on the mapped memory, so both are stopped and joined before it is
// unmapped.
Drawable::~Drawable() {
  for (std::jthread *fill : {&fill_pixels, &fill_shadow}) {
    fill->request_stop();
    if (fill->joinable()) fill->join();
  }
  if (pixels) munmap(const_cast<uint8_t *>(pixels), bytes);
  if (shadow) munmap(shadow, bytes);
}

Connection &conn() {
  static Connection c;
  return c;
}

void diagnostic(const char *call, const std::string &what) {
  std::fprintf(stderr, "%s: %s: %s\n", conn().program.c_str(), call, what.c_str());
}

// _Exit runs no destructors or exit handlers, so the static Connection and its fill threads are
// not torn down.
void lost_host(const std::string &why) {
  std::fprintf(stderr, "%s: the conversation with vorn ended: %s\n", conn().program.c_str(),
               why.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

void send(const wire::Message &m) {
  std::string error;
  if (!wire::send_message(conn().sock, m, error)) lost_host(error);
}

// Returns only a message of one of TYPES, so a caller need handle no others.
wire::Message receive(std::initializer_list<uint32_t> types) {
  wire::Message reply;
  std::string error;
  switch (wire::recv_message(conn().sock, wire::TO_PLUG_IN, reply, error)) {
    case wire::Recv::OK:
      break;
    case wire::Recv::END:
      lost_host("the host hung up");
    default:
      lost_host("protocol error: " + error);
  }
  for (uint32_t t : types) {
    if (reply.type == t) return reply;
  }
  lost_host("protocol error: unexpected " + wire::type_name(reply.type));
}

// The next message to arrive is taken as the answer, so replies are matched by order and type
// alone; find_drawable compares the ids itself.
wire::Message request(const wire::Message &m, std::initializer_list<uint32_t> reply_types) {
  send(m);
  return receive(reply_types);
}

namespace {

constexpr char kAnotherDrawable[] = "protocol error: the host answered for another drawable";

// Maps a descriptor of at least bytes bytes; null when it is smaller. A mapping that the
// system refuses (no address space left under a limit) ends the plug-in with a message
// naming WHAT and its size.
void *map_fd(int fd, uint64_t bytes, int prot, const wire::Drawable &d, const char *what) {
  // Touching a mapped page beyond the file's end raises SIGBUS, hence the size check before
  // mapping.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < bytes) {
    return nullptr;
  }
  void *p = mmap(nullptr, bytes, prot, MAP_SHARED, fd, 0);
  if (p != MAP_FAILED) return p;
  const int error = errno;
  std::fprintf(stderr,
               "%s: cannot map the %s of drawable %d (%u x %u, %u bytes a pixel, %llu MiB of "
               "pixels): %s\n",
               conn().program.c_str(), what, d.id, d.width, d.height, d.bpp,
               static_cast<unsigned long long>((bytes + (1 << 19)) >> 20), std::strerror(error));
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

// The connection owns the result. A null answer is not remembered: a later call in RUN mode asks
// the host again, while in other modes only drawables already held are found.
Drawable *find_drawable(int32_t id) {
  Connection &c = conn();
  if (auto it = c.drawables.find(id); it != c.drawables.end()) return it->second.get();
  if (c.mode != Mode::RUN) return nullptr;
  wire::Message reply =
      request(wire::to_message(wire::GetDrawable{id}), {wire::MSG_DRAWABLE, wire::MSG_NO_DRAWABLE});
  if (reply.type == wire::MSG_NO_DRAWABLE) {
    if (decoded<wire::NoDrawable>(reply).id != id) lost_host(kAnotherDrawable);
    return nullptr;
  }
  wire::Drawable got = decoded<wire::Drawable>(reply);
  if (got.id != id) lost_host(kAnotherDrawable);

  auto d = std::make_unique<Drawable>();
  d->pub.id = id;
  d->pub.width = got.width;
  d->pub.height = got.height;
  d->pub.bpp = got.bpp;
  d->has_alpha = got.has_alpha;
  d->has_selection = got.has_selection;
  d->x1 = got.x1;
  d->y1 = got.y1;
  d->x2 = got.x2;
  d->y2 = got.y2;
  std::string error;
  // Checked before the dimensions are multiplied and used as a mapping size.
  if (!wire::valid_drawable(d->pub.width, d->pub.height, d->pub.bpp, d->x1, d->y1, d->x2, d->y2,
                            error)) {
    lost_host("protocol error: DRAWABLE: " + error);
  }
  if (d->has_alpha != (d->pub.bpp == 4)) lost_host("protocol error: DRAWABLE: alpha and bpp");
  // Widened first, as 40000 x 40000 x 4 does not fit in 32 bits.
  d->bytes = uint64_t{d->pub.width} * d->pub.height * d->pub.bpp;
  d->pixels =
      static_cast<const uint8_t *>(map_fd(got.pixels.get(), d->bytes, PROT_READ, got, "pixels"));
  d->shadow = static_cast<uint8_t *>(
      map_fd(got.shadow.get(), d->bytes, PROT_READ | PROT_WRITE, got, "shadow"));
  if (!d->pixels || !d->shadow) {
    lost_host("protocol error: DRAWABLE: the pixel memory is smaller than the drawable");
  }
  // The pass touches every page: their tables are filled ahead of it, side by side.
  d->fill_pixels = populate_ahead(const_cast<uint8_t *>(d->pixels), d->bytes, Access::READ);
  d->fill_shadow = populate_ahead(d->shadow, d->bytes, Access::WRITE);
  d->pub.priv = d.get();
  // Taken before the move, which leaves d empty; the object itself stays where it is.
  Drawable *raw = d.get();
  c.drawables[id] = std::move(d);
  return raw;
}

}  // namespace libvorn
