// Batch planning: where each image of a batch goes, and every batch refused before it starts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch.h"
#include "cli.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

// Checks plan_batch with made-up command lines: the output path it gives each image, and the text
// of its refusals. batch_of builds the options, and each test works in a TempDir of its own, a
// real directory because a missing output folder and an output that is its own input are among the
// cases. Inputs such as a/x.png are not created here, so the plan is made from their names.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a writable string rather than a
    // constant.
    std::string tmpl = (fs::temp_directory_path() / "vorn-plan-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

RunOptions batch_of(const std::string &out_dir, std::vector<std::string> images) {
  RunOptions o;
  o.out_dir = out_dir;
  // The procedure's name is the first positional word and the images follow it, the order
  // plan_batch expects.
  o.positional = {"plug_in_test"};
  o.positional.insert(o.positional.end(), images.begin(), images.end());
  return o;
}

TEST(BatchPlan, EveryImageUnderItsOwnName) {
  TempDir tmp;
  // The trailing slash must not be doubled in the planned paths; the second half of the test
  // passes the folder without one.
  const std::string out = tmp.path.string() + "/";
  std::vector<BatchItem> items;
  std::string error;
  ASSERT_TRUE(plan_batch(batch_of(out, {"a/x.png", "b/y.jpg"}), items, error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].output, tmp.path.string() + "/x.png");
  EXPECT_EQ(items[1].output, tmp.path.string() + "/y.jpg");

  RunOptions o = batch_of(tmp.path.string(), {"a/x.png", "b/y.jpg"});
  // A format replaces the extension, y.jpg becoming y.tif. The items vector still holds the first
  // plan, so this also shows that a new plan replaces it.
  o.format = "tif";
  ASSERT_TRUE(plan_batch(o, items, error)) << error;
  EXPECT_EQ(items[1].output, tmp.path.string() + "/y.tif");
}

TEST(BatchPlan, RefusedBeforeItStarts) {
  TempDir tmp;
  const std::string out = tmp.path.string();
  // The last case names this file as an image and its own folder as --out-dir, so the output would
  // overwrite the input.
  std::ofstream(tmp.path / "in.png") << "x";
  struct Case {
    RunOptions o;
    std::string error;
  } cases[] = {
      {batch_of(out, {"-"}),
       "-: standard input has no name to write under --out-dir; use -o OUTPUT or -o -"},
      {batch_of(out, {"a/x.png", "b/x.png"}),
       "a/x.png and b/x.png would both be written to " + out +
           "/x.png; give them different names or run them in separate batches"},
      {batch_of(out, {"dir/"}), "dir/: not the name of an image file"},
      {batch_of(out + "/missing", {"x.png"}),
       "--out-dir " + out + "/missing: No such file or directory"},
      {batch_of(out, {(tmp.path / "in.png").string()}), out + "/in.png (the output of " + out +
                                                            "/in.png) is the input " + out +
                                                            "/in.png; choose another --out-dir"},
  };
  for (Case &c : cases) {
    std::vector<BatchItem> items;
    std::string error;
    EXPECT_FALSE(plan_batch(c.o, items, error));
    EXPECT_EQ(error, c.error);
  }
  RunOptions both = batch_of(out, {"x.png"});
  both.output = "o.png";
  std::vector<BatchItem> items;
  std::string error;
  EXPECT_FALSE(plan_batch(both, items, error));
  EXPECT_NE(error.find("choose one"), std::string::npos) << error;
  RunOptions dialogs = batch_of(out, {"x.png", "y.png"});
  dialogs.mode = MODE_INTERACTIVE;
  EXPECT_FALSE(plan_batch(dialogs, items, error));
  EXPECT_NE(error.find("--interactive would open a dialog for every image"), std::string::npos);
}

}  // namespace
