// The mail-holding register and the held-packet directory on disk.
//
// Every change of the register is a whole rewrite under the advisory lock of BRIVOHOL.LCK
// (beside the register): the new text is written to BRIVOHOL.TMP, the register deleted and
// the copy renamed to its name. Readers take the same lock, so that none of them sees the
// moment between the delete and the rename, and whoever takes the lock next finishes a
// rewrite that a killed process left there (a complete copy and no register).
#include <memory>

#include "shared/holding.h"
#include "shared/record_file.h"

namespace brivo {

Result<std::string> NextHeldPacketName(Env& env, std::string_view dir, std::string_view base) {
  std::vector<std::string> names;
  Result<std::vector<DirEntry>> found =
      env.Find(std::string(dir) + std::string(base) + ".qw*", dos_attr::kAnyFile);
  if (found.ok()) {
    for (const DirEntry& e : *found)
      if (!(e.attr & (dos_attr::kDirectory | dos_attr::kVolume))) names.push_back(e.name);
  } else if (found.status().code() != dos_error::kNoMoreFiles &&
             found.status().code() != dos_error::kFileNotFound) {
    return found.status();
  }
  return std::string(dir) + std::string(base) + NextHeldPacketExtension(base, names);
}

std::string RegisterSibling(std::string_view register_name, std::string_view name) {
  size_t cut = register_name.find_last_of("\\/:");
  std::string dir =
      cut == std::string_view::npos ? std::string() : std::string(register_name.substr(0, cut + 1));
  return dir + std::string(name);
}

namespace {

// The register's lock, held while the object lives.
class RegisterLock {
 public:
  RegisterLock(Env& env, std::string_view register_name, std::string_view temp_name)
      : env_(env), register_(register_name), temp_(temp_name) {}
  ~RegisterLock() {
    if (file_) {
      (void)file_->Unlock();
      (void)file_->Close();
    }
  }

  Status Take() {
    std::string name = RegisterSibling(register_, kHoldRegisterLockName);
    Result<std::unique_ptr<File>> f = env_.Open(name, OpenMode::kReadWrite);
    if (!f.ok() && f.status().code() == dos_error::kFileNotFound) f = env_.CreateNew(name);
    // Another node may have created it a moment ago.
    if (!f.ok() && env_.FileExists(name)) f = env_.Open(name, OpenMode::kReadWrite);
    if (!f.ok()) return f.status();
    BRIVO_RETURN_IF_ERROR((*f)->Lock(kRegisterLockWait));
    file_ = std::move(f).value();
    // A rewrite stopped between deleting the register and renaming its copy: the copy is
    // whole (it was closed before the delete), so it becomes the register.
    if (!env_.FileExists(register_) && env_.FileExists(temp_)) return env_.Rename(temp_, register_);
    return Status::Ok();
  }

