// A JPEG whose chain of ICC chunks does not make a profile (crafted/jpeg_icc_chain.py): the
// real host leaves out the profile alone, says so naming it, and carries the EXIF, XMP and
// comment; a chain that does make one is carried byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;

std::string run_shell(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string quoted(const fs::path &p) {
  return "'" + p.string() + "'";
}

std::string tag(const fs::path &file, const std::string &name) {
  std::string v = run_shell("exiftool -s3 -" + name + " " + quoted(file) + " 2>/dev/null");
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

TEST(JpegIccChain, AProfileThatIsNotOneIsLeftOutAloneWithAWarning) {
  struct Case {
    const char *args;
    bool valid;
    const char *fault;  // the warning's reason
  } cases[] = {
      {"", false, "16707345 bytes in 255 chunks, but its header says 16843009"},
      {"--count 3 --size 1000", false, "3000 bytes in 3 chunks, but its header says 16843009"},
      {"--count 2 --size 3000 --valid", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("jpeg_icc_chain.py ") + c.args);
    testproc::TempDir tmp("icc-chain");
    const fs::path in = tmp.path / "chain.jpg", out = tmp.path / "out.png";
    ASSERT_EQ(std::system((std::string(PYTHON3) + " " + CRAFTED_DIR "/jpeg_icc_chain.py " +
                           quoted(in) + " " + c.args)
                              .c_str()),
              0);
    testproc::Command command;
    command.args = {"run",       "plug_in_emboss", in.string(), "-o",        out.string(),
                    "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
                    "45",        "--depth",        "20",        "--embossp", "0",
                    "--quiet"};
    testproc::Result r = testproc::run(tmp.path, command);
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.valid) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(run_shell("exiftool -b -ICC_Profile " + quoted(out) + " 2>/dev/null"),
                run_shell("exiftool -b -ICC_Profile " + quoted(in) + " 2>/dev/null"));
    } else {
      EXPECT_EQ(r.err, "vorn: " + in.string() + ": its ICC profile is not a valid one (" + c.fault +
                           "); it is left out\n");
      EXPECT_EQ(tag(out, "ICC_Profile"), "");
      // One copy of the chain, the file's own: far less than the copies of it that a reader
      // of the whole chain takes (about 76 MiB for the 16 MB chain).
#ifndef VORN_SANITIZED
      EXPECT_LT(r.peak_rss_kib, 48 * 1024);
#endif
    }
    EXPECT_EQ(tag(out, "Artist"), "tester");
    EXPECT_EQ(tag(out, "XMP-dc:Format"), "image/jpeg");
    EXPECT_EQ(tag(out, "Description"), "a comment kept");  // a PNG's comment
  }
}

}  // namespace
