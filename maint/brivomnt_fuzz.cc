// brivomnt on whatever the door's directory and MBOARDS.DAT hold: lists of any length or
// none, and the files a stopped run leaves behind (brivoare.nw1, brivoare.dw1).
//  - MBOARDS.DAT and STATUS.DAT never change; of BRIVO.CTL only node 1's stamp does.
//  - After a run that found MBOARDS.DAT changed: no file of the move is left over, the
//    current list is MBOARDS.DAT's boards and MBOARDS.DAT's stamp is stored; when no earlier
//    run was stopped, the previous list is the current list of before and the delta maps
//    the previous list on disk to the current one (all zeros on a first run).
//
// Input: MBOARDS.DAT, brivoare.ne1, brivoare.ol1, brivoare.de1, brivoare.nw1, brivoare.dw1
// and one byte: bits 0-4 say which of the five list files exist, bit 5 that the remembered
// stamp is already MBOARDS.DAT's. Separated by the separator line. The installation lives
// in a MemEnv: an execution touches no disk.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "maint/area_maintenance.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/control_record.h"
#include "shared/record_file.h"

namespace {

std::vector<std::string> Names(brivo::Env& env, const std::string& file) {
  std::vector<std::string> names;
  for (const brivo::AreaListEntry& e : *brivo::ReadAllRecords<brivo::AreaListEntry>(env, file))
    names.push_back(e.BoardName());
  return names;
}

// The whole of a file that must be there.
std::string Bytes(brivo::MemEnv& env, const std::string& name) {
  brivo::Result<std::string> bytes = env.ReadFile(name);
  FUZZ_CHECK(bytes.ok(), name + ": " + bytes.status().ToString());
  return std::move(bytes).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  MemEnv env;
  const std::string door = "C:\\DOOR\\";
  const std::string boards_file = "C:\\DATA\\MBOARDS.DAT";
  const std::string status_file = "C:\\TAG\\STATUS.DAT";
  std::vector<std::string> parts = fuzz::SplitParts(data, size, 7);
  const uint8_t flags = parts[6].empty() ? 0 : static_cast<uint8_t>(parts[6][0]);
  constexpr uint32_t kStamp = 0x5A2B7000;

  StatusRecord st;
  st.SetMainDataDir("C:\\DATA\\");
  FUZZ_CHECK(env.WriteFile(status_file, st.bytes()).ok());
  FUZZ_CHECK(env.WriteFile(boards_file, parts[0]).ok());
  FUZZ_CHECK(env.SetFileTime(boards_file, kStamp).ok());
  ControlRecord ctl = ControlRecord::NewFile();
  ctl.SetBoardStamp(1, (flags & 0x20) ? kStamp : 0x5A2B6000);
  FUZZ_CHECK(env.WriteFile(door + "BRIVO.CTL", ctl.bytes()).ok());
  const char* lists[] = {"brivoare.ne1", "brivoare.ol1", "brivoare.de1", "brivoare.nw1",
                         "brivoare.dw1"};
  for (int i = 0; i < 5; ++i)
    if (flags & (1 << i))
      FUZZ_CHECK(env.WriteFile(door + lists[i], parts[static_cast<size_t>(i) + 1]).ok());
  const bool leftovers = (flags & 0x18) != 0;
  const bool had_current = (flags & 1) != 0;

  std::ostringstream out;
  MaintenanceOptions opt;
  opt.door_dir = door;
  const int code = RunAreaMaintenance(env, {"C:\\TAG"}, out, opt);

  FUZZ_CHECK(Bytes(env, boards_file) == parts[0]);
  FUZZ_CHECK(Bytes(env, status_file) == st.bytes());
  std::string ctl_after = Bytes(env, door + "BRIVO.CTL");
  ControlRecord c = *ControlRecord::Decode(ctl_after);
  ControlRecord same = c;
  same.SetBoardStamp(1, *ctl.BoardStamp(1));
  FUZZ_CHECK(same.bytes() == ctl.bytes(), "BRIVO.CTL changed beyond node 1's stamp");
  if (code != 0 || (flags & 0x20)) return 0;

  FUZZ_CHECK(!env.FileExists(door + "brivoare.nw1") && !env.FileExists(door + "brivoare.dw1"),
             out.str());
  FUZZ_CHECK(c.BoardStamp(1) == kStamp);
  std::vector<BoardRecord> boards;
  for (size_t at = 0;
       at + BoardRecord::kSize <= parts[0].size() && boards.size() < kMaxListedBoards;
       at += BoardRecord::kSize)
    boards.push_back(
        *BoardRecord::Decode(std::string_view(parts[0]).substr(at, BoardRecord::kSize)));
  std::string expect;
  for (const AreaListEntry& e : AreaListFromBoards(boards)) expect += e.bytes();
  FUZZ_CHECK(Bytes(env, door + "brivoare.ne1") == expect, "current list");
  // Files of a stopped move given here may hold anything (no run of ours wrote them); the
  // lists' contents are checked when there were none.
  if (leftovers) return 0;
  if (!had_current) {
    // A first run: both lists are the boards, every board at its place.
    FUZZ_CHECK(Bytes(env, door + "brivoare.ol1") == expect, "previous list of a first run");
    FUZZ_CHECK(Bytes(env, door + "brivoare.de1") == AreaDelta().bytes(), "delta of a first run");
    return 0;
  }
  const std::vector<std::string> prev = Names(env, door + "brivoare.ol1");
  const std::vector<std::string> cur = Names(env, door + "brivoare.ne1");
  FUZZ_CHECK(Bytes(env, door + "brivoare.de1") == AreaDelta::Compute(prev, cur).bytes(),
             "the delta maps the lists on disk");
  FUZZ_CHECK(Bytes(env, door + "brivoare.ol1") == parts[1], "previous list");
  return 0;
}
