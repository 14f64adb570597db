// vorn_main: the plug-in's side of the query and run conversations.
//
// vorn starts a plug-in as PLUG-IN --vorn-connection FD query|run. The host speaks first:
// HELLO (its protocol version, which the plug-in answers with its own), CONFIG (its display
// preferences and tile width), then QUERY or RUN. The plug-in answers
// QUERY with one INSTALL per registered procedure and QUERY_DONE, and RUN with requests
// while run_proc works, then RUN_DONE with the return values.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "address_limit.h"
#include "connection.h"
#include "unhandled.h"

using namespace libvorn;

namespace {

int usage(const char *program) {
  std::fprintf(stderr,
               "%s is a vorn plug-in: it runs under the host program, not by itself.\n"
               "  vorn query %s\n"
               "  vorn run PROCEDURE IMAGE -o OUTPUT --plug-in %s [--NAME VALUE ...]\n",
               program, program, program);
  return 2;
}

bool parse_fd(const char *text, int &fd) {
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
  struct stat st;
  if (fstat(static_cast<int>(v), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  fd = static_cast<int>(v);
  return true;
}

// The host's HELLO is answered with this library's version whatever the host's, so that
// the host can name both when they differ.
void handshake() {
  wire::Message m = receive({wire::MSG_HELLO});
  uint32_t host_version = decoded<wire::Hello>(m).version;
  send(wire::to_message(wire::Hello{VORN_PROTOCOL_VERSION}));
  if (host_version != VORN_PROTOCOL_VERSION) {
    lost_host("vorn speaks protocol " + std::to_string(host_version) +
              "; this plug-in speaks protocol " + std::to_string(VORN_PROTOCOL_VERSION));
  }
}

void read_config() {
  Connection &c = conn();
  wire::Message m = receive({wire::MSG_CONFIG});
  wire::Config config = decoded<wire::Config>(m);
  c.tile_width = config.tile_width;
  c.gamma = config.gamma;
  c.install_cmap = config.install_cmap;
  for (size_t k = 0; k < 4; ++k) c.color_cube[k] = static_cast<unsigned char>(config.color_cube[k]);
  c.has_gtkrc = config.has_gtkrc;
  c.gtkrc = std::move(config.gtkrc);
}

void run_query() {
  conn().mode = Mode::QUERY;
  if (PLUG_IN_INFO.init_proc) PLUG_IN_INFO.init_proc();
  conn().in_query_proc = true;
  if (PLUG_IN_INFO.query_proc) PLUG_IN_INFO.query_proc();
  conn().in_query_proc = false;
  send(wire::to_message(wire::QueryDone{}));
}

void run_procedure(wire::Message &m) {
  wire::Run run = decoded<wire::Run>(m);
  std::vector<ProcParam> &args = run.args;
  conn().mode = Mode::RUN;
  if (PLUG_IN_INFO.init_proc) PLUG_IN_INFO.init_proc();
  int32_t result_count = 0;
  ProcParam *results = nullptr;
  if (PLUG_IN_INFO.run_proc) {
    PLUG_IN_INFO.run_proc(run.procedure.c_str(), static_cast<int32_t>(args.size()), args.data(),
                          &result_count, &results);
  }
  if (result_count < 0 || !results) result_count = 0;
  send(wire::to_message(wire::RunDone{{results, results + result_count}}));
}

// What ends the plug-in when an exception finds no handler: in the host library, in the
// plug-in's own C++ or on one of their threads, an allocation or a thread the system would
// not give. A message and exit 3, the status of a failed plug-in, never an abort.
[[noreturn]] void on_terminate() {
  const char *what = imagefile::unhandled_exception_text();
  std::fprintf(stderr, "%s: %s\n", conn().program.c_str(), what);
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

extern "C" int vorn_main(int argc, char **argv) {
  imagefile::fit_address_space_limit();
  std::set_terminate(on_terminate);
  const char *program = argc > 0 && argv[0] ? argv[0] : "plug-in";
  const char *slash = std::strrchr(program, '/');
  conn().program = slash ? slash + 1 : program;
  int fd = -1;
  if (argc != 4 || std::strcmp(argv[1], "--vorn-connection") != 0 || !parse_fd(argv[2], fd) ||
      (std::strcmp(argv[3], "query") != 0 && std::strcmp(argv[3], "run") != 0)) {
    return usage(program);
  }
  conn().sock = fd;
  handshake();
  read_config();
  if (std::strcmp(argv[3], "query") == 0) {
    receive({wire::MSG_QUERY});
    run_query();
  } else {
    wire::Message m = receive({wire::MSG_RUN});
    run_procedure(m);
  }
  if (PLUG_IN_INFO.quit_proc) PLUG_IN_INFO.quit_proc();
  return 0;
}
