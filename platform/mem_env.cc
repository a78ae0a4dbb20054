/*
 * Keeps a DOS file system in memory: one tree of Nodes for each drive letter, with a current
 * directory, variables and a replaceable program runner beside it. Most operations first turn a
 * name into a Found through Resolve, which ignores letter case, and then act on the node or on its
 * parent's map of children. An open MemFile shares its node, so it goes on working after the name
 * is deleted or renamed. WriteFile is the exception to the lookup: it takes each word in the exact
 * spelling given. MemDir wraps one folder of a MemEnv and turns error statuses into exceptions.
 */
#include "platform/mem_env.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ascii.h"

namespace brivo {

// A file or a folder. Folders use children and files use bytes; both kinds carry the time stamp
// and the read-only mark.
struct MemEnv::Node {
  bool dir = false;
  bool read_only = false;
  uint32_t time = 0;
  // The bytes, shared with the copies that CopyFilesFrom makes until one of them writes.
  const std::string& data() const { return *bytes; }
  // Each change to the bytes must go through here. After a copy two nodes hold one string, so its
  // count is 2 and the first writer gets a string of its own; the other node is then the sole
  // holder and writes in place.
  std::string& mutable_data() {
    if (bytes.use_count() > 1) bytes = std::make_shared<std::string>(*bytes);
    return *bytes;
  }
  std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
  // Keyed by the stored spelling, so iteration is byte order (looked up without a copy of
  // the name).
  std::map<std::string, std::shared_ptr<Node>, std::less<>> children;
  // The MemFile that holds the lock, known by its address, or null when unlocked. It is compared
  // but never followed.
  const void* lock_owner = nullptr;
};

// Where a DOS name leads: the parent folder (null when a folder on the way is missing), the
// leaf in its stored spelling (or as given when it does not exist) and the node itself.
struct MemEnv::Found {
  // Also null for a drive's root, which has no leaf either, so callers must rule out the root
  // before they use parent.
  std::shared_ptr<Node> parent;
  std::string leaf;
  std::shared_ptr<Node> node;
  std::string host_path;
  bool root = false;  // the name is a drive's root
};

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The drive letter (upper case) that a name starts with, taken off *rest: "X:", or one of
// our own host paths ("mem:/X/..."), which names its file as a host path does on the host.
// Nothing when the name has no drive.
std::optional<char> TakeDrive(std::string_view* rest) {
  constexpr std::string_view kHostPrefix = "mem:/";
  const size_t n = kHostPrefix.size();
  // "mem:/C/BBS" gives C and leaves "/BBS", and "mem:/C" leaves nothing. "mem:/CD" does not count,
  // since the letter must stand alone between the slashes.
  if (rest->size() > n && rest->substr(0, n) == kHostPrefix &&
      (rest->size() == n + 1 || (*rest)[n + 1] == '/')) {
    char d = UpperAscii((*rest)[n]);
    rest->remove_prefix(n + 1);
    return d;
  }
  // "c:A.TXT" gives C and leaves "A.TXT". The character is not checked here; callers look it up in
  // drives_, where an unmapped one fails.
  if (rest->size() >= 2 && (*rest)[1] == ':') {
    char d = UpperAscii((*rest)[0]);
    rest->remove_prefix(2);
    return d;
  }
  return std::nullopt;
}

// The child of `dir` that `name` matches: the exact spelling, else the first case variant
// in byte order. Null when none.
const std::pair<const std::string, std::shared_ptr<MemEnv::Node>>* MatchChild(
    const MemEnv::Node& dir, std::string_view name) {
  // The direct lookup settles the usual case. The scan after it runs over the whole folder and
  // decides between variants: with "README" and "Readme" stored, "readme" finds "README", because
  // 'E' sorts before 'e'.
  auto exact = dir.children.find(name);
  if (exact != dir.children.end()) return &*exact;
  for (const auto& child : dir.children)
    if (SameLetters(child.first, name)) return &child;
  return nullptr;
}

// An open handle on a node, with a position of its own. Handles on one file share its bytes, time
// and lock, so a write through one is seen at once by the others. The clock is held by reference
// and must outlive the handle.
class MemFile : public File {
 public:
  MemFile(std::shared_ptr<MemEnv::Node> node, std::string path, bool read_only, Clock& clock)
      : node_(std::move(node)), path_(std::move(path)), read_only_(read_only), clock_(clock) {}
  ~MemFile() override { (void)Close(); }

