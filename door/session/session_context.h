// One run of the door: the session-wide values, the board table, the caller's OFLMSG.USR
// record, the session log and the active archiver and protocol commands. The program owns
// one Session and passes it to every command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "door/session/board_table.h"
#include "door/session/limits.h"
#include "door/session/terminal.h"
#include "platform/env.h"
#include "platform/typed_file.h"
#include "shared/control_record.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"

namespace brivo {

inline constexpr std::string_view kDoorVersion = "1.5b";

// The session's state comes in three pieces, each written by start-up (and the driver's
// log-on) and read by the parts that need it; a part takes the piece it reads.

// Who the caller is and what he may use.
struct SessionCaller {
  std::string CallerName;
  int SecurityLevel = 0;
  int UserRecordNumber = 0;  // his record in USER.LST
  uint16_t UserNumber = 0;
  int MinutesLeftAtStart = 0;
  uint16_t PacketLimit = 65535;
  uint16_t AreaLimit = 65535;
  DoorLimits limits;  // the sysop's limits of what one caller may use
  // The board configuration changed since his last call (his selection was made anew).
  bool BoardsChanged = false;
};

// This node: its number, its line, how the door was started and its folders.
struct SessionNode {
  std::string NodeNumber = "1";
  bool MultiNode = false;
  int PortNumber = 0;
  uint32_t PortSpeed = 0;
  uint32_t ConnectSpeed = 0;
  bool LocalMode = false;
  bool HoldRunMode = false;
  bool LocalBell = true;
  bool ColourCodes = false;
  bool UseWorkDrive = false;
  std::string local_argument;  // what followed -L
  std::string WorkDrivePrefix;
  std::string WorkDir;
  std::string UploadDir;
  // Another session of this node holds its lock (Session::node_lock): its work and upload
  // folders are that session's, which this one neither clears at its start nor removes at
  // its end.
  bool in_use_elsewhere = false;
};

// The installation: BRIVO.CTL, TAG's folders, the board's and the sysop's names, SHARE.
struct SessionConfig {
  std::string TagDir;
  std::string UserDir;
  std::string BoardsDir;
  std::string BbsName;
  std::string DropSysopName;
  bool ShareLoaded = false;
  int file_mode = 2;  // DOS open mode for TAG's shared files (SetShareReadMode/WriteMode)
  ControlRecord control;
};

// The archiver's and the protocol's command lines in use.
struct MenuCommands {
  std::string PackCommand;
  std::string UnpackCommand;
  std::string DownloadCommand;
  std::string UploadCommand;
};

struct Session {
  Session(Env& e, Terminal& t) : env(e), term(t), boards(e), user_file(e), log(e) {}
  Env& env;
  Terminal& term;
  SessionCaller caller;
  SessionNode node;
  SessionConfig config;
  BoardTable boards;
  UserListRecord user;                   // the caller's USER.LST record
  UserDoorRecord record;                 // the caller's OFLMSG.USR record in memory
  RecordFile<UserDoorRecord> user_file;  // OFLMSG.USR, open for the session
  TextFile log;                          // the node's session log
  MenuCommands commands;
  // Why the door stopped short of a session, in one line for the sysop (set by start-up
  // when BRIVO.CTL, a setting or the drop file cannot be used); empty otherwise.
  std::string stop_reason;
  // The DOS error number behind stop_reason (the exit code of a holding run that stops
  // there); 0 when it is empty.
  int stop_code = 0;
  // The advisory lock of the node's "NODE" + node + ".LCK" in the door's directory, held
  // for the session; none when another session of the same node holds it
  // (SessionNode::in_use_elsewhere).
  std::unique_ptr<File> node_lock;

  // Appends a line to the session log when it is open; failures are run-time errors.
  void LogLine(std::string_view line);
};

// The open mode for the next opens of TAG's shared files: read only, deny none (0x40) when
// SHARE is loaded, else compatibility mode (2); for updates 0x42 or 2. Code that opens TAG's
// files sets the mode, opens with SharedOpenMode, and puts it back with ResetFileMode.
void SetShareReadMode(SessionConfig& c);
void SetShareWriteMode(SessionConfig& c);
inline void ResetFileMode(SessionConfig& c) {
  c.file_mode = 2;
}
OpenMode SharedOpenMode(const SessionConfig& c);

}  // namespace brivo
