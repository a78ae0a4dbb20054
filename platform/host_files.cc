/*
 * Answers questions about the host's files, users and groups from host paths and numeric ids. The
 * functions share no state, and a failed lookup comes back as an ordinary value, such as nullopt,
 * false or an empty result.
 */
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace brivo {

std::optional<HostFileState> StatHostFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  HostFileState s;
  s.is_dir = S_ISDIR(st.st_mode);
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  return s;
}

bool MayAccessHostFile(const std::string& path, bool write) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // A directory also needs search permission for its entries to be reached. AT_EACCESS checks the
  // effective ids, which are the ones an open would use.
  int how = R_OK | (write ? W_OK : 0) | (S_ISDIR(st.st_mode) ? X_OK : 0);
  return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

std::vector<std::string> HostFolderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindOnPath(std::string_view program, std::string_view path_var) {
  auto executable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (program.empty()) return {};
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    return executable(p) ? p : std::string();
  }
  size_t i = 0;
  // The <= lets an empty last entry count as the current directory: "/bin:" tries /bin, then "."
  // at i = 5. An empty path_var tries "." too.
  while (i <= path_var.size()) {
    size_t j = path_var.find(':', i);
    if (j == std::string_view::npos) j = path_var.size();
    std::string dir(path_var.substr(i, j - i));
    std::string p = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    if (executable(p)) return p;
    i = j + 1;
  }
  return {};
}

std::string HostGroupName(uint32_t gid) {
  std::vector<char> buf(16384);
  struct group g;
  struct group* found = nullptr;
  // The name lies in buf, so it is copied into the returned string; an unknown id or a failed
  // lookup gives the number in decimal.
  if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return found->gr_name;
  return std::to_string(gid);
}

std::string HostUserName(uint32_t uid) {
  std::vector<char> buf(16384);
  struct passwd p;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &p, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

std::string OctalMode(uint32_t mode) {
  std::string s(4, '0');
  // Fills from the right, three bits a digit: 0755 gives 5, 5, 7, 0. Bits above the lowest twelve
  // are dropped.
  for (int i = 3; i >= 0; --i) {
    s[static_cast<size_t>(i)] = static_cast<char>('0' + (mode & 7));
    mode >>= 3;
  }
  return s;
}

}  // namespace brivo
