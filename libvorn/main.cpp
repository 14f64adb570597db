// vorn_main: the plug-in's side of the query and run conversations.
//
// vorn starts a plug-in as PLUG-IN --vorn-connection FD query|run. The host speaks first:
// CONFIG (its display preferences and tile width), then QUERY or RUN. The plug-in answers
// QUERY with one INSTALL per registered procedure and QUERY_DONE, and RUN with requests
// while run_proc works, then RUN_DONE with the return values.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "validate.h"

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

void read_config() {
  Connection &c = conn();
  wire::Message m = receive({wire::MSG_CONFIG});
  wire::Reader r{m};
  c.tile_width = r.u32();
  c.gamma = r.f64();
  c.install_cmap = r.i32();
  for (unsigned char &shade : c.color_cube) {
    uint32_t v = r.u32();
    if (v > 255) lost_host("protocol error: CONFIG: a colour cube shade over 255");
    shade = static_cast<unsigned char>(v);
  }
  c.has_gtkrc = r.i32() != 0;
  c.gtkrc = r.str();
  if (c.tile_width < 1 || c.tile_width > 4096) lost_host("protocol error: CONFIG: tile width");
}

void run_query() {
  conn().mode = Mode::QUERY;
  if (PLUG_IN_INFO.init_proc) PLUG_IN_INFO.init_proc();
  conn().in_query_proc = true;
  if (PLUG_IN_INFO.query_proc) PLUG_IN_INFO.query_proc();
  conn().in_query_proc = false;
  send(wire::Message{wire::MSG_QUERY_DONE, {}, {}});
}

void run_procedure(const wire::Message &m) {
  wire::Reader r{m};
  std::string name = r.str();
  uint32_t n = r.count();
  std::vector<ProcParam> args(n);
  for (ProcParam &p : args) {
    std::memset(&p, 0, sizeof p);
    p.type = r.i32();
    uint64_t bits = r.u64();
    if (!wire::valid_param_type(p.type)) lost_host("protocol error: RUN: an argument type");
    if (p.type == ARG_FLOAT) {
      std::memcpy(&p.data.d_float, &bits, sizeof(double));
    } else {
      p.data.d_int32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
    }
  }
  conn().mode = Mode::RUN;
  if (PLUG_IN_INFO.init_proc) PLUG_IN_INFO.init_proc();
  int32_t result_count = 0;
  ProcParam *results = nullptr;
  if (PLUG_IN_INFO.run_proc) {
    PLUG_IN_INFO.run_proc(name.c_str(), static_cast<int32_t>(args.size()), args.data(),
                          &result_count, &results);
  }
  if (result_count < 0 || !results) result_count = 0;
  wire::Message done{wire::MSG_RUN_DONE, {}, {}};
  wire::put_count(done, static_cast<uint32_t>(result_count));
  for (int32_t k = 0; k < result_count; ++k) {
    const ProcParam &p = results[k];
    wire::put_i32(done, p.type);
    uint64_t bits = 0;
    if (p.type == ARG_FLOAT) {
      std::memcpy(&bits, &p.data.d_float, sizeof(double));
    } else {
      bits = static_cast<uint32_t>(p.data.d_int32);
    }
    wire::put_u64(done, bits);
  }
  send(done);
}

}  // namespace

extern "C" int vorn_main(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "plug-in";
  const char *slash = std::strrchr(program, '/');
  conn().program = slash ? slash + 1 : program;
  int fd = -1;
  if (argc != 4 || std::strcmp(argv[1], "--vorn-connection") != 0 || !parse_fd(argv[2], fd) ||
      (std::strcmp(argv[3], "query") != 0 && std::strcmp(argv[3], "run") != 0)) {
    return usage(program);
  }
  conn().sock = fd;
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
