// The host's side of the wire: a byte stream from "a plug-in", served by the host's real
// run conversation (vorn::run_procedure) against a small image, with its stored data in a
// folder of its own. Whatever the bytes, the conversation ends without touching memory it
// does not own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/conversation.h"
#include "imageio/image.h"

namespace {

std::string data_dir() {
  static std::string dir = [] {
    char tmpl[] = "/dev/shm/vorn-fuzz-XXXXXX";
    char *made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string png_path = [] {
    std::string p = data_dir() + "/in.png";
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 4, 3);
    gdk_pixbuf_fill(pb, 0x80604020);
    if (!gdk_pixbuf_save(pb, p.c_str(), "png", nullptr, nullptr)) std::abort();
    g_object_unref(pb);
    return p;
  }();
  vorn::Image image;
  vorn::ImageInfo info;
  vorn::Error failed;
  std::string error;
  if (!vorn::load_image(png_path, image, info, {}, failed) || !vorn::make_shadow(image, error)) {
    std::fprintf(stderr, "fixture: %s%s\n", failed.message.c_str(), error.c_str());
    std::abort();
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  vorn::PlugInProcess process;  // pid 0: no process to reap
  process.sock.reset(sv[0]);
  wire::UniqueFd plug_in(sv[1]);
  int bytes = 1 << 20;
  setsockopt(plug_in.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(process.sock.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  if (write(plug_in.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  shutdown(plug_in.get(), SHUT_WR);  // the host reads the bytes, then the end
  vorn::DataStore store;
  store.dir = data_dir() + "/data";
  vorn::ProgressSink progress;
  std::vector<ProcParam> args(3);
  args[0].type = ARG_INT32;
  args[1].type = ARG_IMAGE;
  args[1].data.d_int32 = 1;
  args[2].type = ARG_DRAWABLE;
  args[2].data.d_int32 = 2;
  vorn::run_procedure(process, "plug_in_fuzz", args, image, store, progress);
  return 0;
}
