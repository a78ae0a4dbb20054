// The external program runner: the archiver and the transfer protocol the caller chose, run
// through the sysop's doit.sh in the door's directory with the command interpreter ($COMSPEC,
// else /bin/sh). The door passes doit.sh, the words of the brivo.mnu command (split at
// blanks) and the file arguments as separate arguments: no shell ever parses a command line
// the door builds. File arguments are host paths, resolved through the door's drive mapping
// in the spelling they have on disk.
//
// Archiver runs get /dev/null as standard input and never write to the caller's line;
// protocol runs get the caller's line as standard input and output (the door reads nothing
// from the line while the child runs and takes it back afterwards). Each reports the
// child's start failure or exit code on the local screen and in the session log, and
// returns true on exit code 0.
#pragma once

#include <string_view>

#include "door/session/session_context.h"

namespace brivo {

enum class TransferDirection : char {
  kUpload = 'U',    // the caller sends dir + file (his reply packet)
  kDownload = 'D',  // the door sends dir + file (the packet just built)
  kHeld = 'M',      // the door sends a held packet (dir is "packet\")
};

// Packs every file of work_dir into work_dir + packet_name + ".qwk".
bool RunArchiver(Session& s, std::string_view compress_command, std::string_view work_dir,
                 std::string_view packet_name);
// Unpacks upload_dir + packet_name + ".REP" into upload_dir.
bool RunExpander(Session& s, std::string_view expand_command, std::string_view upload_dir,
                 std::string_view packet_name);
// Runs a transfer of dir + file_name; the first "%" and the character after it in `command`
// become the serial port number.
bool RunProtocol(Session& s, TransferDirection direction, std::string_view command,
                 std::string_view dir, std::string_view file_name);

}  // namespace brivo
