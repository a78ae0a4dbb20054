// SPDX-License-Identifier: GPL-3.0-or-later
// brivo, the offline-mail door: TAG starts it for one caller on one node.
#include <cstdio>
#include <string>
#include <vector>

#include "door/check/check.h"
#include "door/driver/driver.h"
#include "shared/text.h"

namespace {

// -h and --help are no options of the door's (H is none of its letters), so no BBS passes
// them.
constexpr char kHelp[] =
    "usage: brivo [-B] [-D<path>] [-L<n>] [-M] [-R<speed>] [-T] [-W]\n"
    "       brivo --check -D<path> [-D<path>...] [-W]\n"
    "The offline-mail (QWK) door. The BBS starts it in the door's directory (where BRIVO.CTL\n"
    "is) for one caller on one node; the letters of the options may be in either case.\n"
    "\n"
    "  -B          texts that begin with a bell are not shown on the local screen\n"
    "  -D<path>    the TAG start-up directory (STATUS.DAT and the node's drop file)\n"
    "  -L<n>       a local session of the USER.LST record n (no drop file)\n"
    "  -M          the unattended mail-holding run (no drop file)\n"
    "  -R<speed>   the caller's connect speed, which chooses the download limits\n"
    "  -T          colour codes in area, archiver and protocol names are shown as colours\n"
    "  -W          the work and upload directories go on the work drive of BRIVO.CTL\n"
    "  --check     checks the installation for the nodes of the -D options and changes\n"
    "              nothing: one line per check with its fix, exit code 0 when all pass\n"
    "  -h, --help  this text\n"
    "\n"
    "Environment:\n"
    "  BRIVO_DRIVE_X   host directory of DOS drive X:\n"
    "  BRIVO_COM<n>    the caller's line on port n: stdio (the default), fd:N (a connected\n"
    "                  socket), telnet or telnet:fd:N (the same speaking telnet), the path\n"
    "                  of a serial device, or none\n"
    "  BRIVO_CONSOLE   the terminal of the sysop's local screen in a remote session\n"
    "  BRIVO_CHARSET   utf8: the caller's screens in UTF-8 instead of code page 437\n"
    "  BRIVO_MAX_REP_SIZE, BRIVO_MAX_UNPACKED\n"
    "                  the largest reply packet (16M) and what it may unpack to (64M)\n"
    "  BRIVO_STALL_TIMEOUT, BRIVO_RUN_GRACE\n"
    "                  seconds a transfer may move no byte (60), and a program may run past\n"
    "                  the caller's time (60)\n"
    "  BRIVO_MAX_REPLY the longest text of one reply (1M)\n"
    "  BRIVO_MAX_KEPT, BRIVO_MAX_KEPT_SIZE\n"
    "                  replies kept as KEPTnnnn.MSG for the sysop, count (100) and bytes (64M)\n"
    "  BRIVO_QWKE      off: plain QWK packets, without the QWKE extension's TOREADER.EXT and\n"
    "                  long-field lines (on)\n"
    "\n"
    "Exit codes: 0 normal end, 40 OFLMSG.USR in the wrong format, 41 time used up, 42 carrier\n"
    "lost, 43 caller inactive, 44 an area change list missing, others a run-time error; a\n"
    "holding run (-M) that stops short: 2 no BRIVO.CTL here, 5 BRIVO.CTL unreadable or every\n"
    "holding work folder busy, 106 a setting it cannot use.\n";

}  // namespace

// Chooses one of three ways to run from the arguments alone: the help text, the installation check
// or the door itself. The order is the rule here: help is looked for among all the arguments
// before anything else is considered, then the check, and the door is what remains. The value
// returned by the chosen program becomes the exit code of the process.
int main(int argc, char** argv) {
  // The program's own name is dropped, so the callees get options only.
  std::vector<std::string> args(argv + 1, argv + argc);
  // This needs a full pass of its own before the check is looked for: with "--check -D<path> -h"
  // the help must win, and a single loop testing both would start the check at the first argument.
  for (const std::string& a : args) {
    if (!brivo::IsHelpOption(a)) continue;
    std::fputs(kHelp, stdout);
    return 0;
  }
  // The match is exact, so "--CHECK" does not count, though the door's letters may be in either
  // case. The option may stand anywhere, and the whole list is handed on, "--check" included,
  // because the -D options may come before or after it.
  for (const std::string& a : args)
    if (a == "--check") return brivo::RunCheckProgram(args);
  // Nothing has judged the remaining options yet; an unknown one arrives here as it was typed.
  return brivo::RunDoorProgram(args);
}
