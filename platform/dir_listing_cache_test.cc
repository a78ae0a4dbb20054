// The directory listing cache against real directories in a temporary directory; the
// changes "another program" makes are made here with plain system calls, behind the
// cache's back.
#include "platform/dir_listing_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_env.h"

namespace brivo {
namespace {

void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(DirListingCacheTest, VariantIsTheFirstOtherSpellingInByteOrder) {
  TempDir dir;
  dir.WriteFile("Data.txt", "");
  dir.WriteFile("DATA.TXT", "");
  dir.WriteFile("data.txt.bak", "");
  dir.WriteFile("readme", "");
  DirListingCache cache;
  struct Case {
    const char* comp;
    const char* variant;
  } cases[] = {
      {"data.txt", "DATA.TXT"},  // 'A' (0x41) sorts before 'a' (0x61)
      {"DaTa.TxT", "DATA.TXT"},
      {"README", "readme"},
      {"readme", "readme"},  // the caller looks here only after its exact name missed
      {"data.txt.BAK", "data.txt.bak"},
      {"data", ""},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache.Variant(dir.path(), c.comp), c.variant) << c.comp;
  }
  EXPECT_TRUE(cache.Holds(dir.path()));
  EXPECT_TRUE(cache.Holds(dir.path() + "/"));  // one listing per directory, however spelled
  EXPECT_EQ(cache.Variant(dir.Path("nodir"), "x"), "");
  EXPECT_FALSE(cache.Holds(dir.Path("nodir")));
}

TEST(DirListingCacheTest, ChangesByAnotherProgramAreSeenWithoutARescan) {
  TempDir dir;
  dir.WriteFile("Old.txt", "");
  DirListingCache cache;
  ASSERT_EQ(cache.Variant(dir.path(), "OLD.TXT"), "Old.txt");

  Touch(dir.Path("NewFile"));
  EXPECT_EQ(cache.Variant(dir.path(), "newfile"), "NewFile");
  ASSERT_EQ(::rename(dir.Path("Old.txt").c_str(), dir.Path("Moved.txt").c_str()), 0);
  EXPECT_EQ(cache.Variant(dir.path(), "OLD.TXT"), "");
  EXPECT_EQ(cache.Variant(dir.path(), "MOVED.TXT"), "Moved.txt");
  ASSERT_EQ(::unlink(dir.Path("NewFile").c_str()), 0);
  EXPECT_EQ(cache.Variant(dir.path(), "NEWFILE"), "");
  // A new spelling that sorts first takes over.
  Touch(dir.Path("MOVED.TXT"));
  EXPECT_EQ(cache.Variant(dir.path(), "moved.txt"), "MOVED.TXT");
  EXPECT_TRUE(cache.Holds(dir.path()));
}

TEST(DirListingCacheTest, ListingIsDroppedWhenItCanNoLongerTell) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the listed directory "sub"
    const char* variant;             // of "aBC" before the change
    void (*change)(const TempDir& dir);
  } cases[] = {
      {"one of two spellings removed", {"ABC", "abc"}, "ABC",
       [](const TempDir& dir) { ::unlink(dir.Path("sub/abc").c_str()); }},
      {"the directory removed", {"Abc"}, "Abc",
       [](const TempDir& dir) {
         ::unlink(dir.Path("sub/Abc").c_str());
         ::rmdir(dir.Path("sub").c_str());
       }},
      {"the directory moved away", {"Abc"}, "Abc",
       [](const TempDir& dir) { ::rename(dir.Path("sub").c_str(), dir.Path("gone").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& f : c.files) dir.WriteFile("sub/" + f, "");
    DirListingCache cache;
    ASSERT_EQ(cache.Variant(dir.Path("sub"), "aBC"), c.variant);
    ASSERT_TRUE(cache.Holds(dir.Path("sub")));
    c.change(dir);
    EXPECT_FALSE(cache.Holds(dir.Path("sub")));
  }
}

TEST(DirListingCacheTest, ListingOneDirectoryTooManyDropsTheOthers) {
  TempDir dir;
  DirListingCache cache;
  for (size_t i = 0; i <= DirListingCache::kMaxDirs; ++i) {
    dir.WriteFile("d" + std::to_string(i) + "/File", "");
  }
  for (size_t i = 0; i < DirListingCache::kMaxDirs; ++i) {
    ASSERT_EQ(cache.Variant(dir.Path("d" + std::to_string(i)), "FILE"), "File");
  }
  EXPECT_TRUE(cache.Holds(dir.Path("d0")));
  const std::string last = dir.Path("d" + std::to_string(DirListingCache::kMaxDirs));
  EXPECT_EQ(cache.Variant(last, "file"), "File");
  EXPECT_TRUE(cache.Holds(last));
  EXPECT_FALSE(cache.Holds(dir.Path("d0")));
  EXPECT_FALSE(cache.Holds(dir.Path("d63")));
}

// The Env's own changes, reported through Before / After, keep a listing right.
TEST(DirListingCacheTest, OwnChangesReportedAroundTheCallKeepTheListingRight) {
  TempDir dir;
  dir.WriteFile("One", "");
  DirListingCache cache;
  ASSERT_EQ(cache.Variant(dir.path(), "ONE"), "One");
  DirListingCache::Change c = cache.Before(dir.Path("Two"));
  Touch(dir.Path("Two"));
  cache.After(c, {{dir.Path("Two"), true}});
  EXPECT_EQ(cache.Variant(dir.path(), "TWO"), "Two");
  c = cache.Before(dir.Path("One"));
  ASSERT_EQ(::unlink(dir.Path("One").c_str()), 0);
  cache.After(c, {{dir.Path("One"), false}});
  EXPECT_EQ(cache.Variant(dir.path(), "ONE"), "");
  EXPECT_TRUE(cache.Holds(dir.path()));
}

// A forked child starts with no listings and its own watch; the parent's listing goes on
// following the directory, including what the child did to it.
TEST(DirListingCacheTest, ForkedChildDropsTheParentsListings) {
  TempDir dir;
  dir.WriteFile("Parent.txt", "");
  DirListingCache cache;
  ASSERT_EQ(cache.Variant(dir.path(), "PARENT.TXT"), "Parent.txt");
  ASSERT_TRUE(cache.Holds(dir.path()));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    if (cache.Holds(dir.path())) code |= 1;
    if (cache.Variant(dir.path(), "parent.txt") != "Parent.txt") code |= 2;
    int fd = ::open(dir.Path("Child.txt").c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd < 0) code |= 4;
    if (fd >= 0) ::close(fd);
    if (cache.Variant(dir.path(), "CHILD.TXT") != "Child.txt") code |= 8;
    if (!cache.Holds(dir.path())) code |= 16;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(cache.Variant(dir.path(), "child.txt"), "Child.txt");
  EXPECT_TRUE(cache.Holds(dir.path()));
}

}  // namespace
}  // namespace brivo
