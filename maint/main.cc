// SPDX-License-Identifier: GPL-3.0-or-later
// brivomnt [TAG start-up directory]: brings the node's area change lists up to date.
#include <iostream>
#include <string>
#include <vector>

#include "maint/area_maintenance.h"
#include "shared/program_frame.h"

namespace {

constexpr char kHelp[] =
    "usage: brivomnt [TAG start-up directory]\n"
    "Run in the door's directory after the message boards of TAG changed: records the old\n"
    "and the new order of the boards in this node's area change lists, so that replies\n"
    "written against the old order still reach their boards. Without a directory the root\n"
    "of the current drive is taken.\n";

}  // namespace

// Hands the help text, standard output and the maintenance run to ProgramMain and passes its
// result back as main's own. The lambda captures nothing, so its options are built inside it.
int main(int argc, char** argv) {
  return brivo::ProgramMain(argc, argv, kHelp, std::cout, [](const std::vector<std::string>& args) {
    brivo::MaintenanceOptions options;
    // A plain output stream cannot tell whether it leads to a terminal, so that is asked here and
    // passed on.
    options.clear_screen = brivo::StdoutIsTerminal();
    options.err = &std::cerr;
    return brivo::RunAreaMaintenance(brivo::Env::Default(), args, std::cout, options);
  });
}
