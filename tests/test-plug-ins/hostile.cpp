// vorn-test-hostile: a plug-in that speaks the wire itself, without libvorn, so that it can
// break the protocol on purpose. It registers plug_in_test_hostile; in a run, --attack N
// picks what it does after asking for the drawable (the cases of attack() below). In query
// mode, $VORN_TEST_HOSTILE_QUERY picks a misbehaviour of the registration instead.
//
// Every attack that the host must refuse ends with the plug-in waiting (or gone), so that
// a host that failed to notice would hang rather than pass. $VORN_TEST_HOSTILE_PROTOCOL, when
// set, is the protocol version it answers the host's HELLO with. $VORN_TEST_HOSTILE_PID_FILE,
// when set, is where the attacks that leave a process behind write its pid.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framing.h"
#include "records.h"

namespace {

int g_sock = -1;

struct DrawableInfo {
  uint32_t width = 0, height = 0, bpp = 0;
  wire::UniqueFd pixels, shadow;
};

void put_le(std::string &s, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}

std::string str_field(std::string_view s) {
  std::string out;
  put_le(out, s.size(), 4);
  out += s;
  return out;
}

// Writes all of bytes, with fds riding on the first byte.
void raw(const std::string &bytes, const std::vector<int> &fds = {}) {
  iovec iov{const_cast<char *>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = sendmsg(g_sock, &msg, MSG_NOSIGNAL);
    if (n <= 0) _exit(4);  // the host has gone: nothing more to attack
    done += static_cast<size_t>(n);
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
    iov.iov_base = const_cast<char *>(bytes.data()) + done;
    iov.iov_len = bytes.size() - done;
  }
}

// A header claiming type and length, then the payload as given (which may disagree).
void frame(uint32_t type, uint64_t claimed_len, const std::string &payload,
           const std::vector<int> &fds = {}) {
  std::string bytes;
  put_le(bytes, type, 4);
  put_le(bytes, claimed_len, 4);
  raw(bytes + payload, fds);
}

void frame(uint32_t type, const std::string &payload, const std::vector<int> &fds = {}) {
  frame(type, payload.size(), payload, fds);
}

void send(const wire::Message &m) {
  std::string error;
  if (!wire::send_message(g_sock, m, error)) _exit(4);
}

wire::Message receive() {
  wire::Message m;
  std::string error;
  if (wire::recv_message(g_sock, wire::TO_PLUG_IN, m, error) != wire::Recv::OK) {
    std::fprintf(stderr, "vorn-test-hostile: %s\n", error.c_str());
    _exit(4);
  }
  return m;
}

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

wire::Message install_message(const char *name) {
  wire::Install p{name,
                  "Misbehave on purpose",
                  "",
                  "vorn tests",
                  "vorn tests",
                  "2026",
                  "<Image>/Filters/Test/Hostile",
                  "RGB*",
                  PROC_KIND_PLUGIN,
                  {{ARG_INT32, "run_mode", ""},
                   {ARG_IMAGE, "img", ""},
                   {ARG_DRAWABLE, "drw", ""},
                   {ARG_INT32, "attack", ""}},
                  {}};
  return wire::to_message(std::move(p));
}

// The record in m; anything else ends the plug-in.
template <class R>
R decoded(wire::Message &m) {
  R r;
  std::string error;
  if (!wire::from_message(m, r, error)) {
    std::fprintf(stderr, "vorn-test-hostile: %s\n", error.c_str());
    _exit(4);
  }
  return r;
}

// "PLUG_IN CHILD" into $VORN_TEST_HOSTILE_PID_FILE, whole or not at all.
void write_pids(pid_t plug_in, pid_t child) {
  if (const char *file = std::getenv("VORN_TEST_HOSTILE_PID_FILE")) {
    std::string tmp = std::string(file) + ".tmp";
    if (FILE *f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d %d\n", static_cast<int>(plug_in), static_cast<int>(child));
      std::fclose(f);
      std::rename(tmp.c_str(), file);
    }
  }
}

// A child in the plug-in's process group that sleeps with standard output open.
void leave_child() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  write_pids(getpid(), pid);
}

