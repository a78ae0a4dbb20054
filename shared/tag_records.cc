/*
 * Decides what a caller may read or post, how a name is put into index form, and which directories
 * and node number a TAG installation uses. The read rules end in HasUserFlag, which tests one bit
 * of the flag bytes that SetFlag changes in the raw record. ResolveSystemDirs works from the
 * status record and learns about files only through `exists`.
 */
#include "shared/tag_records.h"

namespace brivo {

bool HasUserFlag(std::string_view flags, char c) {
  // 'J' (74) gives i = 10: bit 2 of byte 1.
  int i = static_cast<uint8_t>(c) - 64;
  if (i < 0 || i >= 32 || static_cast<size_t>(i / 8) >= flags.size()) return false;
  return (static_cast<uint8_t>(flags[static_cast<size_t>(i / 8)]) >> (i % 8)) & 1;
}

bool UserListRecord::HasFlag(char c) const { return HasUserFlag(UserFlags(), c); }

void UserListRecord::SetFlag(char c, bool on) {
  int i = static_cast<uint8_t>(c) - 64;
  if (i < 0 || i >= 32) return;
  size_t off = Layout::kUserFlags.offset + static_cast<size_t>(i / 8);
  uint8_t byte = GetU8(raw_, off);
  uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  PutU8(raw_, off, on ? (byte | bit) : (byte & ~bit));
}

bool MayRead(uint8_t read_level, char access_flag, uint8_t security, std::string_view flags) {
  return security >= read_level &&
         (access_flag == kNoAccessFlag || HasUserFlag(flags, access_flag));
}

bool MayReadBoard(const BoardRecord& board, const UserListRecord& user) {
  return MayRead(board.ReadLevel(), board.AccessFlag(), user.UserSecurity(), user.UserFlags());
}

// Only the write level counts here; the read level and access flag are not consulted.
bool MayPostBoard(const BoardRecord& board, const UserListRecord& user) {
  return user.UserSecurity() >= board.WriteLevel();
}

std::string NormalizeIndexName(std::string_view name) {
  std::string s = UpperAscii(name);
  while (!s.empty() && s.back() == '.') s.pop_back();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

SystemDirs ResolveSystemDirs(const StatusRecord& status, NodeSource node_source,
                             const std::function<bool(const std::string&)>& exists) {
  SystemDirs d;
  std::string main_dir = status.MainDataDir();
  std::string second_dir = status.SecondDataDir();
  d.MultiNode = status.MultiNodeFlag() != 0;
  if (!d.MultiNode) {
    d.UserDir = main_dir;
    d.BoardsDir = main_dir;
  } else {
    // The second directory is the fallback and is not itself checked for the file.
    d.BoardsDir = exists(main_dir + "MBOARDS.DAT") ? main_dir : second_dir;
    d.UserDir = exists(main_dir + "USER.LST") ? main_dir : second_dir;
  }
  if (node_source == NodeSource::kAlways || d.MultiNode)
    d.NodeNumber = std::to_string(status.StatusNode());
  else
    d.NodeNumber = "1";
  return d;
}

}  // namespace brivo
