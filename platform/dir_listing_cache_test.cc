// The directory listing cache against real directories in a temporary directory; the
// changes "another program" makes are made here with plain system calls, behind the
// cache's back.
#include "platform/dir_listing_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

// Sets a directory's modification time an hour back, so that a scan of it can be trusted.
void SetAnHourBack(const std::string& dir) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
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
  DirListingCache cache(/*scans_before_watch=*/0);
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
    DirListingCache cache(/*scans_before_watch=*/0);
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

// A directory nobody changes is scanned once and never watched; one that keeps changing
// behind the cache's back is rescanned, and watched once the rescans add up.
TEST(DirListingCacheTest, WatchIsSetUpOnlyForADirectoryThatKeepsChanging) {
  static_assert(DirListingCache::kScansBeforeWatch == 2);
  TempDir dir;
  dir.WriteFile("Old.txt", "");
  SetAnHourBack(dir.path());
  DirListingCache cache;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(cache.Variant(dir.path(), "OLD.TXT"), "Old.txt");
  EXPECT_TRUE(cache.Holds(dir.path()));
  EXPECT_FALSE(cache.Watches(dir.path()));

  Touch(dir.Path("First"));  // the second scan: still unwatched
  EXPECT_EQ(cache.Variant(dir.path(), "FIRST"), "First");
  EXPECT_FALSE(cache.Watches(dir.path()));
  Touch(dir.Path("Second"));  // the third: watched from here on
  EXPECT_EQ(cache.Variant(dir.path(), "SECOND"), "Second");
  EXPECT_TRUE(cache.Watches(dir.path()));
  Touch(dir.Path("Third"));
  EXPECT_EQ(cache.Variant(dir.path(), "third"), "Third");
  ASSERT_EQ(::unlink(dir.Path("First").c_str()), 0);
  EXPECT_EQ(cache.Variant(dir.path(), "first"), "");
  EXPECT_TRUE(cache.Watches(dir.path()));
}

TEST(DirListingCacheTest, FileSystemsOtherHostsChangeAreTold) {
  struct Case {
    const char* what;
    unsigned long f_type;
    bool shared;
  } cases[] = {
      {"NFS", 0x6969, true},          {"SMB", 0x517B, true},
      {"CIFS", 0xFF534D42, true},     {"SMB2", 0xFE534D42, true},
      {"FUSE", 0x65735546, true},     {"Ceph", 0x00C36400, true},
      {"9P", 0x01021997, true},       {"ext4", 0xEF53, false},
      {"tmpfs", 0x01021994, false},   {"btrfs", 0x9123683E, false},
      {"XFS", 0x58465342, false},     {"overlayfs", 0x794C7630, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirListingCache::SharedWithOtherHosts(c.f_type), c.shared) << c.what;
  }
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
  DirListingCache cache(/*scans_before_watch=*/0);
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