  Status Read(size_t n, std::string* out) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    out->clear();
    // Reading at or past the end succeeds with an empty result, and a read that crosses the end is
    // cut short: with 10 bytes, position 8 and n of 5, it gives 2 bytes and moves to 10.
    if (pos_ < node_->data().size()) out->assign(node_->data(), pos_, n);
    pos_ += out->size();
    return Status::Ok();
  }
  Status Write(std::string_view data) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_);
    std::string& bytes = node_->mutable_data();
    // A position past the end, which Seek allows, is reached by filling the gap with zero bytes.
    if (bytes.size() < pos_) bytes.resize(pos_, '\0');
    // Replaces only what overlaps and lets the string grow for the rest: "ABCDE" at position 3
    // with "xyz" loses "DE" and becomes "ABCxyz", leaving the position at 6.
    bytes.replace(pos_, std::min(data.size(), bytes.size() - pos_), data);
    pos_ += data.size();
    Touch();
    return Status::Ok();
  }
  Status Seek(uint64_t pos) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    // There is no upper bound. The file itself grows only when something is written there.
    pos_ = pos;
    return Status::Ok();
  }
  uint64_t Tell() const override { return pos_; }
  Result<uint64_t> Size() override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    return static_cast<uint64_t>(node_->data().size());
  }
  Status Truncate(uint64_t size) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_);
    // Can also lengthen the file, with zero bytes. The position stays where it was, even if that
    // is now past the end.
    node_->mutable_data().resize(size, '\0');
    Touch();
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  Result<uint32_t> GetTime() override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    return node_->time;
  }
  Status SetTime(uint32_t packed) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    node_->time = packed;
    stamp_set_ = true;  // a stamp set on an open handle holds at close
    return Status::Ok();
  }
  // The wait time is not used: a lock held by another handle is refused at once. Locking again
  // through the same handle succeeds. Read and Write do not look at the lock, so it binds only
  // those who ask for it.
  Status Lock(std::chrono::milliseconds) override {
    if (!open_) return Status::Error(dos_error::kFileNotOpen, path_);
    if (node_->lock_owner != nullptr && node_->lock_owner != this)
      return Status::Error(dos_error::kAccessDenied, path_ + ": locked");
    node_->lock_owner = this;
    return Status::Ok();
  }
  Status Unlock() override {
    // Only the holder clears the lock; for another handle this changes nothing and still reports
    // success.
    if (node_->lock_owner == this) node_->lock_owner = nullptr;
    return Status::Ok();
  }
  Status Close() override {
    // Makes a second Close harmless, which the destructor relies on after an explicit one. The
    // first Close gives up the lock, so no node is left locked by a handle that is gone.
    if (!open_) return Status::Ok();
    (void)Unlock();
    open_ = false;
    return Status::Ok();
  }
  bool read_only() const override { return read_only_; }
  const std::string& host_path() const override { return path_; }

 private:
  void Touch() {
    // Writing stamps the file with the clock's time, unless SetTime was called on this handle;
    // then the chosen stamp survives its later writes.
    if (!stamp_set_) node_->time = PackDosDateTime(clock_.Now());
  }

  // Shared ownership keeps the bytes alive when Delete or EmptyDirectory takes the name out of the
  // tree.
  std::shared_ptr<MemEnv::Node> node_;
  std::string path_;
  bool read_only_;
  Clock& clock_;
  uint64_t pos_ = 0;
  bool open_ = true;
  bool stamp_set_ = false;
};

}  // namespace

// Other drive letters give kPathNotFound until MapDrive adds them.
MemEnv::MemEnv(DateTime start) : clock_(start) { MapDrive('C'); }

MemEnv::~MemEnv() = default;

