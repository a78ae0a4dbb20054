// Listings of host directories by upper-cased name, for the POSIX Env's case-insensitive
// look-ups; part of the POSIX implementation, not for other folders.
//
// One scan of a directory serves every later look-up, so that a run of new files in one
// directory costs one scan, not one per file.
//
// A listing first holds only while the directory's modification time is the one it was
// read under, and only when the kernel's timestamp clock had already passed that time when
// the scan began; the Env's own changes are applied to the listing directly (Before /
// After). (A change by another program in the same clock tick as one of ours could go
// unseen until the directory changes again.) A directory that has had to be scanned more
// than `scans_before_watch` times (its listing keeps going stale: others change it) is
// watched with inotify from its next scan on, and every change reported (by this program
// or any other on the host) is applied to its listing; an overflow of the event queue drops
// all listings, and a watched directory that is removed, moved or unmounted drops its own.
// The watch is set up only where it pays: the kernel's teardown of an inotify instance
// costs a program some milliseconds at its exit, more than a few scans of a small
// directory. Where inotify is not available, listings stay unwatched.
//
// On a file system that other hosts may change (NFS, SMB/CIFS, FUSE and the like, told by
// the file system type statfs reports) neither inotify nor the directory's time tells of
// another host's change in time: no listing is held there, and every look-up scans the
// directory afresh.
//
// A forked child keeps no listings from before the fork and watches with an inotify
// instance of its own, so that it never takes the parent's events. At most kMaxDirs
// directories are listed at once; listing one more drops all others.
//
// Thread-safe: every call takes the cache's mutex.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brivo {

class DirListingCache {
 public:
  static constexpr size_t kMaxDirs = 64;
  // Unwatched scans of one directory before the next one sets up a watch.
  static constexpr int kScansBeforeWatch = 2;

  explicit DirListingCache(int scans_before_watch = kScansBeforeWatch);
  ~DirListingCache();
  DirListingCache(const DirListingCache&) = delete;
  DirListingCache& operator=(const DirListingCache&) = delete;

  // The host spelling of `comp` in `dir` other than `comp` itself: the first case variant in
  // byte order; empty when there is none (or `dir` cannot be listed).
  // `dir_stat`, when given, is a stat of `dir` just taken by the caller.
  std::string Variant(const std::string& dir, const std::string& comp,
                      const struct stat* dir_stat = nullptr);

  // Around a change the Env makes to the directory that holds host path `path`:
  // Before() takes the directory's state, After() records the change in its listing (when
  // the listing was current before it) or forgets the listing. Both do nothing for a
  // watched listing, which hears of the change itself.
  struct Change {
    std::string dir;
    struct stat before;
    bool have_before = false;
  };
  Change Before(const std::string& path);
  struct Edit {
    std::string path;  // the host path added or removed
    bool added;
  };
  void After(const Change& c, std::initializer_list<Edit> edits);

  // Whether a listing of `dir` is held, after taking in the changes reported so far.
  bool Holds(const std::string& dir);
  // Whether `dir`'s listing is held and watched.
  bool Watches(const std::string& dir);

  // Whether a file system of type `f_type` (statfs) may be changed by other hosts, whose
  // changes no watch reports.
  static bool SharedWithOtherHosts(unsigned long f_type);

 private:
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {0, 0};
    bool trusted = false;
    int wd = -1;         // inotify watch, or -1
    bool heard = false;  // changes were reported since mtime was taken
    // upper-cased name -> (first spelling in byte order, number of spellings)
    std::unordered_map<std::string, std::pair<std::string, int>> names;

    bool Same(const struct stat& st) const;
    bool Fresh(const struct stat& st) const { return trusted && Same(st); }
    bool Current(const struct stat& st);
    bool Read(const std::string& dir, const struct stat& st);
    void Add(const std::string& n);
    bool Apply(const std::string& n, bool added);
  };

  // A forked child's first call drops what it inherited (see the top of this file).
  void AfterFork();
  static void MarkForked();
  int Watch(const std::string& key);
  void Unwatch(int wd, const std::string& key);
  // Whether the directory `key` on device `dev` lies on a file system shared with other
  // hosts (one statfs per device).
  bool OnSharedFileSystem(const std::string& key, dev_t dev);
  void Forget(std::map<std::string, Listing>::iterator it);
  void ForgetAll();
  // Applies the changes reported since the last call.
  void Drain();

  // Counts forks in this process's line of descent (pthread_atfork), so that a look-up
  // costs no getpid call; each cache remembers the count its state belongs to.
  static inline std::atomic<unsigned> forks_{0};
  unsigned forks_seen_ = 0;

  std::mutex mu_;
  std::map<std::string, Listing> listings_;
  int inotify_ = -2;  // -2 not yet opened, -1 not available
  std::map<int, std::vector<std::string>> watch_keys_;
  const int scans_before_watch_;
  std::unordered_map<std::string, int> scans_;  // unwatched scans per directory
  std::unordered_map<dev_t, bool> shared_;      // device -> on a shared file system
};

// The process's one cache, used by the POSIX Env.
DirListingCache& HostListings();

}  // namespace brivo
