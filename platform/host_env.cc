#include "platform/host_env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/posix_internal.h"

namespace brivo {

// Each call resolves its DOS names through this Env (for its drive mappings and current
// directory) into host paths that the POSIX Env then treats as already resolved.

bool HostEnv::IsRelative(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':';
  const bool rooted = !name.empty() && (name[0] == '\\' || name[0] == '/');
  return !name.empty() && !drive && !rooted;  // "" stays no name
}

std::string HostEnv::AnchorDir() {
  if (!cwd_.empty()) return cwd_;
  // The process's directory, as a whole path.
  Result<std::string> here = target().CurrentDir();
  if (!here.ok() || here->empty() || (*here)[0] != '/') return {};
  return std::move(*here);
}

std::string HostEnv::Anchored(std::string_view name) {
  if (!IsRelative(name)) return std::string(name);
  std::string dir = AnchorDir();
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

Result<std::string> HostEnv::HostPath(std::string_view dos_name, bool for_create) {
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

Result<std::string> HostEnv::Resolve(std::string_view dos_name, bool for_create) {
  // Resolved here, so that drive mappings set with SetEnvVar take part; relative names
  // against this Env's directory, so that the POSIX Env is given whole paths.
  return ResolveDosName(*this, Anchored(dos_name), for_create, nullptr);
}

Result<std::unique_ptr<File>> HostEnv::Open(std::string_view name, OpenMode mode) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return target().Open(*path, mode);
}

Result<std::unique_ptr<File>> HostEnv::Create(std::string_view name) {
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  return target().Create(*path);
}

Result<std::unique_ptr<File>> HostEnv::CreateNew(std::string_view name) {
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  return target().CreateNew(*path);
}

Status HostEnv::Delete(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return target().Delete(*path);
}

Status HostEnv::Rename(std::string_view from, std::string_view to) {
  Result<std::string> a = Resolve(from, false);
  BRIVO_RETURN_IF_ERROR(a);
  // The directory of the new name is resolved here; its last component keeps the
  // spelling given, so that a change of case reaches the disk.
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
  return target().Rename(*a, dst);
}

bool HostEnv::FileExists(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  return p.ok() && target().FileExists(*p);
}

bool HostEnv::DirExists(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  return p.ok() && target().DirExists(*p);
}

bool HostEnv::SameFile(std::string_view a, std::string_view b) {
  Result<std::string> pa = Resolve(a, false);
  Result<std::string> pb = Resolve(b, false);
  return pa.ok() && pb.ok() && target().SameFile(*pa, *pb);
}

Status HostEnv::ChangeDir(std::string_view name) {
  Result<std::string> p = Resolve(name, false);
  if (!p.ok()) return Status::Error(dos_error::kPathNotFound, p.status().context());
  if (!target().DirExists(*p)) return Status::Error(dos_error::kPathNotFound, *p);
  std::string dir = *p;
  if (dir.empty() || dir[0] != '/') {
    // Relative to the process's current directory: kept as a whole path, so that a later
    // change of the process's does not move this one.
    Result<std::string> here = target().CurrentDir();
    if (!here.ok()) return here.status();
    dir = *here + "/" + dir;
  }
  dir = std::filesystem::path(dir).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  cwd_ = std::move(dir);
  return Status::Ok();
}

Result<std::string> HostEnv::CurrentDir() {
  if (cwd_.empty()) return target().CurrentDir();
  return cwd_;
}

Status HostEnv::SyncDirectory(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return target().SyncDirectory(*path);
}

Status HostEnv::MakeDir(std::string_view name) {
  Result<std::string> path = Resolve(name, true);
  BRIVO_RETURN_IF_ERROR(path);
  return target().MakeDir(*path);
}

Status HostEnv::RemoveDir(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  if (!path.ok()) return target().RemoveDir(Anchored(name));
  if (!cwd_.empty() &&
      std::filesystem::path(*path).lexically_normal() == std::filesystem::path(cwd_))
    return Status::Error(dos_error::kCantRemoveCurrentDir, *path);
  return target().RemoveDir(*path);
}

bool HostEnv::IsPlainFile(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  return path.ok() && target().IsPlainFile(*path);
}

Status HostEnv::EmptyDirectory(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  if (!path.ok()) return path.status();
  return target().EmptyDirectory(*path);
}

Result<uint32_t> HostEnv::GetFileTime(std::string_view name) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return target().GetFileTime(*path);
}

Status HostEnv::SetFileTime(std::string_view name, uint32_t packed) {
  Result<std::string> path = Resolve(name, false);
  BRIVO_RETURN_IF_ERROR(path);
  return target().SetFileTime(*path, packed);
}

Result<std::vector<DirEntry>> HostEnv::Find(std::string_view pattern, uint8_t attr_mask) {
  // The directory is resolved here (for drive mappings), the pattern left to the POSIX Env.
  const SearchPattern split = SplitSearchPattern(pattern);
  if (split.folder.empty()) return target().Find(Anchored(pattern), attr_mask);
  Result<std::string> d = Resolve(split.folder, false);
  if (!d.ok()) return Status::Error(dos_error::kPathNotFound, d.status().context());
  return target().Find(*d + "/" + std::string(split.pattern), attr_mask);
}

std::optional<std::string> HostEnv::GetEnvVar(std::string_view name) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = vars_.find(std::string(name));
    if (it != vars_.end()) return it->second;
  }
  return target().GetEnvVar(name);
}

void HostEnv::SetEnvVar(std::string name, std::optional<std::string> value) {
  std::lock_guard<std::mutex> l(mu_);
  vars_[std::move(name)] = std::move(value);
}

Result<ProcessResult> HostEnv::Run(const ProcessSpec& child) {
  ProcessSpec here = child;
  if (!cwd_.empty()) here.cwd = here.cwd.empty() ? cwd_ : Anchored(here.cwd);
  return runner_ ? runner_(here) : target().Run(here);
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
