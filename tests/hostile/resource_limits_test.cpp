// vorn under an address-space limit (RLIMIT_AS, as a container or `ulimit -v` sets it): every
// run either succeeds or says that memory fell short, with the image's size, and exits 2 (a
// batch: 1, each image that failed named); never a signal, never a hang; nothing is left
// behind; Ctrl-C under the limit still ends the run with 130.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using testproc::Result;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1 << 20;
// Far longer than any of these runs takes (well under a second each).
constexpr auto kDeadline = std::chrono::seconds(30);

void shell(const std::string &command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A flat image made by Pillow: what a scan or a screenshot gives, small on disk and large in
// memory.
void write_flat(const fs::path &p, int width, int height) {
  shell(std::string(PYTHON3) + " -c \"from PIL import Image; Image.new('RGB', (" +
        std::to_string(width) + ", " + std::to_string(height) + "), (120, 30, 200)).save('" +
        p.string() + "', quality=90)\"");
}

std::vector<std::string> emboss_args(std::vector<std::string> images) {
  std::vector<std::string> args = {"run", "plug_in_emboss"};
  args.insert(args.end(), images.begin(), images.end());
  args.insert(args.end(), {"--plug-in", EMBOSS_PLUG_IN, "--azimuth", "30", "--elevation", "45",
                           "--depth", "20", "--embossp", "1", "--quiet"});
  return args;
}

// Runs the command to its end, or kills it after kDeadline (a failure: a hang).
Result run_within_deadline(const fs::path &dir, const testproc::Command &command) {
  testproc::Process process(dir, command);
  const auto until = Clock::now() + kDeadline;
  while (!testproc::process_ended(process.pid())) {
    if (Clock::now() > until) {
      ADD_FAILURE() << "still running after " << kDeadline.count() << " s";
      kill(process.pid(), SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return process.wait();
}

std::string what_limit(uint64_t limit) {
  return "under a limit of " + std::to_string(limit / kMiB) + " MiB";
}

// AddressSanitizer reserves terabytes of address space for its shadow: an instrumented vorn
// cannot start under any address-space limit.
#ifdef VORN_SANITIZED
#define SKIP_UNDER_THE_SANITIZER() GTEST_SKIP() << "no address-space limit fits the sanitizer"
#else
#define SKIP_UNDER_THE_SANITIZER() (void)0
#endif

class ResourceLimits : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"limits"};

  // What a run may leave in the folder: the inputs, vorn's cache and the output when it
  // succeeded.
  void expect_only(const std::vector<std::string> &allowed, const std::string &what) {
    for (const std::string &name : testproc::entries(tmp.path)) {
      bool ok = name == "cache" || name.starts_with(".std");  // the test's own capture
      for (const std::string &a : allowed) ok = ok || name == a;
      EXPECT_TRUE(ok) << what << ": left " << name;
    }
  }

  // One image to out.png under LIMIT: 0 with a whole output, 2 with the shortage named, or
  // 3 when the plug-in (under the same limit) could not map the pixels; nothing else left.
  void run_one(const std::string &input, uint64_t limit, int width, int height) {
    const std::string what = input + " " + what_limit(limit);
    testproc::Command command;
    command.args = emboss_args({(tmp.path / input).string()});
    command.args.insert(command.args.begin() + 3, {"-o", (tmp.path / "out.png").string()});
    command.address_space_limit = limit;
    Result r = run_within_deadline(tmp.path, command);
    if (r.code == 0) {
      testproc::Pixels out = testproc::read_image(tmp.path / "out.png");
      EXPECT_EQ(out.width, width) << what;
      EXPECT_EQ(out.height, height) << what;
      fs::remove(tmp.path / "out.png");
    } else if (r.code == 2) {
      EXPECT_NE(r.err.find("not enough memory "), std::string::npos) << what << ": " << r.err;
      EXPECT_NE(r.err.find("(" + std::to_string(width) + " x " + std::to_string(height) + " RGB, "),
                std::string::npos)
          << what << ": " << r.err;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << what << ": " << r.err;
    } else {
      EXPECT_EQ(r.code, 3) << what << ": " << r.err;
      EXPECT_NE(r.err.find("cannot map the"), std::string::npos) << what << ": " << r.err;
    }
    expect_only({"flat.png", "flat.jpg", "small.png", "small.jpg"}, what);
  }
};

// 8000 x 8000 (183 MiB of pixels, twice over for the shadow): the limits a container gives,
// around what the run needs, and one far below it.
TEST_F(ResourceLimits, ALargeImageIsWrittenOrRefusedUnderEveryLimit) {
  SKIP_UNDER_THE_SANITIZER();
  write_flat(tmp.path / "flat.png", 8000, 8000);
  write_flat(tmp.path / "flat.jpg", 8000, 8000);
  for (const char *input : {"flat.png", "flat.jpg"}) {
    for (uint64_t limit : {768 * kMiB, 1024 * kMiB, 2048 * kMiB, 300 * kMiB}) {
      for (int k = 0; k < 2; ++k) run_one(input, limit, 8000, 8000);
    }
  }
  // Far below the pixels' size: refused, every time, with the size named.
  testproc::Command command;
  command.args = emboss_args({(tmp.path / "flat.png").string()});
  command.args.insert(command.args.begin() + 3, {"-o", (tmp.path / "out.png").string()});
  command.address_space_limit = 200 * kMiB;
  Result r = run_within_deadline(tmp.path, command);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "vorn: " + (tmp.path / "flat.png").string() +
                       ": not enough memory to decode the image (8000 x 8000 RGB, 183 MiB of "
                       "pixels): Cannot allocate memory\n");
  expect_only({"flat.png", "flat.jpg"}, "200 MiB");
}

// A smaller image under limits around its needs, many times: each step that takes memory
// (the pixels, the shadow, the threads, the encoder's buffers) falls short in some run.
TEST_F(ResourceLimits, ASmallImageIsWrittenOrRefusedAtEveryStep) {
  SKIP_UNDER_THE_SANITIZER();
  write_flat(tmp.path / "small.png", 2000, 1500);
  write_flat(tmp.path / "small.jpg", 2000, 1500);
  for (const char *input : {"small.png", "small.jpg"}) {
    for (uint64_t limit = 24 * kMiB; limit <= 120 * kMiB; limit += 8 * kMiB) {
      run_one(input, limit, 2000, 1500);
    }
  }
}

// A batch under a limit: each image's own process falls short alone, named in the summary
// (exit 1), or all are written.
TEST_F(ResourceLimits, ABatchNamesEachImageThatFellShort) {
  SKIP_UNDER_THE_SANITIZER();
  std::vector<std::string> images;
  for (const char *name : {"a.png", "b.png", "c.jpg"}) {
    write_flat(tmp.path / name, 1500, 1000);
    images.push_back((tmp.path / name).string());
  }
  for (uint64_t limit : {32 * kMiB, 48 * kMiB, 64 * kMiB, 96 * kMiB, 768 * kMiB, 1024 * kMiB}) {
    for (const char *jobs : {"1", "3"}) {
      const std::string what = what_limit(limit) + ", -j " + jobs;
      fs::remove_all(tmp.path / "out");
      fs::create_directory(tmp.path / "out");
      testproc::Command command;
      command.args = emboss_args(images);
      command.args.insert(command.args.end(), {"--out-dir", (tmp.path / "out").string(), "--format",
                                               "png", "-j", jobs});
      command.address_space_limit = limit;
      Result r = run_within_deadline(tmp.path, command);
      ASSERT_TRUE(r.code == 0 || r.code == 1) << what << ": " << r.code << " " << r.err;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << what << ": " << r.err;
      for (const char *name : {"a", "b", "c"}) {
        const fs::path out = tmp.path / "out" / (std::string(name) + ".png");
        if (fs::exists(out)) {
          EXPECT_EQ(testproc::read_image(out).width, 1500) << what << ": " << out;
        } else {
          EXPECT_EQ(r.code, 1) << what;
          const std::string line = std::string(name) + (name[0] == 'c' ? ".jpg: " : ".png: ");
          EXPECT_NE(r.err.find(line), std::string::npos) << what << ": " << r.err;
        }
      }
      if (r.code == 1) {
        EXPECT_NE(r.err.find("not enough memory "), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find("(1500 x 1000 RGB, 4 MiB of pixels)"), std::string::npos)
            << what << ": " << r.err;
      }
      for (const std::string &name : testproc::entries(tmp.path / "out")) {
        EXPECT_TRUE(name == "a.png" || name == "b.png" || name == "c.png")
            << what << ": left " << name;
      }
    }
  }
}

// Threads that cannot be started (RLIMIT_NPROC: the run's user may have few processes and
// threads): the run goes on with the threads it has, and writes the bytes it writes on every
// core.
TEST_F(ResourceLimits, ThreadsThatCannotBeStartedLeaveTheirWorkToTheOthers) {
  // The run may be nobody's: everything it reads and writes is open to it.
  fs::permissions(tmp.path, fs::perms::all);
  write_flat(tmp.path / "flat.png", 3000, 2000);
  write_flat(tmp.path / "flat.jpg", 3000, 2000);
  for (const char *input : {"flat.png", "flat.jpg"}) {
    testproc::Command command;
    command.args = emboss_args({(tmp.path / input).string()});
    command.args.insert(command.args.begin() + 3, {"-o", (tmp.path / "all.png").string()});
    command.env = {"HOME=" + tmp.path.string(), "XDG_STATE_HOME=" + (tmp.path / "state").string()};
    Result all = run_within_deadline(tmp.path, command);
    ASSERT_EQ(all.code, 0) << all.err;
    // vorn, the plug-in and its watchdog, and a thread or a few beside them.
    for (uint64_t limit : {6, 8, 12}) {
      const std::string what =
          std::string(input) + " with at most " + std::to_string(limit) + " processes and threads";
      command.args[4] = (tmp.path / "few.png").string();
      command.thread_limit = limit;
      Result r = run_within_deadline(tmp.path, command);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(testproc::slurp(tmp.path / "few.png"), testproc::slurp(tmp.path / "all.png"))
          << what;
      fs::remove(tmp.path / "few.png");
    }
    fs::remove(tmp.path / "all.png");
  }
}

// A plug-in that cannot be started for want of processes says so, and that is not
// remembered of the plug-in: the next run, with room, registers and runs it.
TEST_F(ResourceLimits, APlugInTheHostCouldNotStartIsNotRememberedAsBroken) {
  fs::permissions(tmp.path, fs::perms::all);
  write_flat(tmp.path / "flat.png", 64, 48);
  testproc::Command command;
  command.args = emboss_args({(tmp.path / "flat.png").string()});
  command.args.insert(command.args.begin() + 3, {"-o", (tmp.path / "out.png").string()});
  command.env = {"HOME=" + tmp.path.string(), "XDG_STATE_HOME=" + (tmp.path / "state").string(),
                 "XDG_CACHE_HOME=" + (tmp.path / "cache").string()};
  command.thread_limit = 2;  // vorn and the plug-in's warden, not the plug-in
  Result short_of_processes = run_within_deadline(tmp.path, command);
  EXPECT_NE(short_of_processes.code, 0);
  EXPECT_EQ(short_of_processes.err.find("remembered"), std::string::npos) << short_of_processes.err;
  command.thread_limit.reset();
  Result with_room = run_within_deadline(tmp.path, command);
  EXPECT_EQ(with_room.code, 0) << with_room.err;
  EXPECT_TRUE(fs::exists(tmp.path / "out.png"));
}

// Ctrl-C under the limit, while the image is read, filtered or written: 130 within a few
// seconds, no output.
TEST_F(ResourceLimits, CtrlCUnderALimitEndsTheRunWith130) {
  SKIP_UNDER_THE_SANITIZER();
  write_flat(tmp.path / "flat.png", 8000, 8000);
  for (int delay_ms : {0, 30, 60, 120, 180}) {
    testproc::Command command;
    command.args = emboss_args({(tmp.path / "flat.png").string()});
    command.args.insert(command.args.begin() + 3, {"-o", (tmp.path / "out.png").string()});
    command.address_space_limit = 768 * kMiB;
    testproc::Process process(tmp.path, command);
    // The plug-in starts before the image is read: vorn's handlers are in place by then.
    const auto until = Clock::now() + kDeadline;
    while (testproc::children_of(process.pid()).empty() &&
           !testproc::process_ended(process.pid()) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto sent = Clock::now();
    kill(process.pid(), SIGINT);
    while (!testproc::process_ended(process.pid()) &&
           Clock::now() - sent < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(testproc::process_ended(process.pid())) << "SIGINT after " << delay_ms << " ms";
    if (!testproc::process_ended(process.pid())) kill(process.pid(), SIGKILL);
    Result r = process.wait();
    if (r.code == 0) {  // done before the signal came
      fs::remove(tmp.path / "out.png");
      continue;
    }
    EXPECT_EQ(r.code, 130) << "SIGINT after " << delay_ms << " ms: " << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    expect_only({"flat.png"}, "SIGINT after " + std::to_string(delay_ms) + " ms");
  }
}

}  // namespace
