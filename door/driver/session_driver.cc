#include "door/driver/driver.h"

#include <algorithm>

#include "door/holding/holding.h"
#include "door/packet/packet.h"
#include "door/replies/replies.h"
#include "door/replies/tosser.h"
#include "door/session/area_select.h"
#include "door/session/file_utils.h"
#include "door/session/menus.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "door/session/user_record.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
namespace {

// At most this many of the names cleared are logged one by one.
constexpr size_t kClearedNamesLogged = 10;

// What a session of this node that was killed left behind: the contents of its work and
// upload folders (rz refuses to receive over a reply archive that is there, and an old
// packet's files would go into the next) and its reply staging file. Cleared before
// anything uses them; the line for the session log names what went, empty when nothing
// was left.
std::string ClearLeftovers(Env& env, const SessionNode& node) {
  std::vector<std::string> cleared;
  std::string failed;
  for (std::string_view folder : {"work", "upld"}) {
    const std::string dir = node.WorkDrivePrefix + std::string(folder) + node.NodeNumber;
    if (!env.DirExists(dir)) continue;
    Result<std::vector<std::string>> names = env.FindNames(dir + "\\*.*", dos_attr::kAnyFile);
    if (!names.ok() || names->empty()) continue;
    std::sort(names->begin(), names->end());
    // The names came from the caller's reply archive too.
    for (const std::string& n : *names) cleared.push_back(dir + "\\" + Printable(n));
    Status emptied = env.EmptyDirectory(dir);
    if (!emptied.ok()) failed += "; " + dir + " not emptied (" + DosErrorText(emptied.code()) + ")";
  }
  const std::string staging = StagingFileName(node.NodeNumber);
  if (env.FileExists(staging)) {
    cleared.push_back(staging);
    if (DeleteFile(env, staging) != DeleteResult::kErased)
      failed += "; " + staging + " not deleted";
  }
  if (cleared.empty()) return {};
  std::string line = "Cleared what an unfinished session left on this node:";
  for (size_t i = 0; i < cleared.size() && i < kClearedNamesLogged; ++i) line += " " + cleared[i];
  if (cleared.size() > kClearedNamesLogged)
    line += " and " + std::to_string(cleared.size() - kClearedNamesLogged) + " more";
  return line + failed;
}

// Takes the node's lock for the session (Session::node_lock); false when another session
// of this node holds it (two sessions started on one node by mistake: the sysop's local
// session on a caller's node, say).
bool LockNode(Session& s) {
  const std::string name = "NODE" + s.node.NodeNumber + ".LCK";
  Result<std::unique_ptr<File>> f = s.env.CreateNew(name);
  if (!f.ok()) f = s.env.Open(name, OpenMode::kReadWrite);
  // Without a lock file (a read-only door directory) nobody can hold the node: go on as
  // the only session.
  if (!f.ok()) return true;
  if (!(*f)->Lock(std::chrono::milliseconds(0)).ok()) {
    (void)(*f)->Close();
    return false;
  }
  s.node_lock = std::move(f).value();
  return true;
}

// The node's work and upload folders, emptied of what a killed session left; the line
// for the session log about that (empty when nothing was left). A holding run takes a
// folder of its own instead (RunHoldingRun) and leaves the node's alone: a caller of
// node 1 may be using them.
std::string PrepareWorkDirs(Session& s) {
  s.node.WorkDrivePrefix.clear();
  if (s.node.UseWorkDrive) {
    char letter = s.config.control.WorkDriveLetter();
    std::string test = std::string(1, letter) + ":\\test";
    if (!s.env.MakeDir(test).ok()) {
      s.term.screen().Write("Work drive not valid\r\n");
      s.term.Pause(1000);
    } else {
      s.node.WorkDrivePrefix = std::string(1, letter) + ":\\";
      (void)s.env.RemoveDir(test);
    }
  }
  if (s.node.HoldRunMode) return {};
  std::string leftovers;
  s.node.in_use_elsewhere = !LockNode(s);
  if (s.node.in_use_elsewhere) {
    leftovers = "Another session of node " + s.node.NodeNumber +
                " is running: its work and upload folders are left as they are";
  } else {
    leftovers = ClearLeftovers(s.env, s.node);
  }
  // A folder that cannot be made here is told about by the command that needs it.
  (void)s.env.MakeDir(s.node.WorkDrivePrefix + "work" + s.node.NodeNumber);
  (void)s.env.MakeDir(s.node.WorkDrivePrefix + "upld" + s.node.NodeNumber);
  s.node.WorkDir = s.node.WorkDrivePrefix + "WORK" + s.node.NodeNumber + "\\";
  s.node.UploadDir = s.node.WorkDrivePrefix + "UPLD" + s.node.NodeNumber + "\\";
  return leftovers;
}

// The node's session log, appended to (made when it is missing).
void OpenSessionLog(TextFile& log, const SessionNode& node) {
  const std::string name = SessionLogName(node.NodeNumber);
  if (!log.Append(name).ok()) Check(log.Create(name));
}

void DrawSessionStatusLine(Terminal& t, const SessionCaller& caller) {
  t.SetStatusData(caller.CallerName, caller.SecurityLevel, caller.PacketLimit, caller.AreaLimit);
  t.UpdateStatusLine();
  LocalScreen& scr = t.screen();
  scr.SetWindow(1, 1, 80, 23);
  scr.SetTextBackground(0);
  scr.SetTextColour(15);
  scr.ClearWindow();
}

// Changes only the key in the user's record. The command lines in use stay as they were until
// LoadMenuCommands is called with the new key.
void ChooseArchiver(Session& s) {
  s.record.SetArchiverKey(
      ChooseFromMenu(s, "Archive selection", s.record.ArchiverKey(), MenuKind::kArchiver));
}

void ChooseProtocol(Session& s) {
  s.record.SetProtocolKey(
      ChooseFromMenu(s, "Protocol selection", s.record.ProtocolKey(), MenuKind::kProtocol));
}

void Farewell(Terminal& t) {
  t.SendLine();
  t.SendLine("Returning to the BBS");
  t.SendLine();
}

// What a session that stops before the main menu has to undo on its way out.
struct EarlyExit {
  bool remove_work_dirs;  // this session made them a moment ago, and they are empty
  bool close_log;         // the session log was opened
};

void EndEarly(Session& s, EarlyExit exit) {
  if (exit.remove_work_dirs) CleanWorkDirs(s.env, s.node);
  if (exit.close_log) (void)s.log.Close();
  Farewell(s.term);
}

// Too little of the caller's time is left for a session: he is told, and the session log
// is opened only for what the node's preparation cleared (`leftovers`).
void RefuseShortSession(Session& s, const std::string& leftovers) {
  s.term.SendLine("Sorry not enough time left!");
  s.term.Pause(2000);
  if (!leftovers.empty()) {
    OpenSessionLog(s.log, s.node);
    s.LogLine(leftovers);
  }
  EndEarly(s, {.remove_work_dirs = true, .close_log = !leftovers.empty()});
}

// Who is calling: his USER.LST record number (what followed -L at the local console, else
// his name's place in the names list), then his USER.LST record, name, level and number.
// False, once he has been told, when he is no TAG user.
bool IdentifyCaller(Session& s) {
  Terminal& t = s.term;
  SessionCaller& caller = s.caller;
  s.boards.ClearMarks();
  if (s.node.LocalMode) {
    caller.UserRecordNumber = StrToInt(s.node.local_argument);
  } else {
    caller.UserRecordNumber =
        Check(FindUserInNamesList(s.env, s.config.UserDir, &caller.CallerName));
  }
  if (caller.UserRecordNumber <= 0) {
    ShowError(t, " User name not Found as a TAG user Name");
    t.Pause(2000);
    return false;
  }
  s.user = Check(ReadRecordAt<UserListRecord>(s.env,
                                              s.config.UserDir + std::string(kUserListFileName),
                                              static_cast<uint64_t>(caller.UserRecordNumber)));
  if (s.node.LocalMode) caller.CallerName = s.user.UserName();
  caller.SecurityLevel = s.user.UserSecurity();
  caller.UserNumber = s.user.UserNumber();
  return true;
}

// The boards the caller is offered, MBOARDS.DAT read in the share mode of TAG's files.
void LoadCallerBoards(Session& s) {
  SetShareReadMode(s.config);
  LoadBoardTable(s.config.BoardsDir, s.user, &s.boards, SharedOpenMode(s.config));
  ResetFileMode(s.config);
}

// The caller's OFLMSG.USR record: a new caller's is made (he selects his areas and
// chooses his archiver and protocol); one whose boards changed since his last call
// selects his areas anew.
void OpenCallerRecord(Session& s) {
  Terminal& t = s.term;
  t.ClearScreen();
  const bool found = OpenUserRecord(s);
  s.caller.BoardsChanged = BoardsChangedSince(s.boards.BoardsFileTime, s.record.LastLogon());
  if (!found) {
    t.ClearScreen();
    t.SetForeground(15);
    t.CursorTo(2, 10);
    t.SendLine("New user of BRIVO.  Creating your account");
    t.Pause(3000);
    AppendUserRecord(s);
    SelectAreas(s);
    ChooseArchiver(s);
    ChooseProtocol(s);
    SaveUserRecord(s);
  } else if (s.caller.BoardsChanged) {
    t.SendLine("The Messages Board configuration has changed since your last call");
    t.SendText("You have to Reselect your Areas");
    t.Pause(3000);
    SelectAreas(s);
  }
}

// The log-on line (and a line when MBOARDS.DAT holds more boards than are offered), the
// log-on time in the caller's record, his protocol's and archiver's commands.
void LogOn(Session& s) {
  DateTime now = s.env.clock().Now();
  s.LogLine(LogOnLine(s.user.UserName(), now));
  if (s.boards.boards_file_records > BoardTable::kSlots - 1) {
    s.LogLine("MBOARDS.DAT holds " + std::to_string(s.boards.boards_file_records) +
              " boards; only the first " + std::to_string(BoardTable::kSlots - 1) + " are offered");
  }
  s.record.SetLastLogon(PackDosDateTime(now));
  LoadMenuCommands(s.env, s.record.ProtocolKey(), MenuKind::kProtocol, s.commands);
  LoadMenuCommands(s.env, s.record.ArchiverKey(), MenuKind::kArchiver, s.commands);
}

// After the main menu's Q: the caller's record, the posting counters and his last-read
// pointers saved, the work folders removed, the files closed, the log-off line, farewell.
void LogOff(Session& s, DoorParts& parts) {
  SaveUserRecord(s);
  SavePostingCounters(s, parts.counters);
  SaveLastreadPointers(s, parts.packet);
  CleanWorkDirs(s.env, s.node);
  (void)s.user_file.Close();
  (void)s.boards.file.Close();
  s.LogLine(LogOffLine(s.user.UserName(), s.env.clock().Now()));
  s.LogLine("");
  (void)s.log.Close();
  Farewell(s.term);
}

}  // namespace