// A grandchild that leaves the plug-in's session (setsid) or only its process group
// (setpgid(0, 0), when $VORN_TEST_HOSTILE_ESCAPE is "setpgid"), ignores the signals a
// terminal or a polite host sends, and sleeps; its parent exits at once, so that it is an
// orphan, which holds the plug-in's connection. With kill_parent it lets go of the
// connection and kills the plug-in's parent. Back here once its parent has gone.
void leave_escaped_grandchild(bool kill_parent = false) {
  const char *how = std::getenv("VORN_TEST_HOSTILE_ESCAPE");
  const bool group_only = how && std::strcmp(how, "setpgid") == 0;
  const pid_t plug_in = getpid(), parent = getppid();
  pid_t child = fork();
  if (child == 0) {
    if (group_only) {
      setpgid(0, 0);
    } else {
      setsid();
    }
    if (fork() != 0) _exit(0);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) signal(sig, SIG_IGN);
    write_pids(plug_in, getpid());
    if (kill_parent) {
      close_range(3, ~0U, 0);  // the connection too: the host sees the plug-in's end
      kill(parent, SIGKILL);
    }
    for (;;) pause();
  }
  waitpid(child, nullptr, 0);
  // Once the orphan has told its pid: what comes next may be the plug-in's end.
  if (const char *file = std::getenv("VORN_TEST_HOSTILE_PID_FILE")) {
    for (int k = 0; k < 5000 && access(file, F_OK) != 0; ++k) usleep(1000);
  }
}

void query() {
  const char *how = std::getenv("VORN_TEST_HOSTILE_QUERY");
  std::string q = how ? how : "";
  if (q == "garbage") {
    raw("no message at all, just text");
    wait_forever();
  }
  if (q == "install-flood") {
    // Registrations without end, each near the payload limit: the host must stop taking them.
    wire::Message big = install_message("plug_in_test_flood");
    big.values[1].s.assign(wire::kMaxPayload - 4096, 'x');
    for (;;) send(big);
  }
  if (q == "bad-install") {
    wire::Message m = install_message("plug_in_test_hostile");
    m.values[0].s = "no spaces allowed";
    send(m);
    wait_forever();
  }
  if (q == "hang") wait_forever();
  if (q == "escape" || q == "escape-hang") {
    leave_escaped_grandchild();
    if (q == "escape-hang") wait_forever();
  }
  if (q == "trickle") {
    // A good registration, one byte every 50 ms: every read gets something, the query never
    // ends in time.
    std::string bytes, error;
    wire::encode_frame(install_message("plug_in_test_hostile"), bytes, error);
    for (char c : bytes) {
      raw(std::string(1, c));
      usleep(50000);
    }
    send(wire::Message{wire::MSG_QUERY_DONE, {}, {}});
    return;
  }
  if (q == "run-done") {
    frame(wire::MSG_RUN_DONE, std::string(4, '\0'));
    wait_forever();
  }
  send(install_message("plug_in_test_hostile"));
  send(wire::to_message(wire::QueryDone{}));
}

DrawableInfo get_drawable(int32_t id) {
  send(wire::to_message(wire::GetDrawable{id}));
  wire::Message reply = receive();
  wire::Drawable got = decoded<wire::Drawable>(reply);
  DrawableInfo d;
  d.width = got.width;
  d.height = got.height;
  d.bpp = got.bpp;
  d.pixels = std::move(got.pixels);
  d.shadow = std::move(got.shadow);
  return d;
}

void run_done(int32_t status) {
  ProcParam result{};
  result.type = ARG_STATUS;
  result.data.d_int32 = status;
  send(wire::to_message(wire::RunDone{{result}}));
}

std::string update_payload(int32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  std::string p;
  put_le(p, static_cast<uint32_t>(id), 4);
  put_le(p, static_cast<uint32_t>(x), 4);
  put_le(p, static_cast<uint32_t>(y), 4);
  put_le(p, w, 4);
  put_le(p, h, 4);
  return p;
}

