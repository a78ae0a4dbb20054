// The demo installation: the Brivo Demo BBS's people, boards and hand-written mail, its
// configuration, menus and nodes, and the generated boards and messages that make it as
// large as a test or a benchmark needs. Model only: nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_time.h"
#include "testbbs/installation.h"

namespace brivo::testbbs {

struct BuildOptions {
  uint64_t seed = 1;
  // Number of boards. The demo has kDemoBoardCount boards of its own; fewer keeps the
  // first ones, more adds generated boards (alternately *.MSG areas and boards of the
  // shared base, of every kind).
  int boards = 10;
  // Generated messages on every board, besides the demo's hand-written mail.
  int messages_per_board = 12;
  // Typical length of a generated message's text in bytes.
  size_t message_size = 900;
  // One message this long in the echomail *.MSG area and one in the echomail board of the
  // shared base (0: none).
  size_t long_message_size = 32000;
  // Nodes 1 to `nodes`; more than one makes a multi-node STATUS.DAT for each.
  int nodes = 2;
  char drive = 'C';
  // The date of the first message; the others follow at intervals.
  DateTime first_post{2026, 11, 2, 9, 15, 0};
  // The message writers flush to disk between steps; off for throw-away installations.
  bool sync = false;
};

inline constexpr int kDemoBoardCount = 10;

// The port of node `node`'s drop file: the drop file names it with one digit and 0 is no
// port, so nodes 1 to 9 have COM1 to COM9 and further nodes take them again in turn (node
// 10 COM1, node 18 COM9, node 19 COM1).
int DemoPort(int node);

// The demo installation in host directory `root` (model only; nothing is written).
Installation MakeDemoInstallation(std::string root, const BuildOptions& options);

}  // namespace brivo::testbbs
