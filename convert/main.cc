// SPDX-License-Identifier: GPL-3.0-or-later
// usrlift <directory>: converts the directory's OFLMSG.USR to the current record layout.
#include <iostream>
#include <string>
#include <vector>

#include "convert/record_converter.h"
#include "shared/text.h"

namespace {

constexpr char kHelp[] =
    "usage: usrlift <directory>\n"
    "Converts OFLMSG.USR in the directory (TAG's user directory) from the old 40-byte\n"
    "records to the current 134-byte records; the old file is kept as oflmsg.old.\n"
    "\n"
    "  BRIVO_DRIVE_X  host directory of DOS drive X:\n"
    "  -h, --help     this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& a : args) {
    if (brivo::IsHelpOption(a)) {
      std::cout << kHelp;
      return 0;
    }
  }
  const int code = brivo::RunRecordConverter(brivo::Env::Default(), args, std::cout);
  std::cout.flush();
  return code;
}
