// The wire format as plug-ins already built speak it: every message's type, directions, name
// and signature, checked at compile time against the table the records make, and the payload
// bytes of a sample of every message, encoded and decoded. A change to a record that would
// change the bytes on the wire fails here first. Beside them, how field types spell their
// letters, and what a table must be for the codec.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "codec.h"
#include "records.h"

namespace {

using namespace wire;

// The row of type in kProtocol is exactly this.
constexpr bool pinned(uint32_t type, uint8_t directions, std::string_view name,
                      std::string_view signature) {
  for (const MessageDef &def : kProtocol) {
    if (def.type == type) {
      return def.directions == directions && def.name == name && def.signature == signature;
    }
  }
  return false;
}

constexpr uint8_t BOTH = TO_PLUG_IN | TO_HOST;

static_assert(kProtocol.size() == 18, "a new message: pin its row below");
static_assert(pinned(8, BOTH, "HELLO", "u"));
static_assert(pinned(1, TO_PLUG_IN, "CONFIG", "udiuuuuis"));
static_assert(pinned(2, TO_PLUG_IN, "QUERY", ""));
static_assert(pinned(3, TO_PLUG_IN, "RUN", "s[il]"));
static_assert(pinned(4, TO_PLUG_IN, "DATA", "ib"));
static_assert(pinned(5, TO_PLUG_IN, "DRAWABLE", "iuuuiiiiiihh"));
static_assert(pinned(6, TO_PLUG_IN, "NO_DRAWABLE", "i"));
static_assert(pinned(7, TO_PLUG_IN, "ACK", ""));
static_assert(pinned(32, TO_HOST, "INSTALL", "ssssssssi[iss][iss]"));
static_assert(pinned(33, TO_HOST, "QUERY_DONE", ""));
static_assert(pinned(34, TO_HOST, "GET_DATA", "s"));
static_assert(pinned(35, TO_HOST, "SET_DATA", "sb"));
static_assert(pinned(36, TO_HOST, "GET_DRAWABLE", "i"));
static_assert(pinned(37, TO_HOST, "PROGRESS_INIT", "s"));
static_assert(pinned(38, TO_HOST, "PROGRESS_UPDATE", "d"));
static_assert(pinned(39, TO_HOST, "MERGE_SHADOW", "ii"));
static_assert(pinned(40, TO_HOST, "UPDATE", "iiiuu"));
static_assert(pinned(41, TO_HOST, "RUN_DONE", "[il]"));

// Each kind of field spells its letters, nested ones in place.
struct EveryKind {
  static constexpr MessageId kId{90, 0, "EVERY_KIND"};
  bool flag = false;
  uint64_t big = 0;
  std::vector<std::array<ParamDef, 2>> pairs;
  std::vector<std::vector<ProcParam>> lists;
  Bytes bytes;
  UniqueFd fd;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.flag, s.big, s.pairs, s.lists, s.bytes, s.fd);
  }
};
static_assert(signature_of<EveryKind>() == "il[ississ][[il]]bh");

struct ThreeDescriptors {
  static constexpr MessageId kId{91, 0, "THREE"};
  UniqueFd a, b, c;
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.a, s.b, s.c);
  }
};
static_assert(well_formed(message_table<EveryKind>()));
static_assert(!well_formed(message_table<ThreeDescriptors>()), "more than a frame carries");
static_assert(!well_formed(message_table<Hello, EveryKind, Hello>()), "a type twice");

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(std::string_view h) {
  std::string out;
  for (size_t k = 0; k + 1 < h.size(); k += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16)));
  }
  return out;
}

ProcParam param(int32_t type, int32_t i, double d) {
  ProcParam p{};
  p.type = type;
  if (type == ARG_FLOAT) {
    p.data.d_float = d;
  } else {
    p.data.d_int32 = i;
  }
  return p;
}