void RunSession(Session& s) {
  const std::string leftovers = PrepareWorkDirs(s);
  s.caller.BoardsChanged = false;
  s.term.set_warnings_left(5);
  if (s.caller.MinutesLeftAtStart < 6) {
    RefuseShortSession(s, leftovers);
    return;
  }
  OpenSessionLog(s.log, s.node);
  if (!leftovers.empty()) s.LogLine(leftovers);
  if (s.node.HoldRunMode) {
    RunHoldingRun(s);
    EndEarly(s, {.remove_work_dirs = false, .close_log = true});
    return;
  }
  if (!IdentifyCaller(s)) {
    EndEarly(s, {.remove_work_dirs = true, .close_log = true});
    return;
  }
  DrawSessionStatusLine(s.term, s.caller);
  LoadCallerBoards(s);
  OpenCallerRecord(s);
  LogOn(s);
  DoorParts parts;
  parts.HeldPacketsWaiting = CheckHeldPackets(s.env, s.caller.UserNumber);
  RunMainLoop(s, parts);
  LogOff(s, parts);
}

void RunMainLoop(Session& s, DoorParts& parts) {
  Terminal& t = s.term;
  InputBuffer input;
  for (;;) {
    DrawMainMenu(t, s.caller.CallerName, parts.packet.PackedCount, parts.HeldPacketsWaiting);
    t.InputLine(input, 2, false);
    char command = input.text.empty() ? input.first : input.text[0];
    command = UpperAscii(command);
    switch (command) {
      case 'A':
        ChooseArchiver(s);
        LoadMenuCommands(s.env, s.record.ArchiverKey(), MenuKind::kArchiver, s.commands);
        break;
      case 'P':
        ChooseProtocol(s);
        LoadMenuCommands(s.env, s.record.ProtocolKey(), MenuKind::kProtocol, s.commands);
        break;
      case 'S':
        SelectAreas(s);
        input.first = 'Z';
        break;
      case 'D':
        DownloadCommand(s, parts.packet);
        input.first = 'Z';
        break;
      case 'U':
        UploadReplies(s, parts.counters);
        input.first = 'Z';
        break;
      case 'H':
        ShowTextFile(s.env, t, ScreenFile::kHelp, s.node.NodeNumber);
        break;
      case 'M':
        parts.HeldPacketsWaiting = MailHoldingMenu(s, parts.HeldPacketsWaiting);
        // The menu's own Q must not count as the main menu's (Enter alone repeats it).
        input.first = ' ';
        break;
      case 'Q':
        return;
      default:
        break;
    }
    t.SendText(" ");
  }
}

}  // namespace brivo