// Tries every way to write the drawable's own pixels; the host must have made them all fail.
void write_drawable(DrawableInfo &d) {
  uint64_t bytes = uint64_t{d.width} * d.height * d.bpp;
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, d.pixels.get(), 0);
  if (p != MAP_FAILED) {
    std::memset(p, 0x55, bytes);
    std::printf("hostile: wrote through a shared mapping\n");
  }
  void *ro = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, d.pixels.get(), 0);
  if (ro != MAP_FAILED && mprotect(ro, bytes, PROT_READ | PROT_WRITE) == 0) {
    std::memset(ro, 0x66, bytes);
    std::printf("hostile: wrote after mprotect\n");
  }
  if (pwrite(d.pixels.get(), "\x77\x77\x77", 3, 0) == 3) {
    std::printf("hostile: wrote with pwrite\n");
  }
  // The descriptor's file opened again for writing, through /proc.
  std::string path = "/proc/self/fd/" + std::to_string(d.pixels.get());
  int rw = open(path.c_str(), O_RDWR);
  if (rw >= 0) {
    void *q = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0);
    if (q != MAP_FAILED) {
      std::memset(q, 0x88, bytes);
      std::printf("hostile: wrote through a reopened descriptor\n");
    }
    if (pwrite(rw, "\x99\x99\x99", 3, 0) == 3) {
      std::printf("hostile: wrote with pwrite on a reopened descriptor\n");
    }
    if (ftruncate(rw, 0) == 0) std::printf("hostile: truncated the drawable\n");
  }
  std::fflush(stdout);
}

// Prints the descriptors this process holds, for the host's descriptor hygiene.
void report_fds() {
  std::string list;
  DIR *dir = opendir("/proc/self/fd");
  int own = dir ? dirfd(dir) : -1;
  while (dirent *e = dir ? readdir(dir) : nullptr) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    int fd = std::atoi(e->d_name);
    char target[256] = {0};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // Appended piecewise: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + std::string.
    list += ' ';
    list += std::to_string(fd) + "=" + std::string(target, n > 0 ? size_t(n) : 0);
  }
  if (dir) closedir(dir);
  std::printf("hostile fds:%s\nhostile connection: %d\n", list.c_str(), g_sock);
  std::fflush(stdout);
}

// A record of 256 KiB: the writer's pid, then bytes that all derive from it, so that a
// reader can tell a whole record from a mix of two.
constexpr size_t kRecordBytes = 256 << 10;

uint8_t record_byte(uint32_t id, size_t k) {
  return static_cast<uint8_t>((id * 2654435761u + k * 40503u) >> 13);
}

void share_record() {
  send(wire::to_message(wire::GetData{"shared-record"}));
  wire::Message reply = receive();
  wire::Data data = decoded<wire::Data>(reply);
  const std::string &bytes = data.bytes.data;
  if (!data.present) {
    std::printf("read none\n");
  } else {
    uint32_t id = 0;
    bool whole = bytes.size() == kRecordBytes;
    if (whole) std::memcpy(&id, bytes.data(), 4);
    for (size_t k = 4; whole && k < bytes.size(); ++k) {
      whole = static_cast<uint8_t>(bytes[k]) == record_byte(id, k);
    }
    std::printf("read %u %s size %zu\n", id, whole ? "whole" : "torn", bytes.size());
  }
  uint32_t me = static_cast<uint32_t>(getpid());
  std::string record(kRecordBytes, '\0');
  std::memcpy(record.data(), &me, 4);
  for (size_t k = 4; k < record.size(); ++k) record[k] = static_cast<char>(record_byte(me, k));
  send(wire::to_message(wire::SetData{"shared-record", {std::move(record)}}));
  std::printf("wrote %u\n", me);
  std::fflush(stdout);
}

