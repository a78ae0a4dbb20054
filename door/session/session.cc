/*
 * Keeps the session's log, looks for held packets, and makes and removes the node's work folders.
 * The share-mode setters only store a DOS mode number, which SharedOpenMode turns into an open
 * mode at the moment of opening, so the setter must run first. Folder names are held with a
 * closing separator and pass through FolderName before a folder is made or removed.
 */
#include "door/session/session.h"

#include "door/session/area_select.h"
#include "door/session/file_utils.h"
#include "door/session/menus.h"
#include "door/session/screens.h"
#include "door/session/user_record.h"
#include "shared/holding.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
void SetShareReadMode(SessionConfig& c) {
  c.file_mode = c.ShareLoaded ? 0x40 : 2;
}
void SetShareWriteMode(SessionConfig& c) {
  c.file_mode = c.ShareLoaded ? 0x42 : 2;
}
OpenMode SharedOpenMode(const SessionConfig& c) {
  return Check(OpenModeFromDos(c.file_mode));
}

void Session::LogLine(std::string_view line) {
  if (!log.is_open()) return;
  Check(log.WriteLine(line));
  Check(log.Flush());
}

bool BoardsChangedSince(uint32_t boards_file_time, uint32_t last_logon) {
  // Packed DOS date-times hold the date in the upper half, year topmost, so plain integer order is
  // time order. Equal stamps count as unchanged.
  return last_logon != 0 && boards_file_time > last_logon;
}

std::string SessionLogName(std::string_view node) {
  if (node == "1") return "brivo.log";
  std::string name = "brivo" + std::string(node) + ".log";
  // Node 123 gives "brivo123.log", exactly 12 characters; a longer node number loses the end of
  // the extension.
  if (name.size() > 12) name.resize(12);
  return name;
}

std::string LogOnLine(std::string_view name, const DateTime& t) {
  return "[ User " + std::string(name) + " Enter at " + ZeroPad2(t.hour) + ":" +
         ZeroPad2(t.minute) + ":" + ZeroPad2(t.second) + " on " + RightAligned(t.month, 2) + "/" +
         RightAligned(t.day, 2) + "/" + RightAligned(t.year, 2);
}

std::string LogOffLine(std::string_view name, const DateTime& t) {
  return "[ User " + std::string(name) + " Exit at " + ZeroPad2(t.hour) + ":" + ZeroPad2(t.minute) +
         ":" + ZeroPad2(t.second);
}

bool CheckHeldPackets(Env& env, uint16_t user_number) {
  std::string number = std::to_string(user_number);
  Result<std::vector<DirEntry>> found =
      env.Find(std::string(kHeldPacketDir) + ZeroPad4(number) + "*.qwk", dos_attr::kAnyFile);
  // A search that fails counts as no packets waiting.
  if (!found.ok()) return false;
  // Only his own: the pattern of user 1234 also matches the packets of user 12345.
  for (const DirEntry& e : *found)
    if (!(e.attr & (dos_attr::kDirectory | dos_attr::kVolume)) && IsHeldPacketOf(e.name, number)) return true;
  return false;
}

namespace {

// A directory prefix ("WORK1\\", "D:\\WORK1\\") as the folder's own name ("WORK1",
// "D:\\WORK1"); a drive's root keeps its separator.
std::string FolderName(std::string_view dir) {
  std::string name(dir);
  while (name.size() > 1 && name.back() == '\\' && name[name.size() - 2] != ':') name.pop_back();
  return name;
}

}  // namespace

void CleanWorkDirs(Env& env, SessionNode& node) {
  // A name of five characters or fewer, such as "" or "C:\", is never emptied; "WORK1\" has six
  // and passes.
  if (node.WorkDir.size() <= 5) return;
  if (node.in_use_elsewhere && !node.HoldRunMode) {
    // The other session of this node is using them.
    node.WorkDir.clear();
    node.UploadDir.clear();
    return;
  }
  ClearDirectory(env, node.WorkDir);
  Check(env.RemoveDir(FolderName(node.WorkDir)));
  // A holding run leaves the upload folder on disk, though its name is still forgotten below.
  if (!node.HoldRunMode && !node.UploadDir.empty()) {
    ClearDirectory(env, node.UploadDir);
    Check(env.RemoveDir(FolderName(node.UploadDir)));
  }
  node.WorkDir.clear();
  node.UploadDir.clear();
}

bool MakeWorkFolder(Session& s, std::string_view dir) {
  const std::string name = FolderName(dir);
  if (name.empty() || s.env.DirExists(name)) return true;
  Status made = s.env.MakeDir(name);
  // The second look accepts a folder that appeared between the first test and the failed attempt.
  if (made.ok() || s.env.DirExists(name)) return true;
  const std::string reason =
      "Cannot make the work folder " + name + " (" + DosErrorText(made.code()) + ")";
  // Logged before it is shown, since sending to the caller can end the session on a lost carrier.
  s.LogLine(reason);
  ShowError(s.term, " " + reason);
  return false;
}

}  // namespace brivo