namespace {

// Copies the tree node by node but shares the file contents, so the cost depends on the number of
// entries and not on their size. Locks are not carried over: they belong to handles on the source.
std::shared_ptr<MemEnv::Node> CopyNode(const MemEnv::Node& from) {
  auto to = std::make_shared<MemEnv::Node>();
  to->dir = from.dir;
  to->read_only = from.read_only;
  to->time = from.time;
  to->bytes = from.bytes;
  for (const auto& [name, child] : from.children) to->children.emplace(name, CopyNode(*child));
  return to;
}

void VisitNode(const MemEnv::Node& dir, std::string& name,
               const std::function<void(const MemEnv::EntryView&)>& visit) {
  // One buffer serves the whole walk. Each child cuts it back to the folder's own length before
  // adding its leaf, so "C:\BBS" becomes "C:\BBS\A" and then "C:\BBS\B". A folder is visited
  // before its contents.
  const size_t base = name.size();
  for (const auto& [leaf, child] : dir.children) {
    name.resize(base);
    name += '\\';
    name += leaf;
    visit({name, child->dir, child->time, child->data()});
    if (child->dir) VisitNode(*child, name, visit);
  }
  name.resize(base);
}

}  // namespace

// Replaces the files only; the variables, the runner and the clock of this Env stay. Handles
// already open keep the nodes of the old tree.
void MemEnv::CopyFilesFrom(const MemEnv& other) {
  drives_.clear();
  for (const auto& [letter, root] : other.drives_) drives_.emplace(letter, CopyNode(*root));
  // The current directory is stored as words and not as a node, so it carries over if the new tree
  // has such a folder. Otherwise the Env falls back to the root of C, which MapDrive makes if the
  // other Env had none.
  Result<Found> here = Resolve(".", false);
  if (!here.ok() || !here->node->dir) {
    current_drive_ = 'C';
    current_path_.clear();
    MapDrive('C');
  }
}

// Gives full names such as "C:\BBS\A", drive by drive and in byte order within a folder. The roots
// themselves are not visited.
void MemEnv::ForEachEntry(const std::function<void(const EntryView&)>& visit) const {
  std::string name;
  for (const auto& [letter, root] : drives_) {
    name.assign(1, letter);
    name += ':';
    VisitNode(*root, name, visit);
  }
}

void MemEnv::MapDrive(char letter) {
  letter = UpperAscii(letter);
  // Mapping a drive again leaves its files alone. The letter is stored in upper case because
  // TakeDrive gives it that way.
  if (drives_.count(letter) != 0) return;
  auto root = std::make_shared<Node>();
  root->dir = true;
  drives_[letter] = root;
}

void MemEnv::SetEnvVar(std::string_view name, std::optional<std::string> value) {
  if (value)
    vars_[std::string(name)] = *value;
  else
    vars_.erase(std::string(name));
}

void MemEnv::SetRunner(std::function<Result<ProcessResult>(const ProcessSpec&)> runner) {
  runner_ = std::move(runner);
}

