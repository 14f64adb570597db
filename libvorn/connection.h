// connection.h: the plug-in's one connection to the host and what the host told it.
#pragma once

#include <vorn.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "records.h"

namespace libvorn {

// A drawable as the host described it, with its pixels and shadow mapped.
struct Drawable {
  HostDrawable pub{};
  const uint8_t *pixels = nullptr;  // read-only mapping of the drawable
  uint8_t *shadow = nullptr;        // read-write mapping of its shadow
  uint64_t bytes = 0;               // width * height * bpp, the length of each mapping
  bool has_alpha = false;
  bool has_selection = false;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Fill the two maps' page tables ahead of the pass, which starts at once (populate.h).
  std::jthread fill_pixels, fill_shadow;
  ~Drawable();
};

enum class Mode { NONE, QUERY, RUN };

struct Connection {
  int sock = -1;
  Mode mode = Mode::NONE;
  bool in_query_proc = false;
  std::string program;  // for diagnostics
  uint32_t tile_width = 64;
  double gamma = 1.0;
  int32_t install_cmap = 0;
  unsigned char color_cube[4] = {6, 6, 4, 24};
  bool has_gtkrc = false;
  std::string gtkrc;
  std::map<int32_t, std::unique_ptr<Drawable>> drawables;
};

Connection &conn();

// A misuse by the plug-in that the library refuses: one line on standard error.
void diagnostic(const char *call, const std::string &what);

// The conversation cannot go on: report and end the process with status 3.
[[noreturn]] void lost_host(const std::string &why);

// Sends a message; a failure ends the process.
void send(const wire::Message &m);
// Sends a request and returns the reply, which must be one of the given types.
wire::Message request(const wire::Message &m, std::initializer_list<uint32_t> reply_types);
// Receives the next message from the host, which must be one of the given types.
wire::Message receive(std::initializer_list<uint32_t> types);

// The record in m. A message that is not one ends the conversation with a protocol error.
template <class R>
R decoded(wire::Message &m) {
  R r;
  std::string error;
  if (!wire::from_message(m, r, error)) lost_host("protocol error: " + error);
  return r;
}

// The drawable with this id, asking the host the first time; null when it has none.
Drawable *find_drawable(int32_t id);

}  // namespace libvorn
