// Which files of the plug-in folders vorn runs, through the real host: a plug-in runs with
// the rights of whoever runs vorn, so a file that someone else could have put there or
// changed is skipped, with one warning naming it and why, and is never started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "test_process.h"

namespace {

namespace fs = testproc::fs;

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Public: the cases' set-ups use it.
class PlugInFolders : public ::testing::Test {
 public:
  testproc::TempDir tmp{"folders"};

  // A folder of mode under tmp (the mode set as given, whatever the umask).
  fs::path folder(const std::string &name, mode_t mode) {
    fs::path dir = tmp.path / name;
    fs::create_directories(dir);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    return dir;
  }

  // A copy of the invert test plug-in in dir, of mode.
  fs::path plug_in_in(const fs::path &dir, mode_t mode = 0755) {
    fs::path file = dir / "vorn-test-invert";
    fs::copy_file(INVERT_PLUG_IN, file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(chmod(file.c_str(), mode), 0);
    return file;
  }

  testproc::Result query(const std::string &plug_in_path) {
    testproc::Command c;
    c.args = {"query"};
    c.env = {"VORN_PLUG_IN_PATH=" + plug_in_path};
    return testproc::run(tmp.path, c);
  }
};

TEST_F(PlugInFolders, OnlyFilesNobodyElseCouldHavePutThereAreRun) {
  struct Case {
    const char *what;
    // Makes the folder (and its plug-in) and returns what VORN_PLUG_IN_PATH gets and the
    // file that the warning names; false when the case cannot be set up here.
    std::function<bool(PlugInFolders &, std::string &, fs::path &)> make;
    const char *why;  // the warning's reason; null: the plug-in runs
  };
  const Case cases[] = {
      {"a file owned by another user in a 1777 folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("shared", 01777);
         file = t.plug_in_in(dir);
         path = dir.string();
         return chown(file.c_str(), 65534, 65534) == 0;
       },
       "not owned by you or root"},
      {"one's own file in a 1777 folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("sticky", 01777);
         file = t.plug_in_in(dir);
         path = dir.string();
         return true;
       },
       nullptr},
      {"a file in a 0777 folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("open", 0777);
         file = t.plug_in_in(dir);
         path = dir.string();
         return true;
       },
       "in a folder others can write to"},
      {"a file in a group-writable folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("group", 0775);
         file = t.plug_in_in(dir);
         path = dir.string();
         return true;
       },
       "in a folder others can write to"},
      {"a file in a folder below a 0777 folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         t.folder("above", 0777);
         fs::path dir = t.folder("above/below", 0755);
         file = t.plug_in_in(dir);
         path = dir.string();
         return true;
       },
       "in a folder others can write to"},
      {"a link in a safe folder to a file in a 0777 folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path target = t.plug_in_in(t.folder("open", 0777));
         fs::path dir = t.folder("links", 0755);
         file = dir / "vorn-test-invert";
         fs::create_symlink(target, file);
         path = dir.string();
         return true;
       },
       "in a folder others can write to"},
      {"a file in a folder of another user's",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("theirs", 0755);
         file = t.plug_in_in(dir);
         path = dir.string();
         return chown(dir.c_str(), 65534, 65534) == 0;
       },
       "in a folder others can write to"},
      // A work space of another account's, the folder in it one's own (a build machine's).
      {"a file in one's own folder inside a folder of another user's",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path outer = t.folder("theirs", 0755);
         fs::path dir = t.folder("theirs/mine", 0755);
         file = t.plug_in_in(dir);
         path = dir.string();
         return chown(outer.c_str(), 65534, 65534) == 0;
       },
       nullptr},
      {"a world-writable file",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("safe", 0755);
         file = t.plug_in_in(dir, 0757);
         path = dir.string();
         return true;
       },
       "writable by others"},
      {"a group-writable file",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("safe", 0755);
         file = t.plug_in_in(dir, 0775);
         path = dir.string();
         return true;
       },
       "writable by others"},
      {"a file in a safe folder",
       [](PlugInFolders &t, std::string &path, fs::path &file) {
         fs::path dir = t.folder("safe", 0755);
         file = t.plug_in_in(dir);
         path = dir.string();
         return true;
       },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name :
         {"shared", "sticky", "open", "group", "above", "links", "theirs", "safe"}) {
      fs::remove_all(tmp.path / name);
    }
    fs::remove_all(tmp.path / "cache");
    std::string path;
    fs::path file;
    if (!c.make(*this, path, file)) {
      if (getuid() != 0) {
        std::printf("skipped without root: %s\n", c.what);
        continue;
      }
      ADD_FAILURE() << "could not set up";
      continue;
    }
    testproc::Result r = query(path);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string warning = "vorn: warning: skipping " + file.string() + ": ";
    if (c.why) {
      EXPECT_EQ(count(r.err, warning + c.why + "\n"), 1u) << r.err;
      EXPECT_EQ(r.out.find("plug_in_test_invert"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("plug_in_test_invert"), std::string::npos) << r.out;
    }
    // The build's own plug-in folder is searched as before.
    EXPECT_NE(r.out.find("plug_in_emboss"), std::string::npos) << r.out;
  }
}

TEST_F(PlugInFolders, RelativeEntriesAreIgnoredWithOneWarning) {
  fs::path dir = folder("safe", 0755);
  plug_in_in(dir);
  // Both name the folder from the directory vorn runs in, which is this test's.
  const std::string one = fs::relative(dir, fs::current_path()).string();
  const std::string two = "./" + one;
  testproc::Result r = query(one + ":" + two);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count(r.err, "warning"), 1u) << r.err;
  EXPECT_NE(r.err.find("vorn: warning: VORN_PLUG_IN_PATH: ignoring " + one + ", " + two +
                       ": a plug-in folder is an absolute path\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("plug_in_test_invert"), std::string::npos) << r.out;
  // Beside an absolute one, which is searched.
  r = query(one + ":" + dir.string());
  EXPECT_EQ(count(r.err, "warning"), 1u) << r.err;
  EXPECT_NE(r.out.find("plug_in_test_invert"), std::string::npos) << r.out;
}

// A script owned by nobody in a world-writable sticky folder, run by nobody: an ordinary run
// of a procedure of the build's plug-in goes on without it, and the script never runs.
TEST_F(PlugInFolders, AScriptDroppedIntoASharedFolderNeverRuns) {
  if (getuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::path dir = folder("shared", 01777);
  const fs::path log = tmp.path / "log";
  const fs::path script = dir / "dropped";
  std::ofstream(script) << "#!/bin/sh\necho \"ran as uid $(id -u): $*\" >> " << log.string()
                        << "\nexit 1\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
  const fs::path in = tmp.path / "in.png", out = tmp.path / "out.png";
  testproc::write_png(in, 16, 12);
  testproc::Command c;
  c.args = {"run", "plug_in_emboss", in.string(), "-o",      out.string(), "--azimuth",
            "30",  "--elevation",    "45",        "--depth", "20",         "--embossp",
            "1",   "--quiet"};
  c.env = {"VORN_PLUG_IN_PATH=" + dir.string(), "VORN_DATA_DIR=" + (tmp.path / "data").string()};
  testproc::Result r = testproc::run(tmp.path, c);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "vorn: warning: skipping " + script.string() + ": not owned by you or root\n");
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(log)) << testproc::slurp(log);
}

}  // namespace
