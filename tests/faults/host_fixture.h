// host_fixture.h: what the host-level fault tests share: a scratch folder with an input, the
// hostile test plug-in's command line, and the leftovers check.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_process.h"

namespace hostfix {

namespace fs = testproc::fs;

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
