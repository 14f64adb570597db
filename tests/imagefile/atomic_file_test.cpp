// The one atomic write: the target replaced only by complete contents, with the permission
// bits asked for, and nothing else left in the folder, whether the write succeeds or not.
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pngio.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string t = (fs::temp_directory_path() / "vorn-atomic-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(path)) all.push_back(e.path().filename());
    return all;
  }
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// pngio writes into the helper's descriptor: a broken image leaves the old file as it was,
// a good one replaces it, and the folder holds nothing else either way.
TEST(AtomicFile, ReplacesTheFileOnlyOnSuccess) {
  Scratch dir;
  const fs::path target = dir.path / "out.png";
  std::ofstream(target) << "old";
  std::vector<uint8_t> pixels(64 * 64 * 3, 0x5a);
  pngio::ImageView broken{64, 64, 3, 1, pixels};
  {
    imagefile::AtomicFile file;
    ASSERT_EQ(imagefile::atomic_begin(file, target, 0640), "");
    EXPECT_THROW(pngio::write_png(file.fd, "out", broken), pngio::Error);
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.png"});

  imagefile::AtomicFile file;
  ASSERT_EQ(imagefile::atomic_begin(file, target, 0640), "");
  pngio::write_png(file.fd, "out", pngio::ImageView{64, 64, 3, 64 * 3, pixels});
  ASSERT_EQ(imagefile::atomic_commit(file), "");
  EXPECT_EQ(slurp(target).substr(1, 3), "PNG");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.png"});
}

// The temporary's name is short whatever the target's: a name of the longest length fits.
// A signal that came before the commit cancels it and leaves the old file.
TEST(AtomicFile, WritesNamesOfEveryLength) {
  Scratch dir;
  for (size_t length : {1u, 200u, 243u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path target = dir.path / std::string(length, 'n');
    imagefile::AtomicFile file;
    ASSERT_EQ(imagefile::atomic_begin(file, target, imagefile::new_file_mode()), "");
    ASSERT_EQ(write(file.fd, "bytes", 5), 5);
    ASSERT_EQ(imagefile::atomic_commit(file), "");
    EXPECT_EQ(slurp(target), "bytes");
    fs::remove(target);
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicFile, NamesTheFolderItCannotWriteIn) {
  imagefile::AtomicFile file;
  EXPECT_EQ(imagefile::atomic_begin(file, "/nonexistent-folder/out.png", 0600),
            "/nonexistent-folder/out.png: cannot create a temporary file in /nonexistent-folder: "
            "No such file or directory");
}

bool always() {
  return true;
}

TEST(AtomicFile, ACancelledCommitKeepsTheOldFile) {
  Scratch dir;
  const fs::path target = dir.path / "kept";
  std::ofstream(target) << "old";
  {
    imagefile::AtomicFile file;
    ASSERT_EQ(imagefile::atomic_begin(file, target, 0600), "");
    ASSERT_EQ(write(file.fd, "new", 3), 3);
    EXPECT_EQ(imagefile::atomic_commit(file, always), target.string() + ": interrupted");
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kept"});
}

}  // namespace