// Turns a name into its node. With for_create false, success means that node is not null, and
// callers rely on that. With for_create true, missing parts are no error: node is null when the
// leaf is new, and parent is null as well when a folder on the way is missing, yet host_path is
// still complete.
Result<MemEnv::Found> MemEnv::Resolve(std::string_view name, bool for_create) {
  std::string_view rest = name;
  char drive = current_drive_;
  bool from_root = false;
  if (std::optional<char> d = TakeDrive(&rest)) {
    drive = *d;
    // A name with a drive starts at that drive's root even without a slash: "C:A.TXT" is
    // "C:\A.TXT". There is one current directory, not one for each drive.
    from_root = true;
    // A drive letter that a BRIVO_DRIVE_X variable maps to a folder of this Env, given by
    // its host path ("mem:/C/BBS"), names that folder, as on the host.
    if (name.size() >= 2 && name[1] == ':' && !vars_.empty()) {
      auto v = vars_.find(std::string("BRIVO_DRIVE_") + drive);
      if (v == vars_.end())
        v = vars_.find(std::string("BRIVO_DRIVE_") + static_cast<char>(drive - 'A' + 'a'));
      // With BRIVO_DRIVE_D set to "mem:/C/BBS", "D:\A.TXT" is looked up as "mem:/C/BBS/\A.TXT",
      // and the doubled separator is skipped below. The new name starts with "mem:/" and not with
      // a letter and colon, so the second call cannot come back here and the nesting ends.
      if (v != vars_.end() && v->second.compare(0, 5, "mem:/") == 0)
        return Resolve(v->second + "/" + std::string(rest), for_create);
    }
  }
  auto d = drives_.find(drive);
  if (d == drives_.end()) return Status::Error(dos_error::kPathNotFound, std::string(name));
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) from_root = true;

  // Walk from the root (or the current directory) through stored spellings; the words are
  // views of the name and of the current directory's spellings, which outlive the walk (one
  // list kept per thread: a lookup is too frequent to allocate its own).
  thread_local std::vector<std::string_view> path;
  // The views left from the last lookup may point to strings that no longer exist, so they are
  // dropped before anything is read. The nested call above has returned by now and cannot disturb
  // the list.
  path.clear();
  if (!from_root) path.assign(current_path_.begin(), current_path_.end());
  size_t start = 0;
  // Runs one step past the end so that the last word is taken too. Empty words are skipped, which
  // makes doubled and trailing separators harmless.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      if (i > start) {
        const std::string_view w = rest.substr(start, i - start);
        if (w == "..") {
          // ".." is worked out on the words alone, before any folder is looked up, so "X\..\A"
          // finds A even if X does not exist. Going above the root is an error.
          if (path.empty()) return Status::Error(dos_error::kPathNotFound, std::string(name));
          path.pop_back();
        } else if (w != ".") {
          path.push_back(w);
        }
      }
      start = i + 1;
    }
  }
  Found f;
  f.host_path.reserve(rest.size() + 32);
  f.host_path = "mem:/";
  f.host_path += drive;
  // The root has a node but neither parent nor leaf; its host path is just "mem:/C".
  if (path.empty()) {
    f.root = true;
    f.node = d->second;
    return f;
  }
  std::shared_ptr<Node> dir = d->second;
  for (size_t i = 0; i < path.size(); ++i) {
    bool last = i + 1 == path.size();
    const auto* stored = dir ? MatchChild(*dir, path[i]) : nullptr;
    std::shared_ptr<Node> next = stored ? stored->second : nullptr;
    // The host path takes the stored spelling where there is one: "C:\bbs\readme" over a stored
    // BBS and README gives "mem:/C/BBS/README".
    const std::string_view spelled = stored ? std::string_view(stored->first) : path[i];
    f.host_path += '/';
    f.host_path += spelled;
    if (last) {
      f.parent = dir;
      f.leaf = spelled;
      f.node = std::move(next);
      break;
    }
    // A file in the middle of the path counts as a missing folder. When creating, dir turns null
    // and nothing more is looked up: "C:\NEW\A.TXT" without NEW ends with a null parent, the leaf
    // "A.TXT" and the path "mem:/C/NEW/A.TXT".
    if (!next || !next->dir) {
      if (!for_create) return Status::Error(dos_error::kPathNotFound, std::string(name));
      dir = nullptr;  // the rest is spelled as given
      continue;
    }
    dir = std::move(next);
  }
  // A missing last word gives kFileNotFound, while a missing folder before it gives kPathNotFound,
  // so callers can tell the two apart.
  if (!f.node && !for_create) {
    if (!f.parent) return Status::Error(dos_error::kPathNotFound, std::string(name));
    return Status::Error(dos_error::kFileNotFound, f.host_path);
  }
  return f;
}

Result<std::string> MemEnv::HostPath(std::string_view dos_name, bool for_create) {
  Result<Found> f = Resolve(dos_name, for_create);
  if (!f.ok()) return f.status();
  return f->host_path;
}

Result<std::unique_ptr<File>> MemEnv::Open(std::string_view name, OpenMode mode) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  if (f->node->dir) return Status::Error(dos_error::kAccessDenied, f->host_path + ": is a directory");
  // The node's mark matters only when opening for writing. The handle's own read-only state comes
  // from the mode and is fixed from here on.
  if (mode == OpenMode::kReadWrite && f->node->read_only)
    return Status::Error(dos_error::kAccessDenied, f->host_path);
  return std::unique_ptr<File>(
      new MemFile(std::move(f->node), std::move(f->host_path), mode == OpenMode::kRead, clock()));
}

// Serves Create, which empties an existing file, and CreateNew, which refuses one. Both need the
// folder to exist and refuse a folder's name.
Result<std::unique_ptr<File>> MemEnv::CreateFile(std::string_view name, bool exclusive) {
  Result<Found> f = Resolve(name, true);
  if (!f.ok()) return f.status();
  if (f->root || (f->node && f->node->dir))
    return Status::Error(dos_error::kAccessDenied, f->host_path + ": is a directory");
  if (!f->parent) return Status::Error(dos_error::kPathNotFound, std::string(name));
  if (f->node) {
    if (exclusive || f->node->read_only)
      return Status::Error(dos_error::kAccessDenied, f->host_path + ": exists");
    // The same node is emptied instead of replaced, so handles already open on it see the change
    // and the stored spelling stays.
    f->node->mutable_data().clear();
  } else {
    f->node = std::make_shared<Node>();
    f->parent->children[f->leaf] = f->node;
  }
  f->node->time = PackDosDateTime(clock().Now());
  return std::unique_ptr<File>(
      new MemFile(std::move(f->node), std::move(f->host_path), false, clock()));
}

