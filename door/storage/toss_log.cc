/*
 * Picks a log by board kind, opens it under its lock and writes one tag line at an end position
 * worked out from the file's size.
 */
#include "door/storage/toss_log.h"

#include "door/storage/file_util.h"
#include "door/storage/storage_common.h"
#include "shared/tag_records.h"

namespace brivo::storage {

std::optional<std::string_view> TossLogFor(uint8_t board_kind) {
  if (board_kind == kBoardEchomail) return kEchoTossLog;
  if (board_kind == kBoardNetmail) return kNetTossLog;
  return std::nullopt;
}

std::string TossLogLine(std::string_view echo_tag) {
  std::string line(echo_tag);
  line.append("\r\n");
  return line;
}

Status AppendTossLog(Env& env, std::string_view user_dir, uint8_t board_kind,
                     std::string_view echo_tag, std::chrono::milliseconds lock_timeout) {
  std::optional<std::string_view> log = TossLogFor(board_kind);
  if (!log) return Status::Ok();
  const std::string name = InDirectory(user_dir, *log);
  Result<std::unique_ptr<File>> f =
      OpenLocked(env, name, /*create=*/true, lock_timeout, "toss log " + name);
  if (!f.ok()) return f.status();
  File& file = **f;
  Status s;
  // The size is read only once the lock is held, so no other node's append can make it stale.
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.status();
  uint64_t end = *size;
  // An empty log skips this, as end - 1 would wrap around.
  if (end > 0) {
    // A DOS end-of-file mark (Ctrl-Z) at the end is written over, as an append does.
    std::string last;
    s = file.Seek(end - 1);
    if (s.ok()) s = file.Read(1, &last);
    // With 11 bytes ending in Ctrl-Z, end becomes 10 and the new line starts on the mark.
    if (s.ok() && last == "\x1a") --end;
  }
  if (s.ok()) s = file.Seek(end);
  if (s.ok()) s = file.Write(TossLogLine(echo_tag));
  // Closes even after a failed step; the earlier error wins over the close's.
  Status c = file.Close();
  return s.ok() ? c : s;
}

}  // namespace brivo::storage
