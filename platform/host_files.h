// What the host says about a file beyond the DOS view of Env: its owner, group and mode
// bits, whether this process may read or write it, the names in a host folder, and where a
// program lies on a PATH. For the installation check (brivo --check), which looks at
// TAG's and the door's files as the host's users see them; nothing here changes a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo {

struct HostFileState {
  bool is_dir = false;
  uint32_t mode = 0;  // the permission bits (07777)
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The state of the file a host path names (symbolic links followed); nullopt when there is
// none.
std::optional<HostFileState> StatHostFile(const std::string& path);
// Whether this process, as its effective user and groups, may read (and with `write`,
// write) the file; for a folder also enter it.
bool MayAccessHostFile(const std::string& path, bool write);
// The names in a host folder ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::string> HostFolderNames(const std::string& path);
// The first executable file `program` names in the folders of `path_var` (a PATH value;
// an empty entry is the current folder); a program with a "/" is taken as it stands.
// Empty when there is none.
std::string FindOnPath(std::string_view program, std::string_view path_var);
// The name of a group or user id, or the number as text when the host has no name for it.
std::string HostGroupName(uint32_t gid);
std::string HostUserName(uint32_t uid);
// The permission bits as four octal digits ("0664").
std::string OctalMode(uint32_t mode);

}  // namespace brivo