Result<std::unique_ptr<File>> MemEnv::Create(std::string_view name) {
  return CreateFile(name, false);
}

Result<std::unique_ptr<File>> MemEnv::CreateNew(std::string_view name) {
  return CreateFile(name, true);
}

Status MemEnv::Delete(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  if (f->root || f->node->dir)
    return Status::Error(dos_error::kAccessDenied, f->host_path + ": is a directory");
  if (f->node->read_only) return Status::Error(dos_error::kAccessDenied, f->host_path);
  // Takes only the name away; the node lives on while a handle holds it.
  f->parent->children.erase(f->leaf);
  return Status::Ok();
}

// Moves the node itself, so a folder takes its contents along, a move to another drive works the
// same way and the time stamp is kept. An existing target is refused unless it is the source
// itself.
Status MemEnv::Rename(std::string_view from, std::string_view to) {
  Result<Found> src = Resolve(from, false);
  if (!src.ok()) return src.status();
  if (src->root) return Status::Error(dos_error::kAccessDenied, src->host_path);
  Result<Found> dst = Resolve(to, true);
  if (!dst.ok()) return dst.status();
  if (!dst->parent) return Status::Error(dos_error::kPathNotFound, std::string(to));
  std::string leaf = dst->leaf;
  if (dst->node) {
    if (dst->node != src->node) return Status::Error(dos_error::kAccessDenied, dst->host_path + ": exists");
    // A change of case only: the file takes the new spelling.
    size_t cut = std::string_view(to).find_last_of("\\/:");
    // The target resolved to the old stored spelling, so the new one is cut from the name as
    // given: renaming "readme.txt" to "README.TXT" must store the upper-case form.
    leaf = std::string(cut == std::string_view::npos ? to : to.substr(cut + 1));
  }
  std::shared_ptr<Node> node = src->node;
  // The old entry must go first. When the old and new spellings are equal, erasing after the
  // insert would remove the file.
  src->parent->children.erase(src->leaf);
  dst->parent->children[leaf] = node;
  return Status::Ok();
}

Status MemEnv::MakeDir(std::string_view name) {
  Result<Found> f = Resolve(name, true);
  if (!f.ok()) return f.status();
  if (f->root || f->node) return Status::Error(dos_error::kAccessDenied, f->host_path + ": exists");
  // Makes one level only; a missing folder on the way is an error, unlike in WriteFile.
  if (!f->parent) return Status::Error(dos_error::kPathNotFound, f->host_path);
  auto node = std::make_shared<Node>();
  node->dir = true;
  node->time = PackDosDateTime(clock().Now());
  f->parent->children[f->leaf] = node;
  return Status::Ok();
}

Status MemEnv::RemoveDir(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) {
    // For a folder that does not exist the caller gets kPathNotFound, whichever part of the name
    // was missing.
    if (f.status().code() == dos_error::kFileNotFound)
      return Status::Error(dos_error::kPathNotFound, f.status().context());
    return f.status();
  }
  if (f->root) return Status::Error(dos_error::kAccessDenied, f->host_path);
  if (!f->node->dir) return Status::Error(dos_error::kPathNotFound, f->host_path);
  Result<Found> cwd = Resolve(".", false);
  // Compares nodes, so another spelling or a mapped drive letter for the current directory is
  // recognized too. A folder above it needs no check of its own, since it is not empty.
  if (cwd.ok() && cwd->node == f->node)
    return Status::Error(dos_error::kCantRemoveCurrentDir, f->host_path);
  if (!f->node->children.empty())
    return Status::Error(dos_error::kAccessDenied, f->host_path + ": not empty");
  f->parent->children.erase(f->leaf);
  return Status::Ok();
}

Status MemEnv::EmptyDirectory(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  if (!f->node->dir) return Status::Error(dos_error::kPathNotFound, f->host_path);
  // Whole subtrees go at once, read-only files included. A drive's root may be emptied as well,
  // since its node stays.
  f->node->children.clear();  // open handles keep their files' bytes, as on the host
  return Status::Ok();
}

