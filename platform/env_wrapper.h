// EnvWrapper: an Env that forwards every call to the Env it wraps, so that a decorator
// (FaultEnv, HostEnv, a test's own counting Env) overrides only the calls it changes and
// sits on any Env: the POSIX one, a MemEnv or another decorator.
//
// Link brivo_platform_testing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace brivo {

// Calls run on the target and do not come back through the decorator. Overriding Open therefore
// does not affect a forwarded ReadFile, nor Find a forwarded FindNames; a decorator that must see
// those has to override them as well.
class EnvWrapper : public Env {
 public:
  // Keeps the address and takes no ownership, so the target must outlive the wrapper. It is
  // explicit so that an Env does not turn into a wrapper unnoticed.
  explicit EnvWrapper(Env& target) : target_(&target) {}
  // Declaring the copy operations deleted also rules out moving.
  EnvWrapper(const EnvWrapper&) = delete;
  EnvWrapper& operator=(const EnvWrapper&) = delete;

  // The Env every call goes on to.
  Env& target() const { return *target_; }

  // Default arguments follow the static type of the caller's expression, so this one has to stay
  // equal to the one in Env.
  Result<std::string> HostPath(std::string_view dos_name, bool for_create = false) override {
    return target_->HostPath(dos_name, for_create);
  }
  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override {
    return target_->Open(name, mode);
  }
  // Forwarded instead of left to the base class, so the target's own way of reading a whole file
  // is used.
  Status ReadFile(std::string_view name, std::string* out, size_t limit = SIZE_MAX) override {
    return target_->ReadFile(name, out, limit);
  }
  Result<std::unique_ptr<File>> Create(std::string_view name) override {
    return target_->Create(name);
  }
  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override {
    return target_->CreateNew(name);
  }
  Status Delete(std::string_view name) override { return target_->Delete(name); }
  Status Rename(std::string_view from, std::string_view to) override {
    return target_->Rename(from, to);
  }
  Status SyncDirectory(std::string_view name) override { return target_->SyncDirectory(name); }
  Status MakeDir(std::string_view name) override { return target_->MakeDir(name); }
  Status RemoveDir(std::string_view name) override { return target_->RemoveDir(name); }
  Result<uint32_t> GetFileTime(std::string_view name) override {
    return target_->GetFileTime(name);
  }
  Status SetFileTime(std::string_view name, uint32_t packed) override {
    return target_->SetFileTime(name, packed);
  }
  bool FileExists(std::string_view name) override { return target_->FileExists(name); }
  bool DirExists(std::string_view name) override { return target_->DirExists(name); }
  bool SameFile(std::string_view a, std::string_view b) override {
    return target_->SameFile(a, b);
  }
  bool IsPlainFile(std::string_view name) override { return target_->IsPlainFile(name); }
  Status EmptyDirectory(std::string_view name) override {
    return target_->EmptyDirectory(name);
  }
  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override {
    return target_->Find(pattern, attr_mask);
  }
  Result<std::vector<std::string>> FindNames(std::string_view pattern,
                                             uint8_t attr_mask) override {
    return target_->FindNames(pattern, attr_mask);
  }
  // A forwarded HostPath runs in the target, so overriding this alone does not change the
  // variables it sees.
  std::optional<std::string> GetEnvVar(std::string_view name) override {
    return target_->GetEnvVar(name);
  }
  // The target's own clock by reference, shared with everything else that uses the target.
  Clock& clock() override { return target_->clock(); }
  Result<ProcessResult> Run(const ProcessSpec& child) override { return target_->Run(child); }
  bool DetectShare() override { return target_->DetectShare(); }
  Status ChangeDir(std::string_view name) override { return target_->ChangeDir(name); }
  Result<std::string> CurrentDir() override { return target_->CurrentDir(); }

 private:
  // Not owned. It is set from a reference and not changed afterwards, so the calls above need no
  // null check.
  Env* target_;
};

}  // namespace brivo
