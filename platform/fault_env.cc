#include "platform/fault_env.h"

#include "platform/ascii.h"
#include "platform/posix_internal.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brivo {
namespace {

bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && UpperAscii(hay[i + k]) == UpperAscii(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// A File whose calls pass through the FaultEnv's faults first.
class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : env_(env), base_(std::move(base)) {}

  Status Read(size_t n, std::string* out) override {
    int64_t short_read = -1;
    Status s = env_->Hit(FaultOp::kRead, base_->host_path(), &short_read);
    if (!s.ok()) {
      out->clear();
      return s;
    }
    if (short_read >= 0 && static_cast<uint64_t>(short_read) < n)
      n = static_cast<size_t>(short_read);
    return base_->Read(n, out);
  }
  Status Write(std::string_view data) override {
    BRIVO_RETURN_IF_ERROR(env_->Hit(FaultOp::kWrite, base_->host_path()));
    size_t allowed = env_->TakeSpace(data.size());
    if (allowed < data.size()) {
      // What fits is written; the disk is full whatever that write reports.
      if (allowed > 0) (void)base_->Write(data.substr(0, allowed));
      return Status::Error(dos_error::kDiskWrite, base_->host_path() + ": disk full");
    }
    return base_->Write(data);
  }
  Status Seek(uint64_t pos) override {
    Status s = env_->Hit(FaultOp::kSeek, base_->host_path());
    return s.ok() ? base_->Seek(pos) : s;
  }
  uint64_t Tell() const override { return base_->Tell(); }
  Result<uint64_t> Size() override { return base_->Size(); }
  Status Truncate(uint64_t size) override {
    Status s = env_->Hit(FaultOp::kTruncate, base_->host_path());
    return s.ok() ? base_->Truncate(size) : s;
  }
  Status Sync() override { return base_->Sync(); }
  Result<uint32_t> GetTime() override {
    BRIVO_RETURN_IF_ERROR(env_->Hit(FaultOp::kGetTime, base_->host_path()));
    return base_->GetTime();
  }
  Status SetTime(uint32_t packed) override {
    Status s = env_->Hit(FaultOp::kSetTime, base_->host_path());
    return s.ok() ? base_->SetTime(packed) : s;
  }
  Status Lock(std::chrono::milliseconds timeout) override {
    Status s = env_->Hit(FaultOp::kLock, base_->host_path());
    return s.ok() ? base_->Lock(timeout) : s;
  }
  Status Unlock() override { return base_->Unlock(); }
  Status Close() override {
    Status s = env_->Hit(FaultOp::kClose, base_->host_path());
    Status c = base_->Close();  // the handle is gone either way
    return s.ok() ? c : s;
  }
  bool read_only() const override { return base_->read_only(); }
  const std::string& host_path() const override { return base_->host_path(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<File> base_;
};

}  // namespace

void FaultEnv::Inject(Fault f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back(Armed{std::move(f), 0});
}

void FaultEnv::FailNth(FaultOp op, int nth, int code, std::string name_contains) {
  Fault f;
  f.op = op;
  f.nth = nth;
  f.code = code;
  f.name_contains = std::move(name_contains);
  Inject(std::move(f));
}

void FaultEnv::FailFrom(FaultOp op, int nth, int code, std::string name_contains) {
  Fault f;
  f.op = op;
  f.nth = nth;
  f.code = code;
  f.sticky = true;
  f.name_contains = std::move(name_contains);
  Inject(std::move(f));
}

void FaultEnv::SetDiskSpace(int64_t bytes) {
  std::lock_guard<std::mutex> l(mu_);
  space_ = bytes;
}

void FaultEnv::ClearFaults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
  space_ = -1;
}

int FaultEnv::Count(FaultOp op) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

Status FaultEnv::Hit(FaultOp op, std::string_view name, int64_t* short_read) {
  std::lock_guard<std::mutex> l(mu_);
  ++counts_[op];
  Status result;
  for (Armed& a : faults_) {
    if (a.fault.op != op || !ContainsIgnoringCase(name, a.fault.name_contains)) continue;
    ++a.seen;
    bool fires = a.fault.sticky ? a.seen >= a.fault.nth : a.seen == a.fault.nth;
    if (!fires || !result.ok()) continue;
    if (op == FaultOp::kRead && a.fault.short_read >= 0 && short_read != nullptr) {
      *short_read = a.fault.short_read;
      continue;
    }
    result = Status::Error(a.fault.code, std::string(name) + ": injected fault");
  }
  return result;
}

size_t FaultEnv::TakeSpace(size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  if (space_ < 0) return n;
  size_t allowed = static_cast<uint64_t>(space_) < n ? static_cast<size_t>(space_) : n;
  space_ -= static_cast<int64_t>(allowed);
  return allowed;
}

bool FaultEnv::IsRelative(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':';
  const bool rooted = !name.empty() && (name[0] == '\\' || name[0] == '/');
  return !name.empty() && !drive && !rooted;  // "" stays no name
}

std::string FaultEnv::AnchorDir() {
  if (!cwd_.empty()) return cwd_;
  // The base's directory, when it names one on the host (a FaultEnv wrapping another one
  // that has a directory of its own).
  Result<std::string> here = base_->CurrentDir();
  if (!here.ok() || here->empty() || (*here)[0] != '/') return {};
  return std::move(*here);
}

std::string FaultEnv::Anchored(std::string_view name) {
  if (!IsRelative(name)) return std::string(name);
  std::string dir = AnchorDir();
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

Result<std::string> FaultEnv::HostPath(std::string_view dos_name, bool for_create) {
  // A relative name gives a path relative to the current directory, as the POSIX Env's
  // does (a child started through Run starts there).
  std::string dir = IsRelative(dos_name) ? AnchorDir() : std::string();
  if (dir.empty()) return ResolveDosName(*this, dos_name, for_create, nullptr);
  Result<std::string> path =
      ResolveDosName(*this, dir + "/" + std::string(dos_name), for_create, nullptr);
  if (!path.ok()) return path;
  if (*path == dir) return std::string(".");
  const bool below = path->size() > dir.size() && path->compare(0, dir.size(), dir) == 0 &&
                     (*path)[dir.size()] == '/';
  if (below) return path->substr(dir.size() + 1);
  return path;
}

Result<std::string> FaultEnv::Resolve(std::string_view dos_name, bool for_create) {
  // Resolved here, so that drive mappings set with SetEnvVar take part; relative names
  // against this Env's directory, so that the base is given whole paths.
  return ResolveDosName(*this, Anchored(dos_name), for_create, nullptr);
}

// Each call resolves its DOS names through this Env (for drive overrides) into host paths
// that the base Env then treats as already resolved.

Result<std::unique_ptr<File>> FaultEnv::Open(std::string_view name, OpenMode mode) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kOpen, name));
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  Result<std::unique_ptr<File>> f = base_->Open(*path, mode);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Result<std::unique_ptr<File>> FaultEnv::Create(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kCreate, name));
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  Result<std::unique_ptr<File>> f = base_->Create(*path);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Result<std::unique_ptr<File>> FaultEnv::CreateNew(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kCreate, name));
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  Result<std::unique_ptr<File>> f = base_->CreateNew(*path);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Status FaultEnv::Delete(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kDelete, name));
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return base_->Delete(*path);
}

