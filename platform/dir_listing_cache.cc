// Directory listings for case-insensitive look-ups, kept current by the directory's time
// or, where that pays, through inotify.
#include "platform/dir_listing_cache.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string_view>

#include "platform/ascii.h"

namespace brivo {
namespace {

// One spelling per directory: no trailing "/" (but "/" itself), "." for "".
std::string Key(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? std::string(".") : dir;
}
// "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".", matching the spelling that Key uses
// for the current directory.
std::string Parent(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}
std::string Leaf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

DirListingCache::DirListingCache(int scans_before_watch)
    : scans_before_watch_(scans_before_watch) {
  // Being static, this registers the handler once however many caches are made; the handler counts
  // forks for all of them.
  static const int registered = ::pthread_atfork(nullptr, nullptr, &DirListingCache::MarkForked);
  (void)registered;
  forks_seen_ = forks_.load(std::memory_order_relaxed);
}

DirListingCache::~DirListingCache() {
  if (inotify_ >= 0) ::close(inotify_);
}

// Finds the spelling on disk of `comp` in `dir`, ignoring case; empty when there is none or the
// directory cannot be read. Of several spellings the first in byte order is given. A listing that
// is still current answers directly, otherwise the directory is scanned again.
std::string DirListingCache::Variant(const std::string& dir, const std::string& comp,
                                     const struct stat* dir_stat) {
  const std::string key = Key(dir);
  struct stat st;
  if (dir_stat != nullptr) {
    // The state is from before the scan, so a change made in between leaves the directory's time
    // different from the one recorded, and the next look-up can notice it.
    st = *dir_stat;
  } else if (::stat(key.c_str(), &st) != 0) {
    return {};
  }
  std::lock_guard<std::mutex> l(mu_);
  // The fork check has to come before Drain: a child shares the parent's inotify queue, and
  // reading it would take events away from the parent. Drain in turn may erase listings, so the
  // search comes after both.
  AfterFork();
  Drain();
  auto it = listings_.find(key);
  if (it == listings_.end() || !it->second.Current(st)) {
    if (it != listings_.end()) Forget(it);
    Listing fresh;
    // Other hosts can change such a directory without an inotify event here, so it is read afresh
    // for each look-up and not kept.
    if (OnSharedFileSystem(key, st.st_dev)) {
      if (!fresh.Read(key, st)) return {};
      auto found = fresh.names.find(UpperAscii(comp));
      return found == fresh.names.end() ? std::string() : found->second.first;
    }
    if (listings_.size() >= kMaxDirs) ForgetAll();
    if (scans_.size() >= 4 * kMaxDirs && scans_.count(key) == 0) scans_.clear();
    int& scans = scans_[key];
    // With scans_before_watch_ = 2, the first two scans rely on the directory's time and the third
    // asks for a watch. The count stays at the limit, so if the watch fails a later scan tries
    // again.
    if (scans >= scans_before_watch_) {
      fresh.wd = Watch(key);  // before the scan, so that no change falls between
    } else {
      ++scans;
    }
    if (!fresh.Read(key, st)) {
      Unwatch(fresh.wd, key);
      return {};
    }
    it = listings_.insert_or_assign(key, std::move(fresh)).first;
  }
  auto found = it->second.names.find(UpperAscii(comp));
  return found == it->second.names.end() ? std::string() : found->second.first;
}

bool DirListingCache::OnSharedFileSystem(const std::string& key, dev_t dev) {
  // The answer is remembered by device, so directories on one file system share a single statfs
  // call.
  auto known = shared_.find(dev);
  if (known != shared_.end()) return known->second;
  struct statfs fs;
  // A file system that cannot be told is taken as shared: no listing is held on it.
  const bool shared = ::statfs(key.c_str(), &fs) != 0 ||
                      SharedWithOtherHosts(static_cast<unsigned long>(fs.f_type));
  if (shared_.size() >= kMaxDirs) shared_.clear();
  shared_.emplace(dev, shared);
  return shared;
}

// An unknown type counts as local, unlike a failed statfs, which the caller takes as shared.
bool DirListingCache::SharedWithOtherHosts(unsigned long f_type) {
  switch (f_type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, bindfs, and FUSE clients of network file systems)
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
    case 0x47504653:  // GPFS
    case 0x13661366:  // OrangeFS
    case 0x564C:      // NCP
      return true;
    default:
      return false;
  }
}

// First half of a pair around a change made by this program: call it before the change and hand
// the result to After. The stat is made outside the lock.
DirListingCache::Change DirListingCache::Before(const std::string& path) {
  Change c;
  c.dir = Key(Parent(path));
  {
    // Only an unwatched listing needs the directory's state: a watched one hears of the
    // change, and without a listing there is nothing to keep.
    std::lock_guard<std::mutex> l(mu_);
    AfterFork();
    auto it = listings_.find(c.dir);
    if (it == listings_.end() || it->second.wd >= 0) return c;
  }
  c.have_before = ::stat(c.dir.c_str(), &c.before) == 0;
  return c;
}

void DirListingCache::After(const Change& c, std::initializer_list<Edit> edits) {
  std::lock_guard<std::mutex> l(mu_);
  AfterFork();
  auto it = listings_.find(c.dir);
  if (it == listings_.end() || it->second.wd >= 0) return;  // a watched one hears of it
  struct stat after;
  Listing& listing = it->second;
  // The listing is kept only if the directory was still as recorded just before the change;
  // otherwise someone else changed it too and the edits alone would not bring it up to date.
  bool kept = c.have_before && listing.Same(c.before) && ::stat(c.dir.c_str(), &after) == 0;
  for (const Edit& e : edits) kept = kept && listing.Apply(Leaf(e.path), e.added);
  if (!kept) {
    // A plain erase is enough, since a watched listing has already returned above and there is no
    // watch to remove.
    listings_.erase(it);
    return;
  }
  listing.mtime = after.st_mtim;
  listing.trusted = true;
}

// Pending events are taken in first, so a listing they invalidate counts as gone. The directory's
// time is not compared.
bool DirListingCache::Holds(const std::string& dir) {
  std::lock_guard<std::mutex> l(mu_);
  AfterFork();
  Drain();
  return listings_.count(Key(dir)) != 0;
}

bool DirListingCache::Watches(const std::string& dir) {
  std::lock_guard<std::mutex> l(mu_);
  AfterFork();
  Drain();
  auto it = listings_.find(Key(dir));
  return it != listings_.end() && it->second.wd >= 0;
}

// ---------------------------------------------------------------------------------------
// One directory's listing.

bool DirListingCache::Listing::Same(const struct stat& st) const {
  // Device and inode catch another directory put at the same path, even one with an equal time.
  return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
         st.st_mtim.tv_nsec == mtime.tv_nsec;
}

// A watched directory's listing follows every change reported; an unwatched one holds
// while the directory's time is unchanged.
// A change of time with no change reported (another host's, on a network file system)
// makes it stale as well.
bool DirListingCache::Listing::Current(const struct stat& st) {
  if (wd < 0) return Fresh(st);
  if (st.st_dev != dev || st.st_ino != ino) return false;
  if (!Same(st)) {
    // A drained event accounts for a new time: it is adopted once and `heard` is cleared, so a
    // later change of time with no event makes the listing stale.
    if (!heard) return false;
    mtime = st.st_mtim;
    heard = false;
  }
  return true;
}

bool DirListingCache::Listing::Read(const std::string& dir, const struct stat& st) {
  struct timespec start;
  clock_gettime(CLOCK_REALTIME_COARSE, &start);
  DIR* dp = ::opendir(dir.c_str());
  if (dp == nullptr) return false;
  while (struct dirent* de = ::readdir(dp)) {
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    Add(n);
  }
  ::closedir(dp);
  dev = st.st_dev;
  ino = st.st_ino;
  mtime = st.st_mtim;
  // The scan must begin strictly later than the directory's last change. If both fall on the same
  // clock tick, a further change in that tick could leave the time equal and go unseen.
  trusted = Later(start, mtime);
  return true;
}

void DirListingCache::Listing::Add(const std::string& n) {
  auto [it, inserted] = names.try_emplace(UpperAscii(n), n, 1);
  // The map goes from the upper-case name to the first spelling and a count. "Readme" and then
  // "README" give "README" with count 2. A file created between watch and scan turns up in both,
  // hence the check for a repeat.
  if (!inserted && it->second.first != n) {  // (the same spelling again is one name)
    ++it->second.second;
    if (n < it->second.first) it->second.first = n;
  }
}

// False when the listing can no longer tell the first spelling.
bool DirListingCache::Listing::Apply(const std::string& n, bool added) {
  if (added) {
    Add(n);
    return true;
  }
  auto it = names.find(UpperAscii(n));
  if (it == names.end()) return true;
  // Only the first spelling is stored, so with a count of 2 the one left after a removal is
  // unknown; the caller then drops the listing and the next look-up scans again.
  if (it->second.second == 1 && it->second.first == n) {
    names.erase(it);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// inotify: the listings of watched directories take in every change made on this host.

void DirListingCache::AfterFork() {
  const unsigned forks = forks_.load(std::memory_order_relaxed);
  if (forks == forks_seen_) return;
  forks_seen_ = forks;
  if (inotify_ >= 0) ::close(inotify_);
  // -2 means not yet opened, so the next Watch makes an instance for this process; -1 means that
  // opening failed.
  inotify_ = -2;
  // Cleared directly and not through ForgetAll, whose inotify_rm_watch calls have no place here:
  // the inherited instance is shared with the parent.
  listings_.clear();
  watch_keys_.clear();
  scans_.clear();
}

void DirListingCache::MarkForked() { forks_.fetch_add(1, std::memory_order_relaxed); }

int DirListingCache::Watch(const std::string& key) {
  AfterFork();
  if (inotify_ == -2) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return -1;
  int wd = ::inotify_add_watch(inotify_, key.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  // Two paths to one directory get the same watch descriptor, so it maps to a list of keys;
  // Unwatch removes the kernel's watch when the last key goes.
  if (wd >= 0) watch_keys_[wd].push_back(key);
  return wd;
}

void DirListingCache::Unwatch(int wd, const std::string& key) {
  if (wd < 0) return;
  auto w = watch_keys_.find(wd);
  if (w == watch_keys_.end()) return;
  std::erase(w->second, key);
  if (w->second.empty()) {
    ::inotify_rm_watch(inotify_, wd);
    watch_keys_.erase(w);
  }
}

void DirListingCache::Forget(std::map<std::string, Listing>::iterator it) {
  // Must come before the erase, because the key passed here lives in the map entry.
  Unwatch(it->second.wd, it->first);
  listings_.erase(it);
}

void DirListingCache::ForgetAll() {
  while (!listings_.empty()) Forget(listings_.begin());
}

void DirListingCache::Drain() {
  if (inotify_ < 0) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    // The descriptor does not block, so an empty queue ends the loop here with an error result.
    if (n <= 0) return;
    for (char* p = buf; p < buf + n;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      // Events were lost and nothing tells which directories they concerned, so all listings go.
      if (e->mask & IN_Q_OVERFLOW) {
        ForgetAll();
        continue;
      }
      auto w = watch_keys_.find(e->wd);
      if (w == watch_keys_.end()) continue;
      // A copy, because Forget can shrink or erase the list in watch_keys_ during the loop.
      const std::vector<std::string> keys = w->second;
      for (const std::string& key : keys) {
        auto it = listings_.find(key);
        if (it == listings_.end()) continue;
        const std::string name = e->len > 0 ? std::string(e->name) : std::string();
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          Forget(it);
        } else if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          it->second.Add(name);
          it->second.heard = true;
        } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
          if (!it->second.Apply(name, false)) {
            Forget(it);
          } else {
            it->second.heard = true;
          }
        }
      }
    }
  }
}

DirListingCache& HostListings() {
  // The cache is not deleted, so code that runs during static destruction can still use it.
  static DirListingCache* cache = new DirListingCache;
  return *cache;
}

}  // namespace brivo
