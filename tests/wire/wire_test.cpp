// Round trips of every message over a real socketpair, and a table of malformed frames,
// each of which the receiver must reject.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <limits>

#include "codec.h"
#include "framing.h"
#include "records.h"
#include "validate.h"

namespace {

using namespace wire;

// A connected pair of stream sockets that closes both ends when it goes out of scope. The tests
// send on a and receive on b; resetting a early lets b see the end of the stream after the bytes
// already sent.
struct Pair {
  UniqueFd a, b;
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a.reset(sv[0]);
    b.reset(sv[1]);
  }
};

// Appends the low n bytes of v, least significant first, and drops the rest: 258 with n = 4 gives
// 02 01 00 00. Done by hand, so the expected bytes do not depend on the codec under test.
void put_le(std::string &s, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}

// The length is passed apart from the payload so that a header can lie about it, as in the rows
// that claim more than kMaxPayload with nothing behind the header.
std::string frame(uint32_t type, const std::string &payload, uint64_t len_field) {
  std::string s;
  put_le(s, type, 4);
  put_le(s, len_field, 4);
  return s + payload;
}
std::string frame(uint32_t type, const std::string &payload) {
  return frame(type, payload, payload.size());
}
std::string str(const std::string &v) {
  std::string s;
  put_le(s, v.size(), 4);
  return s + v;
}
// The cast keeps the 32-bit pattern of a negative number, so i32(-1) is ff ff ff ff and can stand
// for a length or count of 2^32-1.
std::string i32(int32_t v) {
  std::string s;
  put_le(s, static_cast<uint32_t>(v), 4);
  return s;
}

// Goes round send_message, which would refuse to build most of these frames, and hands the raw
// bytes to recv_message. The send finishes before anything is read, so the bytes must fit in the
// socket buffer. An attached descriptor stays the caller's to close, as the kernel passes on a
// duplicate.
Recv send_raw_and_receive(const std::string &bytes, Direction dir, Message &out, std::string &error,
                          int fd_to_attach = -1) {
  Pair p;
  msghdr msg{};
  iovec iov{const_cast<char *>(bytes.data()), bytes.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // The macros treat this buffer as a cmsghdr, hence the alignment. CMSG_SPACE counts the padding
  // after the data, while cmsg_len below takes CMSG_LEN, which does not.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd_to_attach >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd_to_attach, sizeof(int));
  }
  EXPECT_EQ(sendmsg(p.a.get(), &msg, 0), static_cast<ssize_t>(bytes.size()));
  // While a stayed open, a frame promising more bytes than it carries could leave the receiver
  // waiting for them instead of failing.
  p.a.reset();  // the sender hangs up after the bytes
  return recv_message(p.b.get(), dir, out, error);
}