Status FaultEnv::Rename(std::string_view from, std::string_view to) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kRename, from));
  Result<std::string> a = Resolve(from, false);
  BRIVO_RETURN_IF_ERROR(a);
  // The directory of the new name is resolved here; its last component keeps the
  // spelling given, so that a change of case reaches the base.
  std::string_view leaf = to;
  while (!leaf.empty() && (leaf.back() == '\\' || leaf.back() == '/')) leaf.remove_suffix(1);
  size_t cut = leaf.find_last_of("\\/:");
  std::string_view parent =
      cut == std::string_view::npos ? std::string_view() : to.substr(0, cut + 1);
  if (cut != std::string_view::npos) leaf = leaf.substr(cut + 1);
  std::string dst;
  if (parent.empty()) {
    dst = Anchored(leaf);
  } else {
    Result<std::string> dir = Resolve(parent, false);
    BRIVO_RETURN_IF_ERROR(dir);
    dst = *dir + "/" + std::string(leaf);
  }
  return base_->Rename(*a, dst);
}

bool FaultEnv::FileExists(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  return p.ok() && base_->FileExists(*p);
}

bool FaultEnv::DirExists(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  return p.ok() && base_->DirExists(*p);
}

bool FaultEnv::SameFile(std::string_view a, std::string_view b) {
  Result<std::string> pa = Resolve(a, false);
  Result<std::string> pb = Resolve(b, false);
  return pa.ok() && pb.ok() && base_->SameFile(*pa, *pb);
}

