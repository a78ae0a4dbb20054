/*
 * Puts scripted failures in front of another Env. The Env calls overridden here go first to Hit,
 * which counts them and compares them with the armed faults; an injected error returns before the
 * Env below is touched. Opened and created files come back wrapped in a FaultFile that reports to
 * the same Hit, so one set of counters, faults and disk space, guarded by mu_, covers the Env and
 * its files. The wrappers keep a bare pointer to the FaultEnv, which must outlive them.
 */
#include "platform/fault_env.h"

#include <stdexcept>

#include "platform/ascii.h"

namespace brivo {
namespace {

// An empty needle matches, so a fault without a name filter fits every name. The loop bound is a
// sum because a difference of sizes would wrap around for a needle longer than hay.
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
    // A limit can only lower the request: with n = 512, a limit of 10 reads 10 bytes and a limit
    // of 600 still asks for 512.
    if (short_read >= 0 && static_cast<uint64_t>(short_read) < n)
      n = static_cast<size_t>(short_read);
    return base_->Read(n, out);
  }
  Status Write(std::string_view data) override {
    BRIVO_RETURN_IF_ERROR(env_->Hit(FaultOp::kWrite, base_->host_path()));
    // Asked only after Hit, so a write that an armed fault rejects uses up no space. With 10 bytes
    // left, a write of 8 passes; the next write of 8 is allowed 2 and reports a full disk.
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
  // seen starts at 0, so nth counts matching calls from this moment on, not the earlier ones that
  // Count reports.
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

// Leaves counts_ alone, so Count goes on with its totals.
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

// Goes through the whole list even after one fault has failed the call, so that each matching
// fault advances its own seen. With one-shot faults for the 1st and 2nd write, call one brings
// both to 1 and fails by the first; call two brings the second to 2 and fails by it. When several
// fire together, the one armed first supplies the error.
Status FaultEnv::Hit(FaultOp op, std::string_view name, int64_t* short_read) {
  std::lock_guard<std::mutex> l(mu_);
  ++counts_[op];
  Status result;
  for (Armed& a : faults_) {
    if (a.fault.op != op || !ContainsIgnoringCase(name, a.fault.name_contains)) continue;
    ++a.seen;
    bool fires = a.fault.sticky ? a.seen >= a.fault.nth : a.seen == a.fault.nth;
    if (!fires || !result.ok()) continue;
    // A short read leaves result ok, so a later fault in the list can still fail the same call. If
    // several short reads fire, the last one sets the limit.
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
  // allowed is at most space_, so a limit stops at 0 and cannot slip below it, where it would mean
  // unlimited.
  space_ -= static_cast<int64_t>(allowed);
  return allowed;
}

FaultEnv::FaultEnv(Env& base)
    : FaultEnv(&base == &Env::Default() ? std::make_unique<HostEnv>() : nullptr, base) {}

// The base class is initialized before the members, so *own is read before own is moved from; the
// HostEnv keeps its address when own_host_ takes it over.
FaultEnv::FaultEnv(std::unique_ptr<HostEnv> own, Env& base)
    : EnvWrapper(own ? static_cast<Env&>(*own) : base), own_host_(std::move(own)) {
  host_ = own_host_.get();
}

FaultEnv::FaultEnv(HostEnv& base) : EnvWrapper(static_cast<Env&>(base)), host_(&base) {}
FaultEnv::FaultEnv(MemEnv& base) : EnvWrapper(base), mem_(&base) {}
// Stacks a new layer, with no faults and zero counts, instead of copying base. Without the cast, a
// FaultEnv would match EnvWrapper's copy constructor better than the one taking Env&.
FaultEnv::FaultEnv(FaultEnv& base) : EnvWrapper(static_cast<Env&>(base)), faults_below_(&base) {}

void FaultEnv::SetEnvVar(std::string name, std::optional<std::string> value) {
  if (host_ != nullptr) return host_->SetEnvVar(std::move(name), std::move(value));
  if (mem_ != nullptr) return mem_->SetEnvVar(name, std::move(value));
  if (faults_below_ != nullptr) return faults_below_->SetEnvVar(std::move(name), std::move(value));
  throw std::logic_error("FaultEnv::SetEnvVar: the Env below keeps no variables");
}

void FaultEnv::SetClock(Clock* clock) {
  if (host_ != nullptr) return host_->SetClock(clock);
  if (mem_ != nullptr) return mem_->SetClock(clock);
  if (faults_below_ != nullptr) return faults_below_->SetClock(clock);
  throw std::logic_error("FaultEnv::SetClock: the Env below keeps no clock");
}

Result<std::unique_ptr<File>> FaultEnv::Open(std::string_view name, OpenMode mode) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kOpen, name));
  Result<std::unique_ptr<File>> f = target().Open(name, mode);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Result<std::unique_ptr<File>> FaultEnv::Create(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kCreate, name));
  Result<std::unique_ptr<File>> f = target().Create(name);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Result<std::unique_ptr<File>> FaultEnv::CreateNew(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kCreate, name));
  Result<std::unique_ptr<File>> f = target().CreateNew(name);
  if (!f.ok()) return f.status();
  return std::unique_ptr<File>(new FaultFile(this, std::move(f).value()));
}

Status FaultEnv::Delete(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kDelete, name));
  return target().Delete(name);
}

Status FaultEnv::Rename(std::string_view from, std::string_view to) {
  // Only the old name is matched, so a filter that fits just the new name does not fire.
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kRename, from));
  return target().Rename(from, to);
}

Status FaultEnv::MakeDir(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kMakeDir, name));
  return target().MakeDir(name);
}

Status FaultEnv::RemoveDir(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kRemoveDir, name));
  return target().RemoveDir(name);
}

Status FaultEnv::EmptyDirectory(std::string_view name) {
  // One hit of kDelete for the whole call, matched against the directory's name and not its
  // entries.
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kDelete, name));
  return target().EmptyDirectory(name);
}

Result<uint32_t> FaultEnv::GetFileTime(std::string_view name) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kGetTime, name));
  return target().GetFileTime(name);
}

Status FaultEnv::SetFileTime(std::string_view name, uint32_t packed) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kSetTime, name));
  return target().SetFileTime(name, packed);
}

Result<std::vector<DirEntry>> FaultEnv::Find(std::string_view pattern, uint8_t attr_mask) {
  BRIVO_RETURN_IF_ERROR(Hit(FaultOp::kFind, pattern));
  return target().Find(pattern, attr_mask);
}

Result<ProcessResult> FaultEnv::Run(const ProcessSpec& child) {
  // Without arguments the name is empty, so just the faults without a name filter match.
  BRIVO_RETURN_IF_ERROR(
      Hit(FaultOp::kRun, child.argv.empty() ? std::string_view() : child.argv[0]));
  return target().Run(child);
}

}  // namespace brivo
