// The unattended holding run (-M): a packet for every user of the register.
#include "door/holding/holding.h"

#include <array>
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
// run that holds the advisory lock of "WORKH" + slot + ".LCK" in the door's directory (so
// that runs with and without -W share the slots), for as long as the run lives (the lock
// goes with the process, however it ends). Lock files stay: a file deleted while someone
// waits to lock it would let two runs hold one slot.
constexpr int kHoldingSlots = 99;

std::string HoldingFolder(int slot) {
  return "WORKH" + std::to_string(slot);
}

// The extension of a run's partial copies into "packet\": "N" + the slot in two digits
// (no held-packet pattern "*.qw*" matches it). Each run has its own, so that one run never
// takes another's copy in progress for a killed run's.
std::string PartialExtension(int slot) {
  return "N" + ZeroPad2(slot);
}

// The slot's lock, or none when another run holds it.
std::unique_ptr<File> LockSlot(Session& s, int slot) {
  const std::string name = HoldingFolder(slot) + ".LCK";
  Result<std::unique_ptr<File>> f = s.env.CreateNew(name);
  if (!f.ok()) f = s.env.Open(name, OpenMode::kReadWrite);
  if (!f.ok()) return nullptr;
  if (!(*f)->Lock(std::chrono::milliseconds(0)).ok()) {
    (void)(*f)->Close();
    return nullptr;
  }
  return std::move(f).value();
}

// What a run that is gone left: its folder, and the partial copies it made into
// "packet\" (named with its slot, PartialExtension). Only called while holding the slot's
// lock.
void RemoveDeadRunFiles(Session& s, int slot) {
  const std::string pattern = std::string(kHeldPacketDir) + "*." + PartialExtension(slot);
  Result<std::vector<DirEntry>> partial = s.env.Find(pattern, dos_attr::kAnyFile);
  if (partial.ok())
    for (const DirEntry& e : *partial)
      if (!(e.attr & (dos_attr::kDirectory | dos_attr::kVolume)))
        (void)DeleteFile(s.env, std::string(kHeldPacketDir) + e.name);
  const std::string dir = s.node.WorkDrivePrefix + HoldingFolder(slot);
  if (!s.env.DirExists(dir)) return;
  Status emptied = s.env.EmptyDirectory(dir);
  Status removed = emptied.ok() ? s.env.RemoveDir(dir) : emptied;
  s.LogLine(
      "Mail holding: removed " + dir + ", left by a holding run that was stopped" +
      (removed.ok() ? std::string() : " (not all of it: " + DosErrorText(removed.code()) + ")"));
}

// Takes the first free slot for this run (its lock, held until the run ends, and its
// number in *slot) and removes what runs that are gone left; none when every slot is
// taken.
std::unique_ptr<File> TakeHoldingSlot(Session& s, int* taken) {
  // The slots something was left in: a folder, or a partial copy in "packet\".
  std::array<bool, kHoldingSlots + 1> left{};
  Result<std::vector<std::string>> partial =
      s.env.FindNames(std::string(kHeldPacketDir) + "*.N??", dos_attr::kAnyFile);
  if (partial.ok())
    for (const std::string& name : *partial) {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || name.size() != dot + 4) continue;
      int slot = StrToInt(name.substr(dot + 2));
      if (slot >= 1 && slot <= kHoldingSlots &&
          UpperAscii(name.substr(dot + 1)) == PartialExtension(slot))
        left[static_cast<size_t>(slot)] = true;
    }
  std::unique_ptr<File> mine;
  for (int slot = 1; slot <= kHoldingSlots; ++slot) {
    const bool anything_left = left[static_cast<size_t>(slot)] ||
                               s.env.DirExists(s.node.WorkDrivePrefix + HoldingFolder(slot));
    if (mine && !anything_left) continue;
    std::unique_ptr<File> lock = LockSlot(s, slot);
    if (!lock) continue;  // a run that is still going
    RemoveDeadRunFiles(s, slot);
    if (!mine) {
      mine = std::move(lock);
      *taken = slot;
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
        s.env, s.config.UserDir + std::string(kUserListFileName), static_cast<uint64_t>(record_number));
    if (r.ok()) return std::move(r).value();
    if (r.status().code() != dos_error::kReadPastEof) Check(r.status());
  }
  s.LogLine("Mail holding: no user record " + IntToStr(record_number) + " in USER.LST");
  return std::nullopt;
}

