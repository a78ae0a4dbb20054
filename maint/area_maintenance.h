// brivomnt: keeps a node's area change lists in step with TAG's MBOARDS.DAT.
//
// The sysop runs it from the door's directory after changing the message boards, with the
// TAG start-up directory (a DOS path, drive letters mapped as the Env does, or a host path;
// the root "\" when none is given). When MBOARDS.DAT is newer than the stamp remembered for
// the node in BRIVO.CTL it writes the delta list from the old board order to the new one,
// keeps the old order as the previous list, writes the new order as the current list and
// stores MBOARDS.DAT's stamp in the node's BoardStamps slot (the record's other bytes stay
// as they are). Nodes 1 to 4 have a slot; any other node rebuilds its lists on every run.
// The new lists are written whole under names of their own before they move into place,
// and a run stopped (killed) in the middle of the move is finished by the next one (see
// FinishInterruptedMove in the .cc): the old board order is never lost to a "first run".
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "shared/area_lists.h"
#include "shared/tag_records.h"

namespace brivo {

inline constexpr std::string_view kMaintBanner = "                       BRIVO Area maintenance";
inline constexpr std::string_view kProcessingPrefix = "Processing --> ";
inline constexpr std::string_view kNothingToDo = "Nothing to do";

// The most MBOARDS.DAT records (and current list entries) a run reads: a delta value is an
// Integer, so a board further on could not be recorded (and the door reads far fewer).
inline constexpr uint64_t kMaxListedBoards = 32768;

// "brivoare.nw" + node: the new current list while it is being written, and until the old
// one has become the previous list.
std::string NextAreaListName(std::string_view node);
// "brivoare.dw" + node: the new delta list, likewise, until both lists have moved on.
std::string NextAreaDeltaName(std::string_view node);

// The BoardStamps slot of a node ("1" to "4"); none for any other node number.
std::optional<int> BoardStampSlot(std::string_view node);

// True when MBOARDS.DAT's stamp calls for new lists: both packed date-times taken as
// signed 32-bit numbers, the file's stamp greater than the remembered one.
bool BoardsChangedSince(uint32_t file_stamp, uint32_t remembered_stamp);

// What a rebuild from an existing current list writes.
struct AreaListUpdate {
  std::vector<std::string> processed;  // names of old entries found again, in list order
  AreaDelta delta;                     // old order -> new order
  std::vector<AreaListEntry> current;  // the new current list
};
// `previous` is the node's current list before the run, `boards` MBOARDS.DAT in file order.
AreaListUpdate ComputeAreaListUpdate(const std::vector<AreaListEntry>& previous,
                                     const std::vector<BoardRecord>& boards);

// The lists of a node's first run: current and previous alike, delta all zeros.
std::vector<AreaListEntry> AreaListFromBoards(const std::vector<BoardRecord>& boards);

struct MaintenanceOptions {
  // Clear the screen first (an ANSI clear; only when standard output is a terminal).
  bool clear_screen = false;
  // The door's directory, where BRIVO.CTL and the lists are, as a prefix ("" = the current
  // directory, the program's own case).
  std::string door_dir;
  // Where the reason of a stop goes, one line for the sysop (the program's standard error;
  // null: nowhere). The screen lines stay as they are.
  std::ostream* err = nullptr;
};

// The whole program. `args` are the command-line arguments after the program's name; the
// screen lines go to `out`. Returns the exit code: 0 in every orderly case, the run-time
// error number when the program stopped through its run-time error report.
int RunAreaMaintenance(Env& env, const std::vector<std::string>& args, std::ostream& out,
                       const MaintenanceOptions& options);

}  // namespace brivo