Result<uint32_t> MemEnv::GetFileTime(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  return f->node->time;
}

Status MemEnv::SetFileTime(std::string_view name, uint32_t packed) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  f->node->time = packed;
  return Status::Ok();
}

bool MemEnv::FileExists(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  return f.ok() && !f->node->dir;
}

bool MemEnv::DirExists(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  return f.ok() && f->node->dir;
}

bool MemEnv::SameFile(std::string_view a, std::string_view b) {
  Result<Found> fa = Resolve(a, false);
  Result<Found> fb = Resolve(b, false);
  // Node identity settles it, so names that differ in case or reach the file through a mapped
  // drive count as the same. A name that does not resolve is never the same as another.
  return fa.ok() && fb.ok() && fa->node == fb->node;
}

// Matches one folder's entries, in the byte order of their stored names. A missing folder gives
// kPathNotFound, while a folder without a match gives kNoMoreFiles and not an empty list.
Result<std::vector<DirEntry>> MemEnv::Find(std::string_view pattern, uint8_t attr_mask) {
  auto [dir_part, pat] = SplitSearchPattern(pattern);
  Result<Found> dir = Resolve(dir_part.empty() ? std::string_view(".") : dir_part, false);
  if (!dir.ok() || !dir->node->dir)
    return Status::Error(dos_error::kPathNotFound, std::string(pattern));
  if (pat.empty()) pat = "*.*";
  std::vector<DirEntry> out;
  for (const auto& [name, node] : dir->node->children) {
    if (!MatchDosPattern(pat, name)) continue;
    DirEntry e;
    e.name = name;
    if (node->dir) {
      // The mask decides only about folders; files that match the pattern are listed whatever it
      // holds, read-only ones included.
      if ((attr_mask & dos_attr::kDirectory) == 0) continue;
      e.attr = dos_attr::kDirectory;
    } else {
      e.attr = dos_attr::kArchive;
      e.size = node->data().size();
    }
    if (node->read_only) e.attr |= dos_attr::kReadOnly;
    e.time = node->time;
    out.push_back(std::move(e));
  }
  if (out.empty()) return Status::Error(dos_error::kNoMoreFiles, std::string(pattern));
  return out;
}

std::optional<std::string> MemEnv::GetEnvVar(std::string_view name) {
  auto v = vars_.find(std::string(name));
  if (v == vars_.end()) return std::nullopt;
  return v->second;
}

Result<ProcessResult> MemEnv::Run(const ProcessSpec& child) {
  // Without a runner each program looks as if it were not installed.
  if (!runner_)
    return Status::Error(dos_error::kFileNotFound, child.argv.empty() ? "" : child.argv[0]);
  return runner_(child);
}

Status MemEnv::ChangeDir(std::string_view name) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok() || !f->node->dir) return Status::Error(dos_error::kPathNotFound, std::string(name));
  // Keep the stored spellings of the way there.
  std::string p = f->host_path.substr(std::string("mem:/").size());
  current_drive_ = p[0];
  current_path_.clear();
  // Skips the letter and its slash: "C/BBS/SUB" gives "BBS" and "SUB". For a root the text is just
  // "C", so the loop does not run and the path stays empty.
  size_t start = 2;
  while (start < p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    current_path_.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  return Status::Ok();
}

Result<std::string> MemEnv::CurrentDir() {
  // The root keeps its backslash, "C:\", and deeper folders have none at the end, as in
  // "C:\BBS\SUB".
  std::string dos = std::string(1, current_drive_) + ":\\";
  for (size_t i = 0; i < current_path_.size(); ++i) {
    if (i > 0) dos += "\\";
    dos += current_path_[i];
  }
  return dos;
}

Status MemEnv::SetReadOnly(std::string_view name, bool read_only) {
  Result<Found> f = Resolve(name, false);
  if (!f.ok()) return f.status();
  // Handles that are already open are not affected, since they took their mode when they were
  // opened.
  f->node->read_only = read_only;
  return Status::Ok();
}

