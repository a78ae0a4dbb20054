// The door's file operations used by several of its parts (packet, replies, holding and
// the session itself): wildcard tests, sizes, deletes, clearing a directory and copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace brivo {

// A directory search with every attribute finds a match for the name or wildcard pattern
// (unlike Env::FileExists, which tests one plain file by name).
bool FileExistsMatching(Env& env, std::string_view pattern);
// Size in bytes; -1 when the file cannot be opened.
int64_t FileSizeOf(Env& env, std::string_view name);

enum class DeleteResult {
  kErased,
  kFailed,      // the file is there but could not be erased
  kNoSuchFile,
};
DeleteResult DeleteFile(Env& env, std::string_view name);
// Deletes every file matching "*.*" and then "*.MSG" in `dir` (ending with "\");
// failures are ignored.
void ClearDirectory(Env& env, std::string_view dir);

enum class CopyResult {
  kDone,
  kSameFile,
  kNoSource,
  kNoTarget,
  kShortWrite,   // a block could not be read or written whole
  kNotFinished,  // the target could not be given the source's date and time, or closed
};
// Copies in blocks of 10,240 bytes and gives the target the source's date and time.
// Source and target that are one file (whatever their spelling) give kSameFile and
// nothing is touched. Only kDone leaves a target: a copy that fails after creating it
// removes it again (a target that was there before is gone then too).
CopyResult CopyFile(Env& env, std::string_view source, std::string_view target);

}  // namespace brivo
