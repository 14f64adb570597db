// The library's side of the wire: the test invert plug-in runs as a real process against a
// scripted host that answers its requests with malformed messages. Each must end the
// plug-in with a protocol error (exit status 3) before it touches memory it does not own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorn.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "framing.h"
#include "records.h"

namespace {

using namespace wire;

// One child process and the test's end of its connection. The descriptor closes itself, but the
// process and the stderr file are released only by finish(), so each start() needs a matching
// finish().
struct PlugIn {
  pid_t pid = 0;
  UniqueFd sock;
  std::string err_path;
};

// Connects the child through a socket pair and passes it the descriptor number on the command
// line. Stderr goes to a temporary file rather than a pipe, so nobody has to drain it while the
// plug-in runs.
PlugIn start(const char *mode) {
  PlugIn p;
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  char tmpl[] = "/tmp/vorn-plug-in-side-XXXXXX";
  int err = mkstemp(tmpl);
  p.err_path = tmpl;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(err, 2);
    // Only the child's end loses close-on-exec. The child's copy of sv[0] still closes at the
    // exec; otherwise the plug-in would hold its own peer open and could not see the host hang up.
    fcntl(sv[1], F_SETFD, 0);
    std::string fd = std::to_string(sv[1]);
    execl(INVERT_PLUG_IN, INVERT_PLUG_IN, "--vorn-connection", fd.c_str(), mode, nullptr);
    // Reached only when the exec fails. _exit keeps the forked copy from running the test
    // program's exit handlers, and 127 cannot be mistaken for the expected 3.
    _exit(127);
  }
  close(err);
  // With this copy left open, the tests' reads would not see end of file after the plug-in exits.
  close(sv[1]);
  p.sock.reset(sv[0]);
  return p;
}

