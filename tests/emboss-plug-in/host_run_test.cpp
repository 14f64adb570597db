// The filter under the real host: `vorn run` starts the plug-in as its own process, the
// pixels travel through shared memory, and the images are PNG files.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "emboss_apply.h"
#include "fake_host.h"

// The spawned program gets this environment, so what a test sets with setenv, such as
// XDG_CACHE_HOME, reaches `vorn` and the processes it starts. POSIX leaves the declaration to the
// program.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// The rows carry no padding, so `pixels` holds exactly width * height * bpp bytes and the
// defaulted comparison covers the size and every byte, alpha included.
struct Image {
  uint32_t width = 0, height = 0, bpp = 0;
  std::vector<unsigned char> pixels;  // rows end to end
  bool operator==(const Image &) const = default;
};

void PrintTo(const Image &image, std::ostream *os) {
  *os << image.width << "x" << image.height << "x" << image.bpp;
}

// The same seed gives the same bytes on each run, since std::mt19937 is fully specified. With bpp
// 4 the alpha bytes are noise too.
Image noise_image(uint32_t width, uint32_t height, uint32_t bpp, uint32_t seed) {
  std::mt19937 random(seed);
  Image image{width, height, bpp, std::vector<unsigned char>(size_t{width} * height * bpp)};
  for (auto &b : image.pixels) b = static_cast<unsigned char>(random() & 0xff);
  return image;
}

// Takes bpp 3 or 4 only, as the pixbuf has an alpha channel exactly when bpp is 4. A failed save
// ends this helper but not the test that called it, because ASSERT_TRUE merely returns from the
// current function.
void write_png(const fs::path &path, const Image &image) {
  // The pixbuf borrows the pixels and has no destroy function, so `image` must outlive it. The
  // stride is the bare row length, matching the unpadded rows.
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, image.bpp == 4, 8, int(image.width),
      int(image.height), int(image.width * image.bpp), nullptr, nullptr);
  GError *error = nullptr;
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr))
      << (error ? error->message : "");
  g_object_unref(pixbuf);
}

// A file that cannot be read is recorded as a failure and gives an empty 0x0 image, since a
// function that returns a value cannot use ASSERT.
Image read_png(const fs::path &path) {
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
    return {};
  }
  Image image{uint32_t(gdk_pixbuf_get_width(pixbuf)),
              uint32_t(gdk_pixbuf_get_height(pixbuf)),
              uint32_t(gdk_pixbuf_get_n_channels(pixbuf)),
              {}};
  const unsigned char *data = gdk_pixbuf_read_pixels(pixbuf);
  // The stride may be longer than the row: 37 RGB pixels take 111 bytes, which an alignment to
  // four bytes rounds up to 112. Copying `row` bytes from each stride drops the padding and never
  // reads past a last row that has none.
  const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf)), row = image.width * image.bpp;
  for (uint32_t y = 0; y < image.height; ++y)
    image.pixels.insert(image.pixels.end(), data + y * stride, data + y * stride + row);
  g_object_unref(pixbuf);
  return image;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image as the pass leaves it on a drawable of the host double.
Image filtered_in_process(const Image &input, const EmbossParams &params,
                          const std::vector<int32_t> &selection) {
  // The drawable is added under the id in `params.drw`, the same record emboss_apply receives. The
  // pass changes the double's pixels in place, so `d` is read only after it. The selection holds
  // either nothing or exactly four numbers.
  fake_host::reset();
  fake_host::Drawable &d = fake_host::add_drawable(params.drw, input.width, input.height, input.bpp,
                                                   input.bpp == 4, input.pixels);
  if (!selection.empty())
    fake_host::select(params.drw, selection[0], selection[1], selection[2], selection[3]);
  EXPECT_EQ(emboss_apply(&params), 0);
  return Image{input.width, input.height, input.bpp, d.pixels};
}

