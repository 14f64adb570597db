// records.h: the record of every message, the one codec both sides use (record.h walks the
// fields). A field's comment says what it holds where the name alone does not.
//
// Adding a message: its type and signature (messages.h, messages.cpp), its record here (and
// its rule, if it has one, in records.cpp), and the handlers on the two sides.
#pragma once

#include <vorn.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "record.h"

namespace wire {

// A message with no fields.
template <uint32_t T>
struct Empty {
  static constexpr uint32_t kType = T;
  template <class S>
  static auto fields(S &) {
    return std::tie();
  }
};

// Both ways, first. version is the sender's VORN_PROTOCOL_VERSION.
struct Hello {
  static constexpr uint32_t kType = MSG_HELLO;
  uint32_t version = VORN_PROTOCOL_VERSION;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.version);
  }
};

// host -> plug-in: the tile width and the display preferences.
struct Config {
  static constexpr uint32_t kType = MSG_CONFIG;
  uint32_t tile_width = 64;
  double gamma = 1.0;
  int32_t install_cmap = 0;
  std::array<uint32_t, 4> color_cube{};  // shades of red, green, blue, grey: each at most 255
  bool has_gtkrc = false;
  std::string gtkrc;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.tile_width, s.gamma, s.install_cmap, s.color_cube, s.has_gtkrc, s.gtkrc);
  }
};
bool check(const Config &c, std::string &error);

using Query = Empty<MSG_QUERY>;

struct Run {
  static constexpr uint32_t kType = MSG_RUN;
  std::string procedure;
  std::vector<ProcParam> args;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.procedure, s.args);
  }
};
bool check(const Run &r, std::string &error);

// The answer to GET_DATA.
struct Data {
  static constexpr uint32_t kType = MSG_DATA;
  bool present = false;
  Bytes bytes;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.present, s.bytes);
  }
};

// The answer to GET_DRAWABLE for a drawable that exists: its description, its pixels
// (read-only) and its shadow (read-write). Mask bounds: x2 and y2 exclusive.
struct Drawable {
  static constexpr uint32_t kType = MSG_DRAWABLE;
  int32_t id = 0;
  uint32_t width = 0, height = 0, bpp = 0;
  bool has_alpha = false, has_selection = false;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  UniqueFd pixels, shadow;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id, s.width, s.height, s.bpp, s.has_alpha, s.has_selection, s.x1, s.y1, s.x2,
                    s.y2, s.pixels, s.shadow);
  }
};

// The answer to GET_DRAWABLE for an id that names no drawable.
struct NoDrawable {
  static constexpr uint32_t kType = MSG_NO_DRAWABLE;
  int32_t id = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id);
  }
};

// The answer to MERGE_SHADOW.
using Ack = Empty<MSG_ACK>;

// An argument or return value of a procedure as registered.
struct ParamDef {
  int32_t type = 0;
  std::string name, description;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.type, s.name, s.description);
  }
};

// plug-in -> host (and the registration cache): one procedure's registration.
struct Install {
  static constexpr uint32_t kType = MSG_INSTALL;
  std::string name, blurb, help, author, copyright, date, menu_path, image_types;
  int32_t kind = 0;
  std::vector<ParamDef> args, returns;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.name, s.blurb, s.help, s.author, s.copyright, s.date, s.menu_path,
                    s.image_types, s.kind, s.args, s.returns);
  }
};
bool check(const Install &p, std::string &error);

using QueryDone = Empty<MSG_QUERY_DONE>;

struct GetData {
  static constexpr uint32_t kType = MSG_GET_DATA;
  std::string key;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.key);
  }
};
bool check(const GetData &g, std::string &error);

struct SetData {
  static constexpr uint32_t kType = MSG_SET_DATA;
  std::string key;
  Bytes bytes;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.key, s.bytes);
  }
};
bool check(const SetData &s, std::string &error);

struct GetDrawable {
  static constexpr uint32_t kType = MSG_GET_DRAWABLE;
  int32_t id = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id);
  }
};

struct ProgressInit {
  static constexpr uint32_t kType = MSG_PROGRESS_INIT;
  std::string label;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.label);
  }
};

struct ProgressUpdate {
  static constexpr uint32_t kType = MSG_PROGRESS_UPDATE;
  double fraction = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.fraction);
  }
};

struct MergeShadow {
  static constexpr uint32_t kType = MSG_MERGE_SHADOW;
  int32_t id = 0, undo = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id, s.undo);
  }
};

struct Update {
  static constexpr uint32_t kType = MSG_UPDATE;
  int32_t id = 0, x = 0, y = 0;
  uint32_t width = 0, height = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id, s.x, s.y, s.width, s.height);
  }
};

struct RunDone {
  static constexpr uint32_t kType = MSG_RUN_DONE;
  std::vector<ProcParam> results;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.results);
  }
};
bool check(const RunDone &d, std::string &error);

// The registration cache only: a plug-in file; its INSTALL frames follow.
struct CacheEntry {
  static constexpr uint32_t kType = MSG_CACHE_ENTRY;
  std::string path;
  uint64_t size = 0, mtime_ns = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.path, s.size, s.mtime_ns);
  }
};

// The registration cache only: a plug-in file whose query failed, and why; it is not asked
// again until the file changes.
struct CacheFailure {
  static constexpr uint32_t kType = MSG_CACHE_FAILURE;
  std::string path;
  uint64_t size = 0, mtime_ns = 0;
  std::string why;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.path, s.size, s.mtime_ns, s.why);
  }
};

}  // namespace wire