// Closes the connection, reaps the plug-in, and returns its exit status and stderr.
std::pair<int, std::string> finish(PlugIn &p) {
  // Closing comes before waiting: a plug-in still blocked on a read then sees the hang-up and can
  // end, where waitpid would otherwise block.
  p.sock.reset();
  int status = 0;
  waitpid(p.pid, &status, 0);
  std::ifstream in(p.err_path);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(p.err_path.c_str());
  // A death by signal becomes 128 plus its number, so a segmentation fault (11) gives 139 and
  // cannot pass for exit status 3.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

Message config(uint32_t tile = 64, uint32_t grey = 24) {
  return to_message(Config{tile, 1.0, 0, {6, 6, 4, grey}, false, ""});
}

Message run_invert() {
  Run run{"plug_in_test_invert", {}};
  // run mode, image, drawable, margin 0, stride 1, and a last INT32
  const std::pair<int32_t, int32_t> args[] = {{ARG_INT32, MODE_NONINTERACTIVE},
                                              {ARG_IMAGE, 1},
                                              {ARG_DRAWABLE, 2},
                                              {ARG_INT32, 0},
                                              {ARG_INT32, 1},
                                              {ARG_INT32, 0}};
  for (auto [type, value] : args) {
    ProcParam p{};
    p.type = type;
    // Image and drawable ids travel in the same INT32 member as plain numbers. Drawable 2 is the
    // id that Desc describes by default.
    p.data.d_int32 = value;
    run.args.push_back(p);
  }
  return to_message(std::move(run));
}

int memfd_of(uint64_t bytes) {
  int fd = memfd_create("test", MFD_CLOEXEC);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  return fd;
}

// The defaults form a consistent RGB drawable, and each case overrides just the fields it needs.
// Designated initialisers must follow the order of declaration here.
struct Desc {
  int32_t id = 2;
  uint32_t width = 8, height = 6, bpp = 3;
  int32_t alpha = 0, x2 = 8, y2 = 6;
  // Not derived from the other fields: 8 * 6 * 3 = 144 bytes stays the size unless a case changes
  // it. The bpp 5 case therefore passes 240, so that its memory matches its pixel size.
  uint64_t fd_bytes = 8 * 6 * 3;
};

Message drawable(const Desc &d) {
  return to_message(Drawable{d.id, d.width, d.height, d.bpp, d.alpha != 0, false, 0, 0, d.x2, d.y2,
                             UniqueFd(memfd_of(d.fd_bytes)), UniqueFd(memfd_of(d.fd_bytes))});
}

// The host's first words: HELLO with its version, then CONFIG.
void greet(PlugIn &p, const Message &config, uint32_t version = VORN_PROTOCOL_VERSION) {
  std::string error;
  // Both messages go out before anything is read; the socket buffers them. A failed ASSERT leaves
  // only this helper, not the calling test.
  ASSERT_TRUE(send_message(p.sock.get(), to_message(Hello{version}), error)) << error;
  ASSERT_TRUE(send_message(p.sock.get(), config, error)) << error;
}

// Bypasses send_message, so a test can put a frame on the wire whose header is wrong.
void send_raw(int sock, const std::string &bytes) {
  ASSERT_EQ(write(sock, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Builds the eight-byte header, type then length, each least significant byte first: type 999
// (0x3e7) becomes e7 03 00 00. len is independent of the payload's real size, so a frame can
// announce 0x7fffffff bytes and carry none.
std::string raw_frame(uint32_t type, uint32_t len, const std::string &payload) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(type >> (8 * k)));
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(len >> (8 * k)));
  return s + payload;
}

uint32_t next_request(PlugIn &p) {
  Message m;
  std::string error;
  EXPECT_EQ(recv_message(p.sock.get(), TO_HOST, m, error), Recv::OK) << error;
  return m.type;
}

// The plug-in's answer to HELLO: its version.
uint32_t plug_in_version(PlugIn &p) {
  Message m;
  std::string error;
  EXPECT_EQ(recv_message(p.sock.get(), TO_HOST, m, error), Recv::OK) << error;
  Hello hello{0};
  EXPECT_TRUE(from_message(m, hello, error)) << error;
  return hello.version;
}

struct Case {
  const char *what;
  std::function<void(PlugIn &)> answer_drawable;  // what goes back for GET_DRAWABLE
};

TEST(PlugInSide, MalformedRepliesEndThePlugInWithAProtocolError) {
  auto send = [](PlugIn &p, const Message &m) {
    std::string error;
    ASSERT_TRUE(send_message(p.sock.get(), m, error)) << error;
  };
  const Case cases[] = {
      {"bpp 5", [&](PlugIn &p) { send(p, drawable(Desc{.bpp = 5, .fd_bytes = 8 * 6 * 5})); }},
      {"mask past the width", [&](PlugIn &p) { send(p, drawable(Desc{.x2 = 9})); }},
      {"pixel memory too small", [&](PlugIn &p) { send(p, drawable(Desc{.fd_bytes = 10})); }},
      {"another drawable's id", [&](PlugIn &p) { send(p, drawable(Desc{.id = 3})); }},
      {"alpha on RGB", [&](PlugIn &p) { send(p, drawable(Desc{.alpha = 1})); }},
      {"too many pixels",
       [&](PlugIn &p) {
         // The mask's far corner grows with the size, so it stays within the drawable's
         // 400,000,000 pixels.
         send(p, drawable(Desc{.width = 20000, .height = 20000, .x2 = 20000, .y2 = 20000}));
       }},
      {"a reply of the wrong type",
       [&](PlugIn &p) {
         send(p, Message{MSG_ACK, {}, {}});
       }},
      {"a type of the other direction",
       [&](PlugIn &p) { send_raw(p.sock.get(), raw_frame(MSG_UPDATE, 0, "")); }},
      {"an unknown type", [&](PlugIn &p) { send_raw(p.sock.get(), raw_frame(999, 0, "")); }},
      {"a length over the limit",
       [&](PlugIn &p) { send_raw(p.sock.get(), raw_frame(MSG_NO_DRAWABLE, 0x7fffffff, "")); }},
      {"a string past the payload",
       [&](PlugIn &p) {
         // The explicit 12 keeps the embedded zero bytes, at the first of which a plain C string
         // would end. The second word announces 255 bytes where four remain.
         send_raw(p.sock.get(), raw_frame(MSG_DATA, 12, std::string("\1\0\0\0\xff\0\0\0abcd", 12)));
       }},
  };
  for (const Case &c : cases) {
    PlugIn p = start("run");
    greet(p, config());
    send(p, run_invert());
    EXPECT_EQ(plug_in_version(p), uint32_t{VORN_PROTOCOL_VERSION}) << c.what;
    EXPECT_EQ(next_request(p), MSG_GET_DATA) << c.what;
    // The plug-in asks for data before the drawable, so this request needs a valid reply to get it
    // as far as the one under test.
    send(p, to_message(Data{false, {}}));
    EXPECT_EQ(next_request(p), MSG_GET_DRAWABLE) << c.what;
    c.answer_drawable(p);
    // Wait for the plug-in to end by itself before closing our end.
    char byte;
    // Hanging up earlier could end the plug-in for that reason instead of the malformed reply. End
    // of file and a reset connection both stop the loop.
    while (read(p.sock.get(), &byte, 1) > 0) {
    }
    auto [code, err] = finish(p);
    EXPECT_EQ(code, 3) << c.what << ": " << err;
    // The status alone is not enough: a host that hangs up also gives 3, so the text must name the
    // cause.
    EXPECT_NE(err.find("protocol error"), std::string::npos) << c.what << ": " << err;
  }
}

TEST(PlugInSide, ABadConfigurationEndsThePlugIn) {
  // Each pair spoils one value and keeps the other at config()'s default.
  const std::pair<uint32_t, uint32_t> bad[] = {{0, 24}, {64, 256}};  // tile width, grey
  for (auto [tile, grey] : bad) {
    Message m = config(tile, grey);
    PlugIn p = start("query");
    greet(p, m);
    char byte;
    // Also swallows whatever the plug-in sends before it ends, such as its HELLO.
    while (read(p.sock.get(), &byte, 1) > 0) {
    }
    auto [code, err] = finish(p);
    EXPECT_EQ(code, 3) << err;
    EXPECT_NE(err.find("protocol error: CONFIG"), std::string::npos) << err;
  }
}

TEST(PlugInSide, AHostThatHangsUpEndsThePlugIn) {
  PlugIn p = start("run");
  greet(p, config());
  std::string error;
  ASSERT_TRUE(send_message(p.sock.get(), run_invert(), error));
  EXPECT_EQ(plug_in_version(p), uint32_t{VORN_PROTOCOL_VERSION});
  EXPECT_EQ(next_request(p), MSG_GET_DATA);
  // GET_DATA is still unanswered when finish() closes the socket, so the plug-in meets the hang-up
  // while it is owed a reply.
  auto [code, err] = finish(p);
  EXPECT_EQ(code, 3) << err;
  EXPECT_NE(err.find("the host hung up"), std::string::npos) << err;
}

TEST(PlugInSide, AHostOfAnotherProtocolVersionIsToldThisOneAndRefused) {
  // One below and one above, so that both an older and a newer host must be refused.
  for (uint32_t host_version : {VORN_PROTOCOL_VERSION - 1u, VORN_PROTOCOL_VERSION + 1u}) {
    SCOPED_TRACE(host_version);
    PlugIn p = start("query");
    greet(p, config(), host_version);
    EXPECT_EQ(plug_in_version(p), uint32_t{VORN_PROTOCOL_VERSION});
    char byte;
    // No registrations: it ends (with the host's CONFIG unread, which resets the connection).
    EXPECT_LE(read(p.sock.get(), &byte, 1), 0);
    auto [code, err] = finish(p);
    EXPECT_EQ(code, 3) << err;
    // The host's version comes first: if this side spoke 5, a host at 4 would give "vorn speaks
    // protocol 4; this plug-in speaks protocol 5".
    const std::string expected = "vorn speaks protocol " + std::to_string(host_version) +
                                 "; this plug-in speaks protocol " +
                                 std::to_string(VORN_PROTOCOL_VERSION);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
}

}  // namespace
