// SPDX-License-Identifier: GPL-3.0-or-later
// mkbbs: writes a demo TAG installation (see tools/mkbbs_cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tools/mkbbs_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brivo::testbbs::RunMkbbs(brivo::Env::Default(), args, std::cout, std::cerr);
}
