// host_fixture.h: what the host-level fault tests share: a scratch folder with an input, the
// hostile test plug-in's command line, the leftovers check, and PNG chunks for fixtures.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "test_process.h"

namespace hostfix {

namespace fs = testproc::fs;

inline void put_be32(std::string &s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
}

// A PNG chunk of type and data, with its length and checksum.
inline void png_chunk(std::string &out, const char *type, const std::string &data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  out += body;
  put_be32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

class HostTest : public ::testing::Test {
 protected:
  testproc::TempDir tmp;
  fs::path in = tmp.path / "in.png";
  fs::path data = tmp.path / "data";

  void SetUp() override { testproc::write_png(in, 64, 48); }

  // The hostile plug-in's run: attack 0 copies the input, the others misbehave.
  std::vector<std::string> hostile(const std::string &attack, const std::string &input,
                                   const std::string &output) const {
    return {"run",       "plug_in_test_hostile", input,        "-o",          output,     "--quiet",
            "--plug-in", HOSTILE_PLUG_IN,        "--data-dir", data.string(), "--attack", attack};
  }

  static testproc::Command command(std::vector<std::string> args,
                                   std::vector<std::string> env = {}) {
    testproc::Command c;
    c.args = std::move(args);
    c.env = std::move(env);
    return c;
  }

  // Entries of the scratch folder other than these (and vorn's cache, data and the captured
  // streams).
  std::vector<std::string> others(std::set<std::string> known) const {
    known.insert({"cache", "data", "in.png"});
    std::vector<std::string> left;
    for (const std::string &n : testproc::entries(tmp.path)) {
      if (!known.count(n) && n.rfind(".stdout-", 0) != 0 && n.rfind(".stderr-", 0) != 0) {
        left.push_back(n);
      }
    }
    return left;
  }
};

}  // namespace hostfix
