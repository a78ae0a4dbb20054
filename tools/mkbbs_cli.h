// The mkbbs command: writes a demo TAG installation into a directory and prints what it
// wrote and how to start the door on it.
//
//   mkbbs [options] DIR
//     --seed N        seed of the generated messages (1)
//     --boards N      number of boards (10: the demo's own; more adds generated boards)
//     --messages N    generated messages per board (12)
//     --size BYTES    typical message length (900)
//     --long BYTES    length of the two long messages (32000; 0 for none)
//     --nodes N       nodes with a STATUS.DAT and a drop file each (2)
//     --drive X       the DOS drive letter of the installation (C)
//     --quiet         print only the drive setting
//     -h, --help      the usage and the options (nothing is written)
// A directory whose name begins with "-" is refused (it is an option typed wrong).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testbbs/bbs_builder.h"

namespace brivo::testbbs {

struct MkbbsArgs {
  std::string dir;
  BuildOptions options;
  bool quiet = false;
  bool help = false;  // -h or --help: print the usage and options, write nothing
};

// The options and directory of a command line (without the program name); nothing and a
// message in *error when they are wrong.
std::optional<MkbbsArgs> ParseMkbbsArgs(const std::vector<std::string>& args, std::string* error);

// The whole command; its exit code (0 written, 1 failed, 2 wrong usage).
int RunMkbbs(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brivo::testbbs
