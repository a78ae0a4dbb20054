#include "door/session/file_utils.h"

#include <memory>
#include <vector>

namespace brivo {

// A search that fails counts as no match.
bool FileExistsMatching(Env& env, std::string_view pattern) {
  Result<std::vector<DirEntry>> found = env.Find(pattern, dos_attr::kAnyFile);
  return found.ok() && !found->empty();
}

int64_t FileSizeOf(Env& env, std::string_view name) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kRead);
  if (!f.ok()) return -1;
  Result<uint64_t> size = (*f)->Size();
  return size.ok() ? static_cast<int64_t>(*size) : -1;
}

// The existence test comes first so that a missing file can be told from one that would not go.
DeleteResult DeleteFile(Env& env, std::string_view name) {
  if (!env.FileExists(name)) return DeleteResult::kNoSuchFile;
  return env.Delete(name).ok() ? DeleteResult::kErased : DeleteResult::kFailed;
}

void ClearDirectory(Env& env, std::string_view dir) {
  for (std::string_view pattern : {"*.*", "*.MSG"}) {
    std::string full = std::string(dir) + std::string(pattern);
    Result<std::vector<DirEntry>> found =
        env.Find(full, dos_attr::kAnyFile & ~dos_attr::kDirectory & ~dos_attr::kVolume);
    if (!found.ok()) continue;
    // The entry's name is joined to dir again, which is why dir must end with its separator.
    for (const DirEntry& e : *found) (void)env.Delete(std::string(dir) + e.name);
  }
}

CopyResult CopyFile(Env& env, std::string_view source, std::string_view target) {
  // One file under two spellings ("WORK1\A" and "work1\a") must not be copied onto itself:
  // creating the target would empty the source.
  if (source == target || env.SameFile(source, target)) return CopyResult::kSameFile;
  Result<std::unique_ptr<File>> in = env.Open(source, OpenMode::kRead);
  if (!in.ok()) return CopyResult::kNoSource;
  Result<uint32_t> stamp = (*in)->GetTime();
  Result<std::unique_ptr<File>> out = env.Create(target);
  if (!out.ok()) return CopyResult::kNoTarget;
  constexpr size_t kBlock = 10240;
  CopyResult result = CopyResult::kDone;
  std::string block;
  for (;;) {
    // A block that cannot be read leaves the copy short, as one not written whole does.
    if (!(*in)->Read(kBlock, &block).ok()) {
      result = CopyResult::kShortWrite;
      break;
    }
    if (block.empty()) break;
    if (!(*out)->Write(block).ok()) {
      result = CopyResult::kShortWrite;
      break;
    }
  }
  (void)(*in)->Close();
  // The copy is only there once the target took its stamp and was closed: a close that
  // fails may have lost what was written last.
  if (result == CopyResult::kDone && stamp.ok() && !(*out)->SetTime(*stamp).ok())
    result = CopyResult::kNotFinished;
  if (!(*out)->Close().ok() && result == CopyResult::kDone) result = CopyResult::kNotFinished;
  // A copy that failed leaves no part of itself under the target's name.
  if (result != CopyResult::kDone) (void)env.Delete(target);
  return result;
}

}  // namespace brivo
