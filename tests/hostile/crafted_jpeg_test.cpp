// Crafted JPEGs through the real host, on every CPU the test may use and on one: each is
// refused with exit 2 and libjpeg's words, no output is written and the input is untouched.
#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "test_process.h"

namespace {

using testproc::fs::path;

// The CPUs this process runs on, narrowed to the first one until the end of the scope.
struct OneCpu {
  cpu_set_t before;
  OneCpu() {
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof before, &before); }
};

TEST(CraftedJpeg, EachIsRefusedWithItsReasonAndNothingIsWritten) {
  struct Case {
    const char *generator;
    std::vector<const char *> parameters;  // the default first
    const char *reason;
  } cases[] = {
      {"jpeg_oversubscribed_huffman", {"", "3", "128"}, "Bogus Huffman table definition"},
      {"jpeg_walk_overread",
       {"", "720", "4000"},
       "Corrupt JPEG data: premature end of data segment"},
      {"jpeg_bad_huffman_code",
       {"", "1000", "2040", "20 512"},
       "Corrupt JPEG data: bad Huffman code"},
  };
  testproc::TempDir tmp("crafted-jpeg");
  const path in = tmp.path / "in.jpg", out = tmp.path / "out.png";
  for (const Case &c : cases)
    for (const char *parameter : c.parameters)
      for (bool one_cpu : {false, true}) {
        SCOPED_TRACE(std::string(c.generator) + " " + parameter + (one_cpu ? ", one CPU" : ""));
        const std::string command = "python3 '" CRAFTED_DIR "/" + std::string(c.generator) +
                                    ".py' '" + in.string() + "' " + parameter;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string before = testproc::slurp(in);
        testproc::Command run;
        run.args = {"run", "plug_in_emboss", in.string(), "-o",      out.string(), "--azimuth",
                    "30",  "--elevation",    "45",        "--depth", "20",         "--embossp",
                    "1",   "--quiet"};
        std::optional<OneCpu> narrowed;
        if (one_cpu) narrowed.emplace();
        const testproc::Result r = testproc::run(tmp.path, run);
        narrowed.reset();
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(in.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(testproc::slurp(in), before);
        for (const std::string &name : testproc::entries(tmp.path))
          EXPECT_TRUE(name == "in.jpg" || name == "cache") << "left " << name;
      }
}

}  // namespace