Status MemEnv::WriteFile(std::string_view name, std::string_view bytes) {
  // As a host program writes: every component in exactly the spelling given (beside any
  // case variants), folders made on the way.
  std::string_view rest = name;
  char drive = current_drive_;
  std::shared_ptr<Node> dir;
  if (std::optional<char> letter = TakeDrive(&rest)) {
    drive = *letter;
    auto d = drives_.find(drive);
    if (d == drives_.end()) return Status::Error(dos_error::kPathNotFound, std::string(name));
    dir = d->second;
  } else {
    Result<Found> cwd = Resolve(".", false);
    if (!cwd.ok()) return cwd.status();
    dir = cwd->node;
  }
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      if (i > start) words.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  if (words.empty()) return Status::Error(dos_error::kAccessDenied, std::string(name));
  // Leaves out the last word, which is the file.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // The lookup adds an empty slot for an unknown name, and the reference lets it be filled in
    // place. Matching is exact here, so writing "bbs\A" beside a stored "BBS" makes a second
    // folder.
    std::shared_ptr<Node>& next = dir->children[words[i]];
    if (!next) {
      next = std::make_shared<Node>();
      next->dir = true;
      next->time = PackDosDateTime(clock().Now());
    }
    // A file where a folder is needed stops the write; folders made before that point remain.
    if (!next->dir) return Status::Error(dos_error::kPathNotFound, std::string(name));
    dir = next;
  }
  std::shared_ptr<Node>& leaf = dir->children[words.back()];
  if (!leaf) leaf = std::make_shared<Node>();
  if (leaf->dir) return Status::Error(dos_error::kAccessDenied, std::string(name));
  // An existing file keeps its node, so open handles see the new bytes. Its read-only mark is not
  // consulted here.
  leaf->mutable_data().assign(bytes);
  leaf->time = PackDosDateTime(clock().Now());
  return Status::Ok();
}

Result<std::string> MemEnv::ReadFile(std::string_view name) {
  // Goes through Open, so unlike WriteFile it finds a file in any letter case, and a folder's name
  // gives an error.
  Result<std::unique_ptr<File>> f = Open(name, OpenMode::kRead);
  if (!f.ok()) return f.status();
  Result<uint64_t> size = (*f)->Size();
  if (!size.ok()) return size.status();
  std::string out;
  BRIVO_RETURN_IF_ERROR((*f)->Read(static_cast<size_t>(*size), &out));
  return out;
}

// ---------------------------------------------------------------------------------------
// MemDir

MemDir::MemDir(MemEnv& env, std::string path) : env_(&env), path_(std::move(path)) {
  // An existing folder is used as it is. Otherwise a file is written and deleted again, which
  // leaves behind the folders that WriteFile made for it. The Env is kept by pointer and must
  // outlive this object.
  if (!env_->DirExists(path_)) {
    // Each folder on the way, as WriteFile makes them.
    Status made = env_->WriteFile(Path(".keep"), "");
    if (made.ok()) made = env_->Delete(Path(".keep"));
    if (!made.ok()) throw std::runtime_error("cannot make " + path_ + ": " + made.ToString());
  }
}

std::string MemDir::Path(std::string_view rel) const {
  // An empty name stands for the folder itself, without a trailing backslash, so List("") searches
  // this folder.
  if (rel.empty()) return path_;
  return path_ + "\\" + std::string(rel);
}

void MemDir::WriteFile(std::string_view rel, std::string_view bytes) const {
  Status s = env_->WriteFile(Path(rel), bytes);
  // Throws so that callers need not check a status; the message holds the full name and the cause.
  if (!s.ok()) throw std::runtime_error("cannot write " + Path(rel) + ": " + s.ToString());
}

std::string MemDir::ReadFile(std::string_view rel) const {
  Result<std::string> bytes = env_->ReadFile(Path(rel));
  if (!bytes.ok())
    throw std::runtime_error("cannot read " + Path(rel) + ": " + bytes.status().ToString());
  return std::move(bytes).value();
}

bool MemDir::Exists(std::string_view rel) const {
  return env_->FileExists(Path(rel)) || env_->DirExists(Path(rel));
}

std::vector<std::string> MemDir::List(std::string_view rel) const {
  std::vector<std::string> out;
  // The mask asks for folders too, which Find leaves out otherwise.
  Result<std::vector<DirEntry>> found =
      env_->Find(Path(rel) + "\\*.*", dos_attr::kAnyFile | dos_attr::kDirectory);
  // A missing folder and an empty one both give an empty list, since Find reports an error for
  // either.
  if (!found.ok()) return out;
  for (DirEntry& e : *found) out.push_back(std::move(e.name));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brivo
