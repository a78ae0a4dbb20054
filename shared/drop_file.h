// The door information file TAG leaves for the door: TagDir + "Dorinfo" + node + ".def".
//
// Plain text, one value per line (lines of at most 255 characters):
//    1 BBS name                 replaces BbsName of BRIVO.CTL for the run
//    2 sysop's first name       DropSysopName = ProperCase(line 2 + " " + line 3)
//    3 sysop's last name
//    4 "COM" + digit            must begin with "COM"; PortNumber = the 4th character's
//                               digit (0 = no port)
//    5 speed, e.g. "2400 BAUD"  PortSpeed = the digits at the start of the line
//    6 network line             ignored
//    7 caller's first name      CallerName = ProperCase(line 7 + " " + line 8)
//    8 caller's last name
//    9 caller's city            ignored
//   10 graphics                 AnsiOn = (line == "1")
//   11 security level           decimal
//   12 minutes left             decimal
// Lines after the 12th are not read; missing lines read as empty. A number that does not
// convert gives 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

struct DropFileInfo {
  std::string BbsName;
  std::string DropSysopName;
  int PortNumber = 0;       // 0: no port, local screen only
  uint32_t PortSpeed = 0;   // 0: the port is not programmed
  std::string CallerName;
  bool AnsiOn = false;
  int SecurityLevel = 0;
  int MinutesLeftAtStart = 0;
};

// "Dorinfo" + node + ".def" in the TAG directory ("\" appended when missing).
std::string DropFileName(std::string_view tag_dir, std::string_view node);

// First character and every character after a blank: a-z to upper case; every other A-Z
// to lower case; everything else unchanged.
std::string ProperCase(std::string_view text);

// Decodes the lines of a drop file. Fails (kBadNumericFormat, context "line 4") when line 4
// does not begin with "COM".
Result<DropFileInfo> ParseDropFile(const std::vector<std::string>& lines);

// Reads the drop file of `node` in `tag_dir`. Fails when it cannot be opened (the open's
// error) or when line 4 does not begin with "COM". The door then ends with "Invalid
// control file or file not found".
Result<DropFileInfo> ReadDropFile(Env& env, std::string_view tag_dir, std::string_view node);

}  // namespace brivo