// Runs `vorn` as a child process in a scratch directory of the test's own. The process id and test
// name in the path keep tests running in parallel apart, and the initial remove clears what an
// aborted run with the same id left behind.
class HostRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("emboss-host-run-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The host's registration cache goes with the test, not into the user's home.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `vorn run plug_in_emboss IN -o OUT ARGS...`; returns the exit status.
  int vorn_run(const fs::path &in, const fs::path &out, std::vector<std::string> args,
               const char *plug_in = EMBOSS_PLUG_IN) {
    // The data directory lies inside the scratch directory, so values stored by the user or by
    // another test are not seen here.
    std::vector<std::string> argv = {
        VORN_PROGRAM, "run",        "plug_in_emboss",         in.string(), "-o",   out.string(),
        "--quiet",    "--data-dir", (dir_ / "data").string(), "--plug-in", plug_in};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> c_argv;
    // These pointers refer into the strings of `argv`, so it must be complete by now: a later
    // insertion could move the strings and leave the pointers dangling. posix_spawn needs the null
    // at the end.
    for (auto &a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "stderr").string();
    // Descriptor 2 goes to a file that is truncated for each run, so `stderr_` holds the messages
    // of the latest finished run only.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn searches no PATH, so VORN_PROGRAM has to be a path. It reports failure through
    // its return value.
    const int spawned = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // The log is read after the child has ended, when its messages are complete. A failed spawn or
    // a death by signal gives -1, which no exit status can equal.
    waitpid(pid, &status, 0);
    const auto err = file_bytes(log);
    stderr_.assign(err.begin(), err.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string stderr_;
};

struct RunCase {
  const char *name;
  uint32_t bpp;
  std::vector<int32_t> selection;  // x, y, w, h, or empty
  double azimuth, elevation;
  int32_t depth, embossp;
};

TEST_F(HostRun, NonInteractiveGivesTheBytesOfThePass) {
  const RunCase cases[] = {
      {"emboss_rgb", 3, {}, 30, 45, 20, 1},
      {"bump_rgb", 3, {}, 135, 20, 5, 0},
      {"emboss_rgba_selection", 4, {9, 4, 12, 7}, 30, 45, 20, 1},
      {"bump_rgba_selection", 4, {2, 3, 30, 10}, 250, 60, 50, 0},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The bpp doubles as the seed. The width of 37 is not a multiple of four, so the RGB cases
    // also exercise padded rows.
    const Image input = noise_image(37, 23, c.bpp, c.bpp);
    write_png(dir_ / "in.png", input);
    // std::to_string writes a double with six decimals, 30 as "30.000000", so the whole degrees of
    // the table reach the plug-in unchanged.
    std::vector<std::string> args = {
        "--azimuth", std::to_string(c.azimuth), "--elevation", std::to_string(c.elevation),
        "--depth",   std::to_string(c.depth),   "--embossp",   std::to_string(c.embossp)};
    if (!c.selection.empty()) {
      args.push_back("--select");
      args.push_back(std::to_string(c.selection[0]) + "," + std::to_string(c.selection[1]) + "," +
                     std::to_string(c.selection[2]) + "," + std::to_string(c.selection[3]));
    }
    ASSERT_EQ(vorn_run(dir_ / "in.png", dir_ / "out.png", args), 0) << stderr_;
    // The host numbers the image 1 and its drawable 2.
    const EmbossParams params{1, 2, c.azimuth, c.elevation, c.depth, c.embossp};
    // The whole image is compared, so with a selection such as 9,4,12,7 the pixels outside it
    // count as well.
    EXPECT_EQ(read_png(dir_ / "out.png"), filtered_in_process(input, params, c.selection));
  }
}

// Calls the host refuses to make itself come from test plug-ins around the same emboss_run.
TEST_F(HostRun, WrongArgumentCountsAreCallErrors) {
  write_png(dir_ / "in.png", noise_image(16, 12, 3, 1));
  const auto before = file_bytes(dir_ / "in.png");
  for (const char *shim : {EMBOSS_SHIM_6_ARGS, EMBOSS_SHIM_8_ARGS}) {
    SCOPED_TRACE(shim);
    // The call has run mode, image and drawable before these three, which makes six arguments.
    // Adding embossp and extra for the other shim makes eight; the filter takes seven.
    std::vector<std::string> args = {"--azimuth", "30", "--elevation", "45", "--depth", "20"};
    if (std::string(shim) == EMBOSS_SHIM_8_ARGS)
      args.insert(args.end(), {"--embossp", "1", "--extra", "0"});
    EXPECT_EQ(vorn_run(dir_ / "in.png", dir_ / "out.png", args, shim), 1) << stderr_;
    // The expected text stops after the depth, the last value both calls share.
    EXPECT_NE(stderr_.find("vorn: plug_in_emboss refused its arguments: azimuth 30, elevation 45, "
                           "depth 20"),
              std::string::npos)
        << stderr_;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_EQ(file_bytes(dir_ / "in.png"), before);
  }
}

// The shim replaces the run mode inside the plug-in process, so the command line is that of an
// ordinary non-interactive run. Pixels are compared, not file bytes, because the output is encoded
// anew.
TEST_F(HostRun, RunModeThreeSucceedsAndChangesNothing) {
  const Image input = noise_image(16, 12, 4, 2);
  write_png(dir_ / "in.png", input);
  ASSERT_EQ(vorn_run(dir_ / "in.png", dir_ / "out.png",
                     {"--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1"},
                     EMBOSS_SHIM_MODE_3),
            0)
      << stderr_;
  EXPECT_EQ(read_png(dir_ / "out.png"), input);
}

// A copy of the plug-in where its dialog module cannot be found: the runs without a dialog
// never need it, the interactive run fails with a message naming the module.
TEST_F(HostRun, WithoutItsDialogModuleOnlyTheInteractiveRunFails) {
  // The expected message below shows the module being sought in `plug-in-modules` beside the
  // `plug-ins` directory. Only the program is copied, so nothing is there.
  const fs::path alone = dir_ / "alone" / "plug-ins" / "emboss";
  fs::create_directories(alone.parent_path());
  fs::copy_file(EMBOSS_PLUG_IN, alone);
  const Image input = noise_image(16, 12, 3, 4);
  write_png(dir_ / "in.png", input);
  const auto before = file_bytes(dir_ / "in.png");
  const std::vector<std::string> args = {"--azimuth", "30", "--elevation", "45",
                                         "--depth",   "20", "--embossp",   "1"};
  ASSERT_EQ(vorn_run(dir_ / "in.png", dir_ / "alone.png", args, alone.c_str()), 0) << stderr_;
  ASSERT_EQ(vorn_run(dir_ / "in.png", dir_ / "with-module.png", args), 0) << stderr_;
  EXPECT_EQ(file_bytes(dir_ / "alone.png"), file_bytes(dir_ / "with-module.png"));

  // The module is missing before any window could open: no display is ever reached.
  setenv("DISPLAY", ":97", 0);
  EXPECT_EQ(vorn_run(dir_ / "in.png", dir_ / "out.png", {"--interactive"}, alone.c_str()), 1);
  // Two messages are expected: the plug-in's own with the module path, then the host's about the
  // missing result.
  EXPECT_NE(stderr_.find("emboss: the dialog cannot be shown: cannot load its module: " +
                         (dir_ / "alone" / "plug-in-modules" / "emboss-dialog.so").string()),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("vorn: the dialog was cancelled (or the filter failed); nothing written"),
            std::string::npos)
      << stderr_;
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  EXPECT_EQ(file_bytes(dir_ / "in.png"), before);
}

TEST_F(HostRun, DepthsWithoutQuotientAndEmptyLastValuesAreCallErrors) {
  write_png(dir_ / "in.png", noise_image(16, 12, 3, 3));
  const auto before = file_bytes(dir_ / "in.png");
  const struct {
    std::vector<std::string> args;
    const char *message;
  } calls[] = {
      {{"--last-values"},  // nothing stored: depth 0
       "vorn: no values are stored for plug_in_emboss yet: run it once with --interactive and "
       "press OK, or give --azimuth, --elevation, --depth and --embossp\n"},
      {{"--azimuth", "30", "--elevation", "45", "--depth", "0", "--embossp", "1"},
       "vorn: plug_in_emboss refused its arguments: azimuth 30, elevation 45, depth 0, embossp 1; "
       "see vorn-emboss(1)\n"},
      {{"--azimuth", "30", "--elevation", "45", "--depth", "65536", "--embossp", "0"},
       "vorn: plug_in_emboss refused its arguments: azimuth 30, elevation 45, depth 65536, "
       "embossp 0; see vorn-emboss(1)\n"},
  };
  // No call may write out.png, so the calls can share the directory in any order. The messages
  // include their final newline, which pins the end of the text too.
  for (const auto &[args, message] : calls) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(vorn_run(dir_ / "in.png", dir_ / "out.png", args), 1) << stderr_;
    EXPECT_NE(stderr_.find(message), std::string::npos) << stderr_;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_EQ(file_bytes(dir_ / "in.png"), before);
  }
}

}  // namespace
