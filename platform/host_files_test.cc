// The modes of what the POSIX Env creates under the sysop's umask, and the host facts the
// installation check reads.
#include "platform/host_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

// Sets the process's umask for the length of a test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

uint32_t ModeOf(const std::string& path) {
  std::optional<HostFileState> st = StatHostFile(path);
  return st ? st->mode : 07777;
}

// Every file and folder the programs make (lock files, held packets, new messages, logs,
// the packet folder) is made through Create, CreateNew or MakeDir: each takes the mode the
// umask allows, so that umask 007 gives files every node's user of the group may write.
TEST(HostFilesTest, CreatedFilesAndFoldersTakeTheModeTheUmaskAllows) {
  struct Case {
    mode_t mask;
    uint32_t file_mode;
    uint32_t dir_mode;
  };
  for (const Case& c : {Case{007, 0660, 0770}, Case{022, 0644, 0755}, Case{0, 0666, 0777}}) {
    SCOPED_TRACE(OctalMode(c.mask));
    ScopedUmask mask(c.mask);
    TempDir dir;
    EXPECT_EQ(ModeOf(dir.path()), c.dir_mode) << "the scratch folder of the tests";
    FaultEnv env(Env::Default());
    env.SetEnvVar("BRIVO_DRIVE_C", dir.path());
    ASSERT_TRUE(env.MakeDir("C:\\packet").ok());
    ASSERT_TRUE(env.Create("C:\\packet\\00120001.qwk").ok());
    ASSERT_TRUE(env.CreateNew("C:\\WORKH1.LCK").ok());
    EXPECT_EQ(ModeOf(dir.Path("packet")), c.dir_mode);
    EXPECT_EQ(ModeOf(dir.Path("packet/00120001.qwk")), c.file_mode);
    EXPECT_EQ(ModeOf(dir.Path("WORKH1.LCK")), c.file_mode);
    // Rewriting an existing file keeps the mode the sysop gave it.
    ASSERT_EQ(::chmod(dir.Path("WORKH1.LCK").c_str(), 0640), 0);
    ASSERT_TRUE(env.Create("C:\\WORKH1.LCK").ok());
    EXPECT_EQ(ModeOf(dir.Path("WORKH1.LCK")), 0640u);
  }
}

TEST(HostFilesTest, AccessFollowsTheModeBits) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read and write any file";
  TempDir dir;
  dir.WriteFile("ro", "x");
  dir.WriteFile("rw", "x");
  ASSERT_EQ(::chmod(dir.Path("ro").c_str(), 0444), 0);
  EXPECT_TRUE(MayAccessHostFile(dir.Path("ro"), false));
  EXPECT_FALSE(MayAccessHostFile(dir.Path("ro"), true));
  EXPECT_TRUE(MayAccessHostFile(dir.Path("rw"), true));
  EXPECT_FALSE(MayAccessHostFile(dir.Path("missing"), false));
  EXPECT_TRUE(MayAccessHostFile(dir.path(), true));
  std::optional<HostFileState> st = StatHostFile(dir.Path("ro"));
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->is_dir);
  EXPECT_EQ(st->uid, ::geteuid());
  EXPECT_EQ(HostUserName(::geteuid()).empty(), false);
}

TEST(HostFilesTest, FindsProgramsOnThePathInOrder) {
  TempDir dir;
  dir.WriteFile("a/zip", "#!/bin/sh\n");
  dir.WriteFile("b/zip", "#!/bin/sh\n");
  dir.WriteFile("b/sz", "not executable");
  ASSERT_EQ(::chmod(dir.Path("a/zip").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Path("b/zip").c_str(), 0755), 0);
  const std::string path = dir.Path("missing") + ":" + dir.Path("a") + ":" + dir.Path("b");
  EXPECT_EQ(FindOnPath("zip", path), dir.Path("a/zip"));
  EXPECT_EQ(FindOnPath("sz", path), "");
  EXPECT_EQ(FindOnPath("a", dir.path()), "") << "a folder is no program";
  EXPECT_EQ(FindOnPath(dir.Path("b/zip"), ""), dir.Path("b/zip"));
  EXPECT_EQ(FindOnPath("", path), "");
}

TEST(HostFilesTest, ListsFolderNamesSorted) {
  TempDir dir;
  dir.WriteFile("b.MSG", "");
  dir.WriteFile("a.msg", "");
  dir.WriteFile("sub/c", "");
  EXPECT_EQ(HostFolderNames(dir.path()), (std::vector<std::string>{"a.msg", "b.MSG", "sub"}));
  EXPECT_TRUE(HostFolderNames(dir.Path("none")).empty());
  EXPECT_EQ(OctalMode(0664), "0664");
  EXPECT_EQ(OctalMode(02770), "2770");
}

}  // namespace
}  // namespace brivo