// The payload that decoding bytes as an R and encoding the record again gives.
template <class R>
std::string decoded_again(uint32_t type, const std::string &bytes, size_t nfds) {
  std::span<const uint8_t> payload(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  Message m;
  std::string error, out;
  EXPECT_TRUE(decode_payload(type, payload, nfds, m, error)) << error;
  for (size_t k = 0; k < nfds; ++k) m.fds.emplace_back(-1);  // the descriptors came with it
  R back;
  EXPECT_TRUE(from_message(m, back, error)) << error;
  EXPECT_TRUE(encode_payload(to_message(std::move(back)), out, error)) << error;
  return out;
}

struct Sample {
  Message message;
  std::string (*decoded_again)(uint32_t, const std::string &, size_t);
  const char *payload;  // in hex
};

template <class R>
Sample sample(R record, const char *payload) {
  return {to_message(std::move(record)), decoded_again<R>, payload};
}

TEST(WireFormat, EveryMessageKeepsItsBytes) {
  Drawable drawable;
  drawable.id = 2;
  drawable.width = 10;
  drawable.height = 5;
  drawable.bpp = 4;
  drawable.has_alpha = drawable.has_selection = true;
  drawable.x1 = 1;
  drawable.y1 = 2;
  drawable.x2 = 9;
  drawable.y2 = 4;
  Sample samples[] = {
      sample(Hello{7}, "07000000"),
      sample(Config{128, 2.2, 1, {6, 7, 4, 255}, true, "/x/style.css"},
             "800000009a9999999999014001000000060000000700000004000000ff000000010000000c00000"
             "02f782f7374796c652e637373"),
      sample(Query{}, ""),
      sample(wire::Run{"plug_in_x", {param(ARG_INT32, -7, 0), param(ARG_FLOAT, 0, -0.5)}},
             "09000000706c75675f696e5f780200000000000000f9ffffff0000000003000000000000000000e0b"
             "f"),
      sample(Data{true, {std::string("\0\1\xff", 3)}}, "01000000030000000001ff"),
      sample(std::move(drawable),
             "020000000a0000000500000004000000010000000100000001000000020000000900000004000000"),
      sample(NoDrawable{-3}, "fdffffff"),
      sample(Ack{}, ""),
      sample(Install{"plug_in_x",
                     "b",
                     "h",
                     "a",
                     "c",
                     "d",
                     "<Image>/X",
                     "RGB*",
                     PROC_KIND_PLUGIN,
                     {{ARG_INT32, "run_mode", "r"}, {ARG_FLOAT, "azimuth", "az"}},
                     {{ARG_STATUS, "s", ""}}},
             "09000000706c75675f696e5f7801000000620100000068010000006101000000630100000064090000"
             "003c496d6167653e2f58040000005247422a0100000002000000000000000800000072756e5f6d6f64"
             "6501000000720300000007000000617a696d75746802000000617a0100000015000000010000007300"
             "000000"),
      sample(QueryDone{}, ""),
      sample(GetData{"key"}, "030000006b6579"),
      sample(SetData{"key", {std::string("v\0w", 3)}}, "030000006b657903000000760077"),
      sample(GetDrawable{5}, "05000000"),
      sample(ProgressInit{"Embossing"}, "09000000456d626f7373696e67"),
      sample(ProgressUpdate{0.25}, "000000000000d03f"),
      sample(MergeShadow{2, 1}, "0200000001000000"),
      sample(Update{2, -1, 7, 0xffffffffu, 3}, "02000000ffffffff07000000ffffffff03000000"),
      sample(RunDone{{param(ARG_STATUS, RESULT_SUCCESS, 0), param(ARG_FLOAT, 0, 1e-300)}},
             "020000001500000003000000000000000300000059f3f8c21f6ea501"),
  };
  std::set<uint32_t> types;
  for (const Sample &s : samples) types.insert(s.message.type);
  ASSERT_EQ(types.size(), kProtocol.size()) << "a message without a sample";
  for (Sample &s : samples) {
    const std::string name(find_message_def(s.message.type)->name);
    std::string payload, error;
    ASSERT_TRUE(encode_payload(s.message, payload, error)) << name << ": " << error;
    EXPECT_EQ(hex(payload), s.payload) << name;
    EXPECT_EQ(hex(s.decoded_again(s.message.type, from_hex(s.payload), s.message.fds.size())),
              s.payload)
        << name;
  }
}

}  // namespace