// One user of the register: his packet built and kept, his pointers saved after it.
void HoldMailFor(Session& s, int slot, int32_t record_number) {
  Env& env = s.env;
  s.boards.ClearMarks();
  // The work directory of every user is made before and removed after his packet (the
  // clean-up forgets its name, so it is named again each time). Without it no packet can
  // be built: the user is passed over, his pointers stay.
  const std::string folder = HoldingFolder(slot);
  if (!MakeWorkFolder(s, s.node.WorkDrivePrefix + folder)) return;
  s.node.WorkDir = s.node.WorkDrivePrefix + folder + "\\";
  std::optional<UserListRecord> user = ReadListedUser(s, record_number);
  if (!user) {
    CleanWorkDirs(env, s.node);
    return;
  }
  s.caller.UserRecordNumber = record_number;
  s.user = *user;
  s.caller.CallerName = s.user.UserName();
  s.caller.SecurityLevel = s.user.UserSecurity();
  s.caller.UserNumber = s.user.UserNumber();
  s.caller.BoardsChanged = false;

  SetShareReadMode(s.config);
  LoadBoardTable(s.config.BoardsDir, s.user, &s.boards, SharedOpenMode(s.config));
  ResetFileMode(s.config);
  if (OpenUserRecord(s)) {
    s.caller.BoardsChanged = BoardsChangedSince(s.boards.BoardsFileTime, s.record.LastLogon());
    if (s.caller.BoardsChanged) s.LogLine("The Messages Board has changed since User last call");
    DateTime now = env.clock().Now();
    s.LogLine(ProcessedLine(s.caller.CallerName, now));
    s.record.SetLastLogon(PackDosDateTime(now));  // in memory only
    // His own archiver or none: never the one of the user before him.
    s.commands.PackCommand.clear();
    s.commands.UnpackCommand.clear();
    LoadMenuCommands(s.env, s.record.ArchiverKey(), MenuKind::kArchiver, s.commands);
    PacketState packet;
    ScanAreas(s, packet);
    // No new messages: no archive, so nothing to keep and no pointer moved.
    if (packet.PacketReady &&
        StoreHeldPacket(env, s.node.WorkDir + s.config.control.PacketName() + ".QWK",
                        HeldPacketBaseName(IntToStr(s.caller.UserNumber), now.month, now.day),
                        PartialExtension(slot)))
      SaveLastreadPointers(s, packet);
  }
  (void)s.user_file.Close();
  CleanWorkDirs(env, s.node);
  (void)s.boards.file.Close();
}

}  // namespace

void RunHoldingRun(Session& s) {
  Result<std::vector<int32_t>> lines = ReadRegister(s.env, kHoldRegisterName);
  if (!lines.ok()) {
    int code = lines.status().code();
    if (code != dos_error::kFileNotFound && code != dos_error::kPathNotFound) Check(lines.status());
    return;  // nobody has mail holding
  }
  int slot = 0;
  std::unique_ptr<File> lock = TakeHoldingSlot(s, &slot);
  if (!lock) {
    s.LogLine("Mail holding: every work folder of the holding runs is in use; nothing built");
    // A run that built nothing failed: cron and the sysop learn it from the exit code and
    // the one line on standard error.
    s.stop_reason =
        "brivo: every work folder of the holding runs (WORKH1 to WORKH99) is held by a run "
        "still going: nothing built; let those runs end, or end them, and run it again";
    s.stop_code = dos_error::kAccessDenied;
    return;
  }
  for (int32_t record_number : *lines) HoldMailFor(s, slot, record_number);
  (void)lock->Close();
}

}  // namespace brivo