void attack(int32_t how, DrawableInfo &d) {
  const int32_t id = 2;
  const uint32_t w = d.width;
  switch (how) {
    case 0:  // behaves: the control case
      run_done(RESULT_SUCCESS);
      return;
    case 1:  // a type that does not exist
      frame(12345, "");
      break;
    case 2:  // a type that only the host sends
      frame(wire::MSG_DRAWABLE, std::string(40, '\0'));
      break;
    case 3:  // a length one past the limit, and no payload
      frame(wire::MSG_PROGRESS_INIT, wire::kMaxPayload + 1, "");
      break;
    case 4:  // the largest length a header can claim
      frame(wire::MSG_SET_DATA, 0xffffffffu, "");
      break;
    case 5: {  // a count far past the payload
      std::string p;
      put_le(p, 0x7fffffffu, 4);
      put_le(p, ARG_STATUS, 4);
      put_le(p, RESULT_SUCCESS, 8);
      frame(wire::MSG_RUN_DONE, p);
      break;
    }
    case 6: {  // a string running past the payload
      std::string p;
      put_le(p, 1000, 4);
      frame(wire::MSG_GET_DATA, p + "abc");
      break;
    }
    case 7: {  // a string length that wraps 32 bits with the position
      std::string p;
      put_le(p, 0xfffffffeu, 4);
      frame(wire::MSG_PROGRESS_INIT, p);
      break;
    }
    case 8:  // bytes past the last field
      frame(wire::MSG_PROGRESS_UPDATE, std::string(12, '\0'));
      break;
    case 9:  // a field cut short
      frame(wire::MSG_MERGE_SHADOW, std::string(6, '\0'));
      break;
    case 10:  // a NUL inside a string
      frame(wire::MSG_PROGRESS_INIT, str_field(std::string("ab\0cd", 5)));
      break;
    case 11:  // a rectangle one pixel past the right edge
      frame(wire::MSG_UPDATE, update_payload(id, static_cast<int32_t>(w) - 1, 0, 2, 1));
      break;
    case 12:  // a rectangle at a negative position
      frame(wire::MSG_UPDATE, update_payload(id, -1, 0, 1, 1));
      break;
    case 13:  // a width that wraps 32 bits
      frame(wire::MSG_UPDATE, update_payload(id, 1, 0, 0xffffffffu, 1));
      break;
    case 14:  // an empty rectangle
      frame(wire::MSG_UPDATE, update_payload(id, 0, 0, 0, 1));
      break;
    case 15: {  // a merge of a drawable that does not exist
      std::string p;
      put_le(p, 3, 4);
      put_le(p, 1, 4);
      frame(wire::MSG_MERGE_SHADOW, p);
      break;
    }
    case 16:  // an update of the image's id, which is no drawable
      frame(wire::MSG_UPDATE, update_payload(1, 0, 0, 1, 1));
      break;
    case 17: {  // a descriptor with a message that carries none
      int fd = open("/dev/null", O_RDONLY);
      frame(wire::MSG_PROGRESS_INIT, str_field("with a descriptor"), {fd});
      break;
    }
    case 18: {  // more descriptors than any message carries
      int fd = open("/dev/null", O_RDONLY);
      std::string p;
      put_le(p, 2, 4);
      frame(wire::MSG_GET_DRAWABLE, p, {fd, fd, fd, fd, fd, fd, fd, fd});
      break;
    }
    case 19: {  // half a message, then hang-up
      std::string p = str_field("key");
      frame(wire::MSG_SET_DATA, 100, p);
      _exit(0);
    }
    case 20:  // half a header, then hang-up
      raw(std::string("\x22\x00\x00", 3));
      _exit(0);
    case 21: {  // a flood of progress reports, then hang-up without an answer
      const wire::Message init = wire::to_message(wire::ProgressInit{std::string(4000, 'p')});
      for (int k = 0; k < 300000; ++k) {
        if (k % 100 == 0) send(init);
        send(wire::to_message(wire::ProgressUpdate{(k % 1000) / 1000.0}));
      }
      _exit(0);
    }
    case 22:  // an empty key
      frame(wire::MSG_GET_DATA, str_field(""));
      break;
    case 23:  // a key over the length limit
      frame(wire::MSG_SET_DATA, str_field(std::string(81, 'k')) + str_field("v"));
      break;
    case 24: {  // a return value of a type that does not exist
      std::string p;
      put_le(p, 1, 4);
      put_le(p, 77, 4);
      put_le(p, 0, 8);
      frame(wire::MSG_RUN_DONE, p);
      break;
    }
    case 25:  // a registration in the middle of a run
      send(install_message("plug_in_test_late"));
      break;
    case 26:  // the end of a query in the middle of a run
      frame(wire::MSG_QUERY_DONE, "");
      break;
    case 27:  // an answer without a status, and gone like a plug-in that is done
      frame(wire::MSG_RUN_DONE, std::string(4, '\0'));
      _exit(0);
    case 28: {  // stored data without end under new keys, then hang-up
      std::string value(wire::kMaxDataSize, 'd');
      for (int k = 0; k < 100; ++k) {
        send(wire::to_message(wire::SetData{"flood-" + std::to_string(k), {value}}));
      }
      _exit(0);
    }
    case 29:  // writes the drawable behind the host's back, then claims success
      write_drawable(d);
      run_done(RESULT_SUCCESS);
      return;
    case 30:  // lists its descriptors and succeeds
      report_fds();
      run_done(RESULT_SUCCESS);
      return;
    case 31:  // requests without reading a single answer
      for (;;) {
        std::string p;
        put_le(p, 2, 4);
        frame(wire::MSG_GET_DRAWABLE, p);
      }
    case 32:  // silence: neither answers nor hangs up
      break;
    case 33:  // reads the record under one shared key, then stores one of its own
      share_record();
      run_done(RESULT_SUCCESS);
      return;
    case 34:  // leaves a child behind that keeps standard output open, and succeeds
      leave_child();
      run_done(RESULT_SUCCESS);
      return;
    case 35:  // leaves a child behind, then waits for the host to die
      leave_child();
      break;
    case 36:  // leaves an orphan in a session or group of its own, and succeeds
      leave_escaped_grandchild();
      run_done(RESULT_SUCCESS);
      return;
    case 37:  // leaves such an orphan, then waits for the host to die
      leave_escaped_grandchild();
      break;
    case 38:  // leaves such an orphan, which kills the plug-in's parent, and waits
      leave_escaped_grandchild(true);
      break;
    case 39:  // leaves such an orphan holding the connection, and exits without an answer
      leave_escaped_grandchild();
      _exit(0);
    default:
      run_done(RESULT_CALL_ERROR);
      return;
  }
  wait_forever();
}

void run() {
  wire::Message m = receive();
  std::vector<int32_t> args;
  for (const ProcParam &p : decoded<wire::Run>(m).args) args.push_back(p.data.d_int32);
  if (args.size() != 4) {
    run_done(RESULT_CALL_ERROR);
    return;
  }
  DrawableInfo d = get_drawable(args[2]);
  attack(args[3], d);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || std::strcmp(argv[1], "--vorn-connection") != 0) {
    std::fprintf(stderr, "vorn-test-hostile runs under vorn: vorn run plug_in_test_hostile ...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_sock = std::atoi(argv[2]);
  wire::Message hello = receive();
  decoded<wire::Hello>(hello);
  const char *version = std::getenv("VORN_TEST_HOSTILE_PROTOCOL");
  const uint32_t mine = version ? uint32_t(std::atoi(version)) : VORN_PROTOCOL_VERSION;
  send(wire::to_message(wire::Hello{mine}));
  if (mine != VORN_PROTOCOL_VERSION) wait_forever();  // the host must refuse it, not go on
  receive();                                          // CONFIG
  if (std::strcmp(argv[3], "query") == 0) {
    if (receive().type != wire::MSG_QUERY) return 4;
    query();
  } else {
    run();
  }
  return 0;
}
