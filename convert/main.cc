// SPDX-License-Identifier: GPL-3.0-or-later
// usrlift <directory>: converts the directory's OFLMSG.USR to the current record layout.
#include <iostream>
#include <string>
#include <vector>

#include "convert/record_converter.h"
#include "shared/program_frame.h"

namespace {

constexpr char kHelp[] =
    "usage: usrlift <directory>\n"
    "Converts OFLMSG.USR in the directory (TAG's user directory) from the old 40-byte\n"
    "records to the current 134-byte records; the old file is kept as oflmsg.old.\n";

}  // namespace

int main(int argc, char** argv) {
  return brivo::ProgramMain(argc, argv, kHelp, std::cout, [](const std::vector<std::string>& args) {
    return brivo::RunRecordConverter(brivo::Env::Default(), args, std::cout);
  });
}