Status FaultEnv::ChangeDir(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  if (!p.ok()) return Status::Error(dos_error::kPathNotFound, p.status().context());
  if (!base_->DirExists(*p)) return Status::Error(dos_error::kPathNotFound, *p);
  std::string dir = *p;
  if (dir.empty() || dir[0] != '/') {
    // Relative to the base's current directory: kept as a whole path, so that a later
    // change of the base's does not move this one.
    Result<std::string> here = base_->CurrentDir();
    if (!here.ok()) return here.status();
    dir = *here + "/" + dir;
  }
  dir = std::filesystem::path(dir).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  cwd_ = std::move(dir);
  return Status::Ok();
}

Result<std::string> FaultEnv::CurrentDir() {
  if (cwd_.empty()) return base_->CurrentDir();
  return cwd_;
}

Status FaultEnv::SyncDirectory(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return base_->SyncDirectory(*path);
}

Status FaultEnv::MakeDir(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kMakeDir, name));
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  return base_->MakeDir(*path);
}

Status FaultEnv::RemoveDir(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kRemoveDir, name));
  Result<std::string> path = Resolve(name, false);
  if (!path.ok()) return base_->RemoveDir(Anchored(name));
  if (!cwd_.empty() &&
      std::filesystem::path(*path).lexically_normal() == std::filesystem::path(cwd_))
    return Status::Error(dos_error::kCantRemoveCurrentDir, *path);
  return base_->RemoveDir(*path);
}

bool FaultEnv::IsPlainFile(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  return path.ok() && base_->IsPlainFile(*path);
}

Status FaultEnv::EmptyDirectory(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kDelete, name));
  Result<std::string> path = Resolve(name, false);
  if (!path.ok()) return path.status();
  return base_->EmptyDirectory(*path);
}

Result<uint32_t> FaultEnv::GetFileTime(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kGetTime, name));
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return base_->GetFileTime(*path);
}

Status FaultEnv::SetFileTime(std::string_view name, uint32_t packed) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kSetTime, name));
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return base_->SetFileTime(*path, packed);
}

Result<std::vector<DirEntry>> FaultEnv::Find(std::string_view pattern, uint8_t attr_mask) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kFind, pattern));
  // The directory is resolved here (for drive mappings), the pattern left to the base.
  const SearchPattern split = SplitSearchPattern(pattern);
  if (split.folder.empty()) return base_->Find(Anchored(pattern), attr_mask);
  Result<std::string> d = Resolve(split.folder, false);
  if (!d.ok()) return Status::Error(dos_error::kPathNotFound, d.status().context());
  return base_->Find(*d + "/" + std::string(split.pattern), attr_mask);
}

std::optional<std::string> FaultEnv::GetEnvVar(std::string_view name) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = env_.find(std::string(name));
    if (it != env_.end()) return it->second;
  }
  return base_->GetEnvVar(name);
}

void FaultEnv::SetEnvVar(std::string name, std::optional<std::string> value) {
  std::lock_guard<std::mutex> l(mu_);
  env_[std::move(name)] = std::move(value);
}

Result<ProcessResult> FaultEnv::Run(const ProcessSpec& child) {
  BRIVO_RETURN_IF_ERROR(
      Hit(FaultOp::kRun, child.argv.empty() ? std::string_view() : child.argv[0]));
  if (cwd_.empty()) return base_->Run(child);
  ProcessSpec here = child;
  here.cwd = here.cwd.empty() ? cwd_ : Anchored(here.cwd);
  return base_->Run(here);
}

// ---------------------------------------------------------------------------------------
// TempDir

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/brivo-test-";
  // mkdir with the mode the umask allows (mkdtemp's is 0700 whatever the umask), so that an
  // installation written here is what the same umask gives a sysop's.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 pick(seed() ^ (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 8; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
    if (::mkdir(name.c_str(), 0777) == 0) {
      path_ = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot make a scratch directory in " + base);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first, so that tests of read-only files still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const {
  if (rel.empty()) return path_;
  return path_ + "/" + std::string(rel);
}

void TempDir::WriteFile(std::string_view rel, std::string_view bytes) const {
  std::filesystem::path p = Path(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::ReadFile(std::string_view rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path(rel));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view rel) const {
  std::error_code ec;
  return std::filesystem::exists(Path(rel), ec);
}

std::vector<std::string> TempDir::List(std::string_view rel) const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Path(rel), ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brivo
