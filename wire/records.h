// records.h: the record of every message, the one codec both sides use (record.h walks the
// fields), and kProtocol, the table of the conversation built from them. A field's comment
// says what it holds where the name alone does not.
//
// Adding a message: its number in MsgType (messages.h), its record here (kId and fields(),
// and its rule, if it has one, in records.cpp) listed in kProtocol, and the handlers on the
// two sides. Its signature follows from its fields; tests/wire pins every signature, so a
// change to a message already sent shows there.
#pragma once

#include <vorn.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "record.h"

namespace wire {

// The fields of a message that has none.
struct NoFields {
  template <class S>
  static auto fields(S &) {
    return std::tie();
  }
};

// Both ways, first. version is the sender's VORN_PROTOCOL_VERSION.
struct Hello {
  static constexpr MessageId kId{MSG_HELLO, TO_PLUG_IN | TO_HOST, "HELLO"};
  uint32_t version = VORN_PROTOCOL_VERSION;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.version);
  }
};

// host -> plug-in: the tile width and the display preferences.
struct Config {
  static constexpr MessageId kId{MSG_CONFIG, TO_PLUG_IN, "CONFIG"};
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

// host -> plug-in: run the registration function and send the registrations: an INSTALL
// per procedure, then QUERY_DONE.
struct Query : NoFields {
  static constexpr MessageId kId{MSG_QUERY, TO_PLUG_IN, "QUERY"};
};

// host -> plug-in: run a procedure with these arguments.
struct Run {
  static constexpr MessageId kId{MSG_RUN, TO_PLUG_IN, "RUN"};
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
  static constexpr MessageId kId{MSG_DATA, TO_PLUG_IN, "DATA"};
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
  static constexpr MessageId kId{MSG_DRAWABLE, TO_PLUG_IN, "DRAWABLE"};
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
  static constexpr MessageId kId{MSG_NO_DRAWABLE, TO_PLUG_IN, "NO_DRAWABLE"};
  int32_t id = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id);
  }
};

// The answer to MERGE_SHADOW.
struct Ack : NoFields {
  static constexpr MessageId kId{MSG_ACK, TO_PLUG_IN, "ACK"};
};

// An argument or return value of a procedure as registered.
struct ParamDef {
  int32_t type = 0;
  std::string name, description;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.type, s.name, s.description);
  }
};

// plug-in -> host (and in the host's registration cache): one procedure's registration.
struct Install {
  static constexpr MessageId kId{MSG_INSTALL, TO_HOST, "INSTALL"};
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

// The end of the registrations.
struct QueryDone : NoFields {
  static constexpr MessageId kId{MSG_QUERY_DONE, TO_HOST, "QUERY_DONE"};
};

// plug-in -> host: the data stored under key; answered with DATA.
struct GetData {
  static constexpr MessageId kId{MSG_GET_DATA, TO_HOST, "GET_DATA"};
  std::string key;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.key);
  }
};
bool check(const GetData &g, std::string &error);

// Stores bytes under key; no answer.
struct SetData {
  static constexpr MessageId kId{MSG_SET_DATA, TO_HOST, "SET_DATA"};
  std::string key;
  Bytes bytes;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.key, s.bytes);
  }
};
bool check(const SetData &s, std::string &error);

// Answered with DRAWABLE or NO_DRAWABLE.
struct GetDrawable {
  static constexpr MessageId kId{MSG_GET_DRAWABLE, TO_HOST, "GET_DRAWABLE"};
  int32_t id = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id);
  }
};

// Progress reports need no answer; the host may coalesce them.
struct ProgressInit {
  static constexpr MessageId kId{MSG_PROGRESS_INIT, TO_HOST, "PROGRESS_INIT"};
  std::string label;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.label);
  }
};

struct ProgressUpdate {
  static constexpr MessageId kId{MSG_PROGRESS_UPDATE, TO_HOST, "PROGRESS_UPDATE"};
  double fraction = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.fraction);
  }
};

// Merges the shadow into the drawable; answered with ACK.
struct MergeShadow {
  static constexpr MessageId kId{MSG_MERGE_SHADOW, TO_HOST, "MERGE_SHADOW"};
  int32_t id = 0, undo = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id, s.undo);
  }
};

// A rectangle of the drawable changed.
struct Update {
  static constexpr MessageId kId{MSG_UPDATE, TO_HOST, "UPDATE"};
  int32_t id = 0, x = 0, y = 0;
  uint32_t width = 0, height = 0;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.id, s.x, s.y, s.width, s.height);
  }
};

// The run's return values.
struct RunDone {
  static constexpr MessageId kId{MSG_RUN_DONE, TO_HOST, "RUN_DONE"};
  std::vector<ProcParam> results;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.results);
  }
};
bool check(const RunDone &d, std::string &error);

// The conversation: every message either side may send, each with the signature its record
// spells.
inline constexpr auto kProtocol =
    message_table<Hello, Config, Query, Run, Data, Drawable, NoDrawable, Ack, Install, QueryDone,
                  GetData, SetData, GetDrawable, ProgressInit, ProgressUpdate, MergeShadow, Update,
                  RunDone>();
static_assert(well_formed(kProtocol));

}  // namespace wire
