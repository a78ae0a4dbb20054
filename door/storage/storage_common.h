// What every part of the message storage takes: the log the problems go to, the bounded
// lock wait, and how file names are put together from a board's directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "shared/text.h"  // DecimalOrZero of names and addresses

namespace brivo::storage {

// Receives one line for the node's session log.
using LogSink = std::function<void(std::string_view line)>;

class FolderNumbering;

struct StorageOptions {
  // How long an append waits for another node's lock before giving up with a clear error.
  std::chrono::milliseconds lock_timeout{10000};
  // Where problems are reported (a misconfigured board, a reply kept after a failure).
  // May be empty.
  LogSink log;
  // Flush each step of an append to the disk before the next one begins, so that the order
  // of the writes also holds after a power loss. Off only for throw-away files (tests).
  bool sync = true;
  // What the appends of one upload know of the message folders they store into (see
  // FolderNumbering in msg_directory.h); none: every append lists its folder.
  FolderNumbering* numbering = nullptr;
  // How many staged replies may be kept as KEPTnnnn.MSG beside the staging file (a reply
  // held in memory: in kept_dir, "" for the current directory), and their bytes in all; a
  // reply past either is not kept (KeepStagedReply, KeepReplyBytes).
  uint32_t kept_replies = 100;
  uint64_t kept_bytes = 64ull << 20;
  std::string kept_dir;
};

// A board's directory as stored (normally ending in "\") followed by a file name; a
// separator is put between them when the directory lacks one. An empty directory means the
// current directory.
std::string InDirectory(std::string_view dir, std::string_view file_name);

// Replaces a record's raw bytes with the first `size` bytes of `bytes`, reusing the
// record's storage (no allocation once it has its size); kReadPastEof when there are
// fewer. For the record classes' Assign, used by readers that keep one record per pass.
inline bool AssignRecordBytes(std::string& raw, size_t size, std::string_view bytes) {
  if (bytes.size() < size) return false;
  if (raw.size() == size) {
    std::memcpy(raw.data(), bytes.data(), size);  // the usual case: a record of its size
  } else {
    raw.assign(bytes.data(), size);
  }
  return true;
}

}  // namespace brivo::storage