 private:
  Env& env_;
  std::string register_;
  std::string temp_;
  std::unique_ptr<File> file_;
};

// The text of the register as a reader sees it: everything before the first Ctrl-Z.
// Missing: kFileNotFound.
Result<std::string> VisibleText(Env& env, std::string_view register_name) {
  Result<std::unique_ptr<File>> f = env.Open(register_name, OpenMode::kRead);
  if (!f.ok()) return f.status();
  std::string text, chunk;
  Status s = Status::Ok();
  for (;;) {
    s = (*f)->Read(1 << 16, &chunk);
    if (!s.ok() || chunk.empty()) break;
    text += chunk;
  }
  Status c = (*f)->Close();
  BRIVO_RETURN_IF_ERROR(s);
  BRIVO_RETURN_IF_ERROR(c);
  size_t mark = text.find('\x1a');
  if (mark != std::string::npos) text.resize(mark);
  return text;
}

// The register's lines as every reader sees them (kFileNotFound when there is none).
Result<std::vector<std::string>> VisibleLines(Env& env, std::string_view register_name) {
  return ReadTextLines(env, register_name);
}

bool Holds(const std::vector<std::string>& lines, int32_t record_number) {
  for (const std::string& line : lines)
    if (DecimalOrZero(line) == record_number) return true;
  return false;
}

// Writes `text` as the new register through the copy (under the lock).
Status Replace(Env& env, std::string_view register_name, std::string_view temp_name,
               std::string_view text) {
  Result<std::unique_ptr<File>> f = env.Create(temp_name);
  if (!f.ok()) return f.status();
  Status s = (*f)->Write(text);
  if (s.ok()) s = (*f)->Sync();
  Status c = (*f)->Close();
  if (s.ok()) s = c;
  if (!s.ok()) {
    (void)env.Delete(temp_name);  // the register stays as it was
    return s;
  }
  if (env.FileExists(register_name)) {
    s = env.Delete(register_name);
    if (!s.ok()) {
      (void)env.Delete(temp_name);
      return s;
    }
  }
  return env.Rename(temp_name, register_name);
}

}  // namespace

Result<std::vector<int32_t>> ReadRegister(Env& env, std::string_view register_name) {
  RegisterLock lock(env, register_name, RegisterSibling(register_name, kHoldRegisterTempName));
  BRIVO_RETURN_IF_ERROR(lock.Take());
  Result<std::vector<std::string>> lines = VisibleLines(env, register_name);
  if (!lines.ok()) return lines.status();
  std::vector<int32_t> numbers;
  for (const std::string& line : *lines) numbers.push_back(DecimalOrZero(line));
  return numbers;
}

Result<bool> RegisterContains(Env& env, std::string_view register_name, int32_t record_number) {
  RegisterLock lock(env, register_name, RegisterSibling(register_name, kHoldRegisterTempName));
  // Without the lock (a read-only door directory) the register is still read.
  (void)lock.Take();
  Result<std::vector<std::string>> lines = VisibleLines(env, register_name);
  if (!lines.ok()) return false;
  return Holds(*lines, record_number);
}

Status RegisterAdd(Env& env, std::string_view register_name, int32_t record_number) {
  std::string temp_name = RegisterSibling(register_name, kHoldRegisterTempName);
  RegisterLock lock(env, register_name, temp_name);
  BRIVO_RETURN_IF_ERROR(lock.Take());
  std::string text;
  Result<std::string> old = VisibleText(env, register_name);
  if (old.ok()) {
    Result<std::vector<std::string>> lines = VisibleLines(env, register_name);
    if (!lines.ok()) return lines.status();
    if (Holds(*lines, record_number)) return Status::Ok();
    text = std::move(old).value();
  } else if (old.status().code() != dos_error::kFileNotFound) {
    return old.status();
  }
  // A last line without its line end (a register edited by hand) is ended first, so that
  // the new line stands on its own; anything after a Ctrl-Z, which no reader sees, goes.
  if (!text.empty() && text.back() == '\r') {
    text += "\n";  // the CR of a line end cut short
  } else if (!text.empty() && text.back() != '\n') {
    text += "\r\n";
  }
  text += RegisterLine(record_number) + "\r\n";
  return Replace(env, register_name, temp_name, text);
}

Status RegisterRemove(Env& env, std::string_view register_name, std::string_view temp_name,
                      int32_t record_number) {
  RegisterLock lock(env, register_name, temp_name);
  BRIVO_RETURN_IF_ERROR(lock.Take());
  Result<std::vector<std::string>> old = VisibleLines(env, register_name);
  if (!old.ok()) {
    int code = old.status().code();
    // No register: nobody to remove.
    return code == dos_error::kFileNotFound || code == dos_error::kPathNotFound ? Status::Ok()
                                                                                : old.status();
  }
  std::string text;
  for (const std::string& line : *old)
    if (DecimalOrZero(line) != record_number) text += line + "\r\n";
  return Replace(env, register_name, temp_name, text);
}

}  // namespace brivo