// Both messages are sent before either is read, so the second receive succeeds only if the first
// took exactly its own frame out of the stream. The values are ones that a lossy conversion would
// change.
TEST(WireRoundTrip, EveryFieldKindSurvives) {
  Pair p;
  Message run{MSG_RUN, {}, {}};
  put_str(run, "plug_in_emboss");
  // The count announces three elements, each an i32 followed by a u64.
  put_count(run, 3);
  put_i32(run, 16);
  put_u64(run, static_cast<uint64_t>(-7));
  put_i32(run, 3);
  put_u64(run, std::bit_cast<uint64_t>(-0.0));
  put_i32(run, 0);
  put_u64(run, std::bit_cast<uint64_t>(std::numeric_limits<double>::denorm_min()));
  std::string error;
  ASSERT_TRUE(send_message(p.a.get(), run, error)) << error;

  Message data{MSG_DATA, {}, {}};
  put_i32(data, 1);
  // The explicit length is needed because the data starts with a NUL; built from the pointer alone
  // the string would be empty.
  put_bytes(data, std::string("\0\1\2\xff", 4));
  ASSERT_TRUE(send_message(p.a.get(), data, error)) << error;

  Message got;
  ASSERT_EQ(recv_message(p.b.get(), TO_PLUG_IN, got, error), Recv::OK) << error;
  ASSERT_EQ(got.type, MSG_RUN);
  Reader r{got};
  EXPECT_EQ(r.str(), "plug_in_emboss");
  ASSERT_EQ(r.count(), 3u);
  EXPECT_EQ(r.i32(), 16);
  EXPECT_EQ(r.u64(), static_cast<uint64_t>(-7));
  EXPECT_EQ(r.i32(), 3);
  // Compared as bits because -0.0 == 0.0 holds for doubles, so a lost sign would go unnoticed.
  EXPECT_EQ(r.u64(), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(std::bit_cast<double>(r.u64()), std::numeric_limits<double>::denorm_min());

  ASSERT_EQ(recv_message(p.b.get(), TO_PLUG_IN, got, error), Recv::OK) << error;
  Reader d{got};
  EXPECT_EQ(d.i32(), 1);
  EXPECT_EQ(d.bytes(), std::string("\0\1\2\xff", 4));

  // Hanging up between frames is a normal end, unlike the table's header cut short after 3 bytes,
  // which must be an ERROR.
  p.a.reset();
  EXPECT_EQ(recv_message(p.b.get(), TO_PLUG_IN, got, error), Recv::END);
}

TEST(WireRoundTrip, DescriptorsTravelWithTheirMessage) {
  Pair p;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  Message m{MSG_DRAWABLE, {}, {}};
  put_i32(m, 2);
  put_u32(m, 10);
  put_u32(m, 5);
  put_u32(m, 3);
  // With the four fields above, these complete the signature: one i32, three u32, then six i32,
  // the same order as the DRAWABLE case built by hand further down.
  for (int32_t v : {0, 0, 0, 0, 10, 5}) put_i32(m, v);
  put_fd(m, pipefd[0]);
  put_fd(m, pipefd[1]);
  std::string error;
  ASSERT_TRUE(send_message(p.a.get(), m, error)) << error;
  Message got;
  ASSERT_EQ(recv_message(p.b.get(), TO_PLUG_IN, got, error), Recv::OK) << error;
  ASSERT_EQ(got.fds.size(), 2u);
  // A byte written to the second descriptor must come out of the first, which shows that both
  // arrived usable, belong to the same pipe and kept their order.
  ASSERT_EQ(write(got.fds[1].get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(got.fds[0].get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

TEST(WireRoundTrip, LargestPayloadPassesAndOneMoreByteDoesNot) {
  Pair p;
  std::string error;
  // SET_DATA: key (4 + 1 bytes) and a block (4 + n bytes).
  uint64_t n = kMaxPayload - 9;
  Message big{MSG_SET_DATA, {}, {}};
  put_str(big, "k");
  put_bytes(big, std::string(n, 'z'));
  Message over{MSG_SET_DATA, {}, {}};
  put_str(over, "k");
  put_bytes(over, std::string(n + 1, 'z'));
  // The refusal must come before any byte is written: the same socket carries the good message
  // next, and stray bytes would be read as the start of its frame.
  EXPECT_FALSE(send_message(p.a.get(), over, error));
  // Send from a thread of its own: the socket buffer is smaller than the message.
  std::string payload;
  ASSERT_TRUE(encode_payload(big, payload, error));
  EXPECT_EQ(payload.size(), kMaxPayload);
  // The parent has to read while the child writes; a single process would fill the socket buffer
  // and block with nobody emptying it.
  pid_t child = fork();
  if (child == 0) {
    std::string e;
    // _exit keeps the child from running the test program's exit handlers or flushing its copied
    // output buffers. The exit code is how the result reaches the parent, since a failure recorded
    // in the child would be lost with it.
    _exit(send_message(p.a.get(), big, e) ? 0 : 1);
  }
  Message got;
  ASSERT_EQ(recv_message(p.b.get(), TO_HOST, got, error), Recv::OK) << error;
  Reader r{got};
  EXPECT_EQ(r.str(), "k");
  EXPECT_EQ(r.bytes().size(), n);
  int status = -1;
  // Waiting comes after the receive, because the child cannot finish until its bytes are read. A
  // status of 0 means it exited normally with code 0.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
}

// A record through a real socket and back.
template <class R>
R through_socket(R record, Direction dir) {
  // Sending completes before receiving starts, so only records small enough for the socket buffer
  // can go through here. The checks are EXPECTs because gtest's ASSERTs cannot be used in a
  // function that returns a value.
  Pair p;
  std::string error;
  EXPECT_TRUE(send_message(p.a.get(), to_message(std::move(record)), error)) << error;
  Message m;
  EXPECT_EQ(recv_message(p.b.get(), dir, m, error), Recv::OK) << error;
  R back;
  EXPECT_TRUE(from_message(m, back, error)) << error;
  return back;
}

// The type decides which value is stored: ARG_FLOAT takes d and ignores i, and every other type
// takes i. The type itself is not checked, which lets the refusal tests build param(77, 0).
ProcParam param(int32_t type, int32_t i, double d = 0) {
  ProcParam p{};
  p.type = type;
  if (type == ARG_FLOAT) {
    p.data.d_float = d;
  } else {
    p.data.d_int32 = i;
  }
  return p;
}

TEST(WireRecords, RecordsSurviveTheWire) {
  Config c = through_socket(Config{128, 2.2, 1, {6, 7, 4, 255}, true, "/x/style.css"}, TO_PLUG_IN);
  EXPECT_EQ(c.tile_width, 128u);
  EXPECT_EQ(c.gamma, 2.2);
  EXPECT_EQ(c.install_cmap, 1);
  // The outer parentheses stop the preprocessor from splitting the macro's arguments at the commas
  // inside.
  EXPECT_EQ(c.color_cube, (std::array<uint32_t, 4>{6, 7, 4, 255}));
  EXPECT_TRUE(c.has_gtkrc);
  EXPECT_EQ(c.gtkrc, "/x/style.css");

  Install in = through_socket(Install{"plug_in_x",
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
                              TO_HOST);
  EXPECT_EQ(in.name, "plug_in_x");
  EXPECT_EQ(in.image_types, "RGB*");
  ASSERT_EQ(in.args.size(), 2u);
  EXPECT_EQ(in.args[1].name, "azimuth");
  EXPECT_EQ(in.args[1].type, ARG_FLOAT);
  ASSERT_EQ(in.returns.size(), 1u);
  EXPECT_EQ(in.returns[0].type, ARG_STATUS);

  Data d = through_socket(Data{true, {std::string("\0\1\xff", 3)}}, TO_PLUG_IN);
  EXPECT_TRUE(d.present);
  EXPECT_EQ(d.bytes.data, std::string("\0\1\xff", 3));

  // As 32 bits, -1 and 0xffffffff are the same pattern, so this shows that x comes back signed and
  // width unsigned.
  Update u = through_socket(Update{2, -1, 7, 0xffffffffu, 3}, TO_HOST);
  EXPECT_EQ(u.x, -1);
  EXPECT_EQ(u.width, 0xffffffffu);
}

TEST(WireRecords, ProcParamsTravelAsTheirTypeThenSixtyFourValueBits) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<ProcParam> params = {param(ARG_INT32, -7), param(ARG_FLOAT, 0, -0.0),
                                         param(ARG_FLOAT, 0, tiny), param(ARG_DRAWABLE, 2),
                                         param(ARG_STATUS, RESULT_SUCCESS)};
  Message m = to_message(RunDone{params});
  // [ count, then per value: type 'i', bits 'l' ]
  ASSERT_EQ(m.values.size(), 1 + 2 * params.size());
  // After the count at index 0, parameter k has its type at 1 + 2k and its bits at 2 + 2k. Index 4
  // is therefore the value of parameter 1 (-0.0) and index 6 that of parameter 2 (tiny).
  EXPECT_EQ(m.values[1].u, uint64_t{ARG_INT32});
  EXPECT_EQ(m.values[2].u, 0xfffffff9u);  // an int32 as its 32 bits, not sign-extended
  EXPECT_EQ(m.values[4].u, std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(m.values[6].u, std::bit_cast<uint64_t>(tiny));

  RunDone back = through_socket(RunDone{params}, TO_HOST);
  ASSERT_EQ(back.results.size(), params.size());
  for (size_t k = 0; k < params.size(); ++k) {
    // A byte comparison tells -0.0 from 0.0 and also covers the bytes that a 32-bit value leaves
    // unused, so decoding must fill them as param() does.
    EXPECT_EQ(std::memcmp(&back.results[k], &params[k], sizeof(ProcParam)), 0) << k;
  }
  // The wire:: is needed because plain Run, inside a test body, finds the member that the test
  // class inherits from testing::Test.
  wire::Run run = through_socket(wire::Run{"plug_in_x", params}, TO_PLUG_IN);
  EXPECT_EQ(run.procedure, "plug_in_x");
  EXPECT_EQ(std::bit_cast<uint64_t>(run.args[1].data.d_float), std::bit_cast<uint64_t>(-0.0));
}

template <class R>
bool decodes(Message &m, std::string &error) {
  // Gives every record type the same function signature, so the table below can hold plain
  // pointers to it. The decoded record is thrown away; only success and the error text count.
  R r;
  return from_message(m, r, error);
}

TEST(WireRecords, TheReaderChecksTheKindOfEveryField) {
  // A message built by hand with its fields in the wrong order.
  Message m{MSG_MERGE_SHADOW, {}, {}};
  put_u32(m, 2);
  put_i32(m, 1);
  Reader r{m};
  // A field of the wrong kind reads as 0, not as the 2 stored there, and the failure stays in the
  // reader for ok() and error to report.
  EXPECT_EQ(r.i32(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "field 0 is not a 'i'");

  // These messages never cross a socket, so it is from_message alone that must catch them. The
  // count of 1000000000 has to fail at the first absent element, with field 1 named.
  const struct {
    const char *what;
    Message m;
    bool (*decode)(Message &, std::string &);
    const char *error;
  } cases[] = {
      {"a u32 for an i32", Message{MSG_MERGE_SHADOW, {{'u', 2, {}}, {'i', 1, {}}}, {}},
       decodes<MergeShadow>, "MERGE_SHADOW: field 0 is not a 'i'"},
      {"a missing field", Message{MSG_MERGE_SHADOW, {{'i', 2, {}}}, {}}, decodes<MergeShadow>,
       "MERGE_SHADOW: field 1 is missing"},
      {"a field left over", Message{MSG_GET_DRAWABLE, {{'i', 2, {}}, {'i', 2, {}}}, {}},
       decodes<GetDrawable>, "GET_DRAWABLE: fields left over"},
      {"bytes for a string", Message{MSG_GET_DATA, {{'b', 0, "key"}}, {}}, decodes<GetData>,
       "GET_DATA: field 0 is not a 's'"},
      {"a count with nothing behind it", Message{MSG_RUN_DONE, {{'[', 1000000000, {}}}, {}},
       decodes<RunDone>, "RUN_DONE: field 1 is missing"},
      {"another message", Message{MSG_ACK, {}, {}}, decodes<RunDone>, "unexpected ACK"},
      {"a drawable without descriptors",
       Message{MSG_DRAWABLE,
               {{'i', 2, {}},
                {'u', 1, {}},
                {'u', 1, {}},
                {'u', 3, {}},
                {'i', 0, {}},
                {'i', 0, {}},
                {'i', 0, {}},
                {'i', 0, {}},
                {'i', 1, {}},
                {'i', 1, {}}},
               {}},
       decodes<Drawable>, "DRAWABLE: descriptor 0 is missing"},
  };
  for (const auto &c : cases) {
    // The table is const while decode takes a message it may change, so each case is rebuilt from
    // its type and values. No row has descriptors, so none are carried over.
    Message copy{c.m.type, c.m.values, {}};
    std::string error;
    EXPECT_FALSE(c.decode(copy, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(WireRecords, RecordsBreakingTheirRulesAreRefused) {
  // to_message builds the message even when the record breaks a rule; the check is from_message's.
  // decltype(record) makes it decode into the same type that went in.
  const auto refused = [](auto record) {
    Message m = to_message(std::move(record));
    decltype(record) back;
    std::string error;
    EXPECT_FALSE(from_message(m, back, error));
    return error;
  };
  EXPECT_EQ(refused(Config{64, 1.0, 0, {6, 6, 4, 256}, false, ""}),
            "CONFIG: a colour cube shade over 255");
  EXPECT_EQ(refused(Config{0, 1.0, 0, {6, 6, 4, 24}, false, ""}), "CONFIG: tile width");
  EXPECT_EQ(refused(Config{4097, 1.0, 0, {6, 6, 4, 24}, false, ""}), "CONFIG: tile width");
  EXPECT_EQ(refused(wire::Run{"p", {param(77, 0)}}), "RUN: an argument type");
  // The first value is acceptable, so the error must come from the second; a check that stopped
  // after one value would miss it.
  EXPECT_EQ(refused(RunDone{{param(ARG_STATUS, 3), param(-1, 0)}}), "RUN_DONE: a value type");
  EXPECT_EQ(refused(GetData{""}), "GET_DATA: an empty key");
  EXPECT_EQ(refused(SetData{std::string(81, 'k'), {"v"}}), "SET_DATA: a key longer than 80 bytes");
  Install bad_name{"a b", "", "", "", "", "", "", "", 1, {}, {}};
  EXPECT_EQ(refused(bad_name), "INSTALL: a procedure name that is not letters, digits, '_' or '-'");
  Install bad_type{"p", "", "", "", "", "", "", "", 1, {{5, "x", ""}}, {}};
  EXPECT_EQ(refused(bad_type), "INSTALL p: argument type 5");
  // The name x differs from s, so the repetition lies within the return values alone.
  Install repeated{
      "p", "", "", "", "", "", "", "", 1, {{0, "x", ""}}, {{0, "s", ""}, {0, "s", ""}}};
  EXPECT_EQ(refused(repeated), "INSTALL p: argument name 's' is invalid or repeated");
}

struct Bad {
  const char *what;
  std::string bytes;
  Direction dir;
};

TEST(WireRejects, MalformedFrames) {
  // Each row is meant to have one defect. In the cut element, the count of 1 and the i32 type are
  // whole but only 4 of the value's 8 bytes follow. The last row has 16 + 24 = 40 bytes, enough
  // for all ten 4-byte fields, so only its descriptors are missing.
  const Bad cases[] = {
      {"unknown type", frame(999, ""), TO_HOST},
      {"type of the other direction", frame(MSG_RUN, str("p") + i32(0)), TO_HOST},
      // 64 is the registration cache's entry in its file, never a message.
      {"a cache file's type on the socket", frame(64, str("p") + std::string(16, 0)), TO_HOST},
      {"length over the limit", frame(MSG_GET_DATA, "", kMaxPayload + 1), TO_HOST},
      {"length 2^32-1", frame(MSG_GET_DATA, "", 0xffffffffu), TO_HOST},
      {"string length past the payload", frame(MSG_GET_DATA, i32(5) + "abc"), TO_HOST},
      {"string length 2^32-1", frame(MSG_GET_DATA, i32(-1) + "abc"), TO_HOST},
      {"string with NUL", frame(MSG_GET_DATA, str(std::string("a\0b", 3))), TO_HOST},
      {"missing field", frame(MSG_MERGE_SHADOW, i32(2)), TO_HOST},
      {"bytes past the last field", frame(MSG_GET_DRAWABLE, i32(2) + "x"), TO_HOST},
      {"count past the payload", frame(MSG_RUN_DONE, i32(1000)), TO_HOST},
      {"count 2^32-1", frame(MSG_RUN_DONE, i32(-1) + i32(21)), TO_HOST},
      {"element cut short", frame(MSG_RUN_DONE, i32(1) + i32(21) + "1234"), TO_HOST},
      {"payload shorter than its length", frame(MSG_GET_DRAWABLE, "", 4), TO_HOST},
      {"header cut short", std::string("\x22\0\0", 3), TO_HOST},
      {"drawable without its descriptors",
       frame(MSG_DRAWABLE, i32(2) + i32(1) + i32(1) + i32(3) + std::string(24, '\0')), TO_PLUG_IN},
  };
  for (const Bad &c : cases) {
    Message got;
    std::string error;
    EXPECT_EQ(send_raw_and_receive(c.bytes, c.dir, got, error), Recv::ERROR) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(WireRejects, DescriptorOnAMessageWhoseSignatureHasNone) {
  int devnull = open("/dev/null", O_RDONLY);
  Message got;
  std::string error;
  // Without the descriptor this frame is well formed, so the descriptor is the only ground for
  // refusal; the search in the error text confirms that it was the reason given.
  EXPECT_EQ(send_raw_and_receive(frame(MSG_GET_DRAWABLE, i32(2)), TO_HOST, got, error, devnull),
            Recv::ERROR);
  EXPECT_NE(error.find("descriptors"), std::string::npos) << error;
  close(devnull);
}

// A record of a file format of its own, in the wire's framing with a table of its own.
struct Note {
  static constexpr MessageId kId{100, 0, "NOTE"};
  std::string text;
  uint64_t when = 0;
  // Lists the fields in wire order as references. Being a template on S, the one list can serve a
  // const Note for writing and a mutable one for reading.
  template <class S>
  static auto fields(S &s) {
    return std::tie(s.text, s.when);
  }
};
// Built at compile time from the record types, mixing a type of the file's own with one of the
// protocol's.
constexpr auto kNoteFrames = message_table<Note, GetDrawable>();

TEST(WireFrames, AFileTypesItsFramesByItsOwnTable) {
  std::string bytes, error;
  ASSERT_TRUE(encode_frame(kNoteFrames, to_message(Note{"/x/y", 34}), bytes, error)) << error;
  // encode_frame appends, so bytes now holds both frames one after the other.
  ASSERT_TRUE(encode_frame(kNoteFrames, to_message(GetDrawable{2}), bytes, error)) << error;
  // The 64-bit 34 is written low half first, hence i32(34) followed by i32(0).
  EXPECT_EQ(bytes, frame(100, str("/x/y") + i32(34) + i32(0)) + frame(MSG_GET_DRAWABLE, i32(2)));
  std::span<const uint8_t> all(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  size_t off = 0;
  Message got;
  ASSERT_TRUE(decode_frame(kNoteFrames, all, off, got, error)) << error;
  Note note;
  ASSERT_TRUE(from_message(got, note, error)) << error;
  EXPECT_EQ(note.text, "/x/y");
  EXPECT_EQ(note.when, 34u);
  // off was moved past the first frame by the previous call, so this one starts at the second and
  // must end exactly at the end of the bytes.
  ASSERT_TRUE(decode_frame(kNoteFrames, all, off, got, error)) << error;
  EXPECT_EQ(got.type, MSG_GET_DRAWABLE);
  EXPECT_EQ(off, bytes.size());

  // The protocol knows neither the type nor how to write it.
  off = 0;
  // Without a table argument the protocol's own table is used, which has no type 100.
  EXPECT_FALSE(decode_frame(all, off, got, error));
  EXPECT_EQ(error, "unknown message type 100");
  std::string none;
  EXPECT_FALSE(encode_frame(to_message(Note{"/x/y", 34}), none, error));
  // Cut anywhere, the first frame does not decode.
  const size_t first = bytes.size() - frame(MSG_GET_DRAWABLE, i32(2)).size();
  for (size_t cut = 0; cut < first; ++cut) {
    size_t o = 0;
    EXPECT_FALSE(decode_frame(kNoteFrames, all.first(cut), o, got, error)) << cut;
  }
}

TEST(WireValidate, KeysRectsAndDrawables) {
  std::string e;
  EXPECT_TRUE(valid_key("plug_in_emboss", e));
  EXPECT_TRUE(valid_key("../../etc/passwd", e));  // escaped on disk; the bytes are fine
  EXPECT_FALSE(valid_key("", e));
  EXPECT_FALSE(valid_key(std::string(kMaxKeyLength + 1, 'k'), e));
  EXPECT_TRUE(valid_key(std::string(kMaxKeyLength, 'k'), e));

  EXPECT_TRUE(rect_inside(0, 0, 10, 5, 10, 5));
  // The arguments are x, y, width and height, then the outer width and height. Here 1 + 10 = 11
  // passes the outer width of 10.
  EXPECT_FALSE(rect_inside(1, 0, 10, 5, 10, 5));
  EXPECT_FALSE(rect_inside(-1, 0, 1, 1, 10, 5));
  EXPECT_FALSE(rect_inside(0, 0, 0, 1, 10, 5));
  // x + width would overflow 64 bits here, so the check cannot rely on a plain sum.
  EXPECT_FALSE(rect_inside(INT64_MAX, 0, INT64_MAX, 1, 10, 5));

  EXPECT_TRUE(valid_drawable(10, 5, 3, 0, 0, 10, 5, e));
  EXPECT_FALSE(valid_drawable(10, 5, 2, 0, 0, 10, 5, e));
  EXPECT_FALSE(valid_drawable(0, 5, 3, 0, 0, 0, 5, e));
  // The rectangle is fine, but 65536 * 65536 is 2^32, which becomes 0 in 32-bit arithmetic; the
  // size must be worked out in something wider.
  EXPECT_FALSE(valid_drawable(65536, 65536, 4, 0, 0, 1, 1, e));
  // The last four arguments are two corners, not a corner and a size: from 3 to 3 is a width of 0.
  EXPECT_FALSE(valid_drawable(10, 5, 3, 3, 0, 3, 5, e));  // empty mask
  EXPECT_FALSE(valid_drawable(10, 5, 3, 0, 0, 11, 5, e));
  // The distance between these two corners is 2^32-1, too large for an int32 subtraction.
  EXPECT_FALSE(valid_drawable(10, 5, 3, INT32_MIN, 0, INT32_MAX, 5, e));

  EXPECT_TRUE(valid_name("plug_in_emboss"));
  EXPECT_FALSE(valid_name("a b"));
  EXPECT_FALSE(valid_name(""));
}

}  // namespace
