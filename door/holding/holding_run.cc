// The unattended holding run (-M): a packet for every user of the register.
#include "door/holding/holding.h"

#include <chrono>
#include <memory>

#include "door/packet/packet.h"
#include "door/session/file_utils.h"
#include "door/session/menus.h"
#include "door/session/session.h"
#include "door/session/user_record.h"
#include "shared/holding.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
namespace {

// A holding run builds in a work folder of its own, never in a node's: a caller of node 1
// may be using work1 while the nightly run runs from node 1's directory. The folder is
// "WORKH" + a slot number, on the work drive when one is in use; the slot belongs to the
// run that holds the advisory lock of "WORKH" + slot + ".LCK" beside it, for as long as
// the run lives (the lock goes with the process, however it ends). Lock files stay: a
// file deleted while someone waits to lock it would let two runs hold one slot.
constexpr int kHoldingSlots = 99;

std::string HoldingFolder(int slot) {
  return "WORKH" + std::to_string(slot);
}

// The slot's lock, or none when another run holds it.
std::unique_ptr<File> LockSlot(Session& s, int slot) {
  const std::string name = s.ctx.WorkDrivePrefix + HoldingFolder(slot) + ".LCK";
  Result<std::unique_ptr<File>> f = s.env.CreateNew(name);
  if (!f.ok()) f = s.env.Open(name, OpenMode::kReadWrite);
  if (!f.ok()) return nullptr;
  if (!(*f)->Lock(std::chrono::milliseconds(0)).ok()) {
    (void)(*f)->Close();
    return nullptr;
  }
  return std::move(f).value();
}

// Removes the folder a run that is gone left (killed mid-way); only called while holding
// its slot's lock.
void RemoveDeadRunFolder(Session& s, int slot) {
  const std::string dir = s.ctx.WorkDrivePrefix + HoldingFolder(slot);
  if (!s.env.DirExists(dir)) return;
  Status emptied = s.env.EmptyDirectory(dir);
  Status removed = emptied.ok() ? s.env.RemoveDir(dir) : emptied;
  s.LogLine(
      "Mail holding: removed " + dir + ", left by a holding run that was stopped" +
      (removed.ok() ? std::string() : " (not all of it: " + DosErrorText(removed.code()) + ")"));
}

// Takes the first free slot for this run (its lock, held until the run ends, and its
// folder's name in *folder) and removes the folders of runs that are gone; none when every
// slot is taken.
std::unique_ptr<File> TakeHoldingFolder(Session& s, std::string* folder) {
  std::unique_ptr<File> mine;
  for (int slot = 1; slot <= kHoldingSlots; ++slot) {
    const bool left = s.env.DirExists(s.ctx.WorkDrivePrefix + HoldingFolder(slot));
    if (mine && !left) continue;
    std::unique_ptr<File> lock = LockSlot(s, slot);
    if (!lock) continue;  // a run that is still going
    RemoveDeadRunFolder(s, slot);
    if (!mine) {
      mine = std::move(lock);
      *folder = HoldingFolder(slot);
    } else {
      (void)lock->Close();
    }
  }
  return mine;
}

std::string ProcessedLine(std::string_view name, const DateTime& t) {
  return "[ User " + std::string(name) + " Processed at " + ZeroPad2(t.hour) + ":" +
         ZeroPad2(t.minute) + ":" + ZeroPad2(t.second) + " on " + RightAligned(t.month, 2) + "/" +
         RightAligned(t.day, 2) + "/" + RightAligned(t.year, 2);
}

// The USER.LST record of a register line; none (and a log line) when the line names no
// record of the user list.
std::optional<UserListRecord> ReadListedUser(Session& s, int32_t record_number) {
  if (record_number > 0) {
    Result<UserListRecord> r = ReadRecordAt<UserListRecord>(
        s.env, s.ctx.UserDir + std::string(kUserListFileName), static_cast<uint64_t>(record_number));
    if (r.ok()) return std::move(r).value();
    if (r.status().code() != dos_error::kReadPastEof) Check(r.status());
  }
  s.LogLine("Mail holding: no user record " + IntToStr(record_number) + " in USER.LST");
  return std::nullopt;
}

// One user of the register: his packet built and kept, his pointers saved after it.
void HoldMailFor(Session& s, const std::string& folder, int32_t record_number) {
  SessionContext& c = s.ctx;
  Env& env = s.env;
  s.boards.ClearMarks();
  // The work directory of every user is made before and removed after his packet (the
  // clean-up forgets its name, so it is named again each time). Without it no packet can
  // be built: the user is passed over, his pointers stay.
  if (!MakeWorkFolder(s, c.WorkDrivePrefix + folder)) return;
  c.WorkDir = c.WorkDrivePrefix + folder + "\\";
  std::optional<UserListRecord> user = ReadListedUser(s, record_number);
  if (!user) {
    CleanWorkDirs(s);
    return;
  }
  c.UserRecordNumber = record_number;
  s.user = *user;
  c.CallerName = s.user.UserName();
  c.SecurityLevel = s.user.UserSecurity();
  c.UserNumber = s.user.UserNumber();
  c.second_name_upper = UpperAscii(s.user.SecondName());
  c.RecordFound = c.BoardsChanged = false;

  SetShareReadMode(c);
  LoadBoardTable(c.BoardsDir, s.user, &s.boards, SharedOpenMode(c));
  ResetFileMode(c);
  OpenUserRecord(s);
  if (c.RecordFound) {
    c.BoardsChanged = BoardsChangedSince(s.boards.BoardsFileTime, s.record.LastLogon());
    if (c.BoardsChanged) s.LogLine("The Messages Board has changed since User last call");
    DateTime now = env.clock().Now();
    s.LogLine(ProcessedLine(c.CallerName, now));
    s.record.SetLastLogon(PackDosDateTime(now));  // in memory only
    // His own archiver or none: never the one of the user before him.
    s.commands.PackCommand.clear();
    s.commands.UnpackCommand.clear();
    LoadMenuCommands(s, s.record.ArchiverKey(), MenuKind::kArchiver);
    PacketState packet;
    ScanAreas(s, packet);
    // No new messages: no archive, so nothing to keep and no pointer moved.
    if (packet.PacketReady &&
        StoreHeldPacket(s, HeldPacketBaseName(IntToStr(c.UserNumber), now.month, now.day)))
      SaveLastreadPointers(s, packet);
  }
  (void)s.user_file.Close();
  CleanWorkDirs(s);
  (void)s.boards.file.Close();
}

}  // namespace

void RunHoldingRun(Session& s) {
  // A run killed while it copied a packet left the copy under its ".NEW" name, which no
  // caller is shown: it goes.
  Result<std::vector<DirEntry>> partial = s.env.Find(std::string(kHeldPacketDir) + "*.NEW", dos_attr::kAnyFile);
  if (partial.ok())
    for (const DirEntry& e : *partial)
      if (!(e.attr & (dos_attr::kDirectory | dos_attr::kVolume)))
        (void)DeleteFile(s.env, std::string(kHeldPacketDir) + e.name);
  Result<std::vector<int32_t>> lines = ReadRegister(s.env, kHoldRegisterName);
  if (!lines.ok()) {
    int code = lines.status().code();
    if (code != dos_error::kFileNotFound && code != dos_error::kPathNotFound) Check(lines.status());
    return;  // nobody has mail holding
  }
  std::string folder;
  std::unique_ptr<File> slot = TakeHoldingFolder(s, &folder);
  if (!slot) {
    s.LogLine("Mail holding: every work folder of the holding runs is in use; nothing built");
    return;
  }
  for (int32_t record_number : *lines) HoldMailFor(s, folder, record_number);
  (void)slot->Close();
}

}  // namespace brivo
