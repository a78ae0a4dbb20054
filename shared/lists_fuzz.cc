// The area change lists (brivoare.ne/ol/de + node) and the drop file (Dorinfo<n>.def) as
// another program or a broken disk may leave them:
//  - a reply's old area number, mapped through a previous list and the delta computed from
//    it to a current list, lands on a board of the same name, or is "gone" only when the
//    current list has no board of that name;
//  - through any delta, a mapped board number stays within what the format can give;
//  - the drop file's fields come from its lines, and reading changes no file.
//
// Input: previous list, current list, delta, drop file, separated by the separator line. The
// files live in a MemEnv: an execution touches no disk.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/area_lists.h"
#include "shared/drop_file.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

// The door's directory, where the files are.
constexpr std::string_view kDir = "C:\\DOOR\\";

std::string Path(std::string_view name) {
  return std::string(kDir) + std::string(name);
}

void Put(MemEnv& env, std::string_view name, const std::string& bytes) {
  fuzz::WriteOrFail(env, Path(name), bytes);
}
std::string Get(MemEnv& env, std::string_view name) {
  return fuzz::ReadOrFail(env, Path(name));
}

std::vector<AreaListEntry> ReadList(MemEnv& env, const char* name, const std::string& bytes) {
  Put(env, name, bytes);
  Result<std::vector<AreaListEntry>> list = ReadAllRecords<AreaListEntry>(env, Path(name));
  FUZZ_CHECK(list.ok(), list.status().ToString());
  FUZZ_CHECK(list->size() == bytes.size() / AreaListEntry::kSize);
  for (const AreaListEntry& e : *list)
    FUZZ_CHECK(e.BoardName().size() <= AreaListEntry::Layout::kBoardName.capacity);
  return std::move(list).value();
}

void CheckLists(MemEnv& env, const std::vector<std::string>& parts) {
  const std::vector<AreaListEntry> previous = ReadList(env, "brivoare.ol1", parts[0]);
  const std::vector<AreaListEntry> current = ReadList(env, "brivoare.ne1", parts[1]);
  std::vector<std::string> old_names, new_names;
  for (const AreaListEntry& e : previous) old_names.push_back(e.BoardName());
  for (const AreaListEntry& e : current) new_names.push_back(e.BoardName());
  const std::unordered_set<std::string> present(new_names.begin(), new_names.end());
  const AreaDelta delta = AreaDelta::Compute(old_names, new_names);

  Put(env, "brivoare.de1", parts[2]);
  Result<std::vector<AreaDelta>> raw = ReadAllRecords<AreaDelta>(env, Path("brivoare.de1"));
  FUZZ_CHECK(raw.ok(), raw.status().ToString());

  // Callers of a few security levels and flag sets.
  const std::string flag_sets[] = {std::string(4, '\0'), std::string(4, '\xff')};
  for (uint8_t security : {uint8_t{0}, uint8_t{10}, uint8_t{255}}) {
    for (const std::string& flags : flag_sets) {
      int usable = 0;
      for (size_t k = 0; k < previous.size() && k < AreaDelta::kEntries; ++k) {
        const AreaListEntry& e = previous[k];
        if (e.ReadLevel() == 0 || !MayRead(e.ReadLevel(), e.AccessFlag(), security, flags))
          continue;
        ++usable;
        const OldAreaMapping m = MapOldAreaInLists(previous, delta, usable, security, flags);
        if (k == 0) {
          FUZZ_CHECK(m.kind == OldAreaMapping::kBoard && m.board == 1);
          continue;
        }
        size_t first = 0;
        while (first < new_names.size() && new_names[first] != old_names[k]) ++first;
        if (first == 0 && !new_names.empty()) {
          // Moved to entry 0: the format writes 0 for that as for "same place", so the
          // reply goes to the old place (the door checks the board it lands on).
          FUZZ_CHECK(m.kind == OldAreaMapping::kBoard && m.board == static_cast<int>(k) + 1);
        } else if (present.contains(old_names[k])) {
          FUZZ_CHECK(m.kind == OldAreaMapping::kBoard, "board " + old_names[k]);
          FUZZ_CHECK(m.board >= 1 && static_cast<size_t>(m.board) <= new_names.size());
          FUZZ_CHECK(new_names[static_cast<size_t>(m.board - 1)] == old_names[k]);
        } else {
          FUZZ_CHECK(m.kind == OldAreaMapping::kGone, "board " + old_names[k]);
        }
      }
      FUZZ_CHECK(MapOldAreaInLists(previous, delta, usable + 1, security, flags).kind ==
                 OldAreaMapping::kNone);
      FUZZ_CHECK(MapOldAreaInLists(previous, delta, 0, security, flags).kind ==
                 OldAreaMapping::kNone);
      if (!raw->empty()) {
        for (int n = 1; n <= usable; ++n) {
          const OldAreaMapping m = MapOldAreaInLists(previous, raw->front(), n, security, flags);
          FUZZ_CHECK(m.kind != OldAreaMapping::kNone);
          if (m.kind == OldAreaMapping::kBoard) FUZZ_CHECK(m.board >= 1 && m.board <= 32768);
        }
      }
    }
  }
  FUZZ_CHECK(Get(env, "brivoare.ol1") == parts[0] && Get(env, "brivoare.ne1") == parts[1] &&
             Get(env, "brivoare.de1") == parts[2]);
}

void CheckDropFile(MemEnv& env, const std::string& bytes) {
  Put(env, "Dorinfo1.def", bytes);
  Result<DropFileInfo> d = ReadDropFile(env, "C:\\DOOR", "1");
  Result<std::vector<std::string>> lines = ReadTextLines(env, Path("Dorinfo1.def"), 12);
  FUZZ_CHECK(lines.ok());
  Result<DropFileInfo> parsed = ParseDropFile(*lines);
  FUZZ_CHECK(d.ok() == parsed.ok());
  if (d.ok()) {
    FUZZ_CHECK(lines->size() >= 4 && (*lines)[3].substr(0, 3) == "COM");
    FUZZ_CHECK(d->BbsName == (*lines)[0]);
    FUZZ_CHECK(d->PortNumber >= 0 && d->PortNumber <= 9);
    FUZZ_CHECK(d->SecurityLevel >= 0 && d->MinutesLeftAtStart >= 0);
    FUZZ_CHECK(ProperCase(d->CallerName) == d->CallerName);
    FUZZ_CHECK(d->CallerName == parsed->CallerName && d->PortSpeed == parsed->PortSpeed);
    FUZZ_CHECK(d->CallerName.size() <= 2 * 255 + 1);
  }
  FUZZ_CHECK(Get(env, "Dorinfo1.def") == bytes);
}

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivo::MemEnv env;
  std::vector<std::string> parts = brivo::fuzz::SplitParts(data, size, 4);
  brivo::CheckLists(env, parts);
  brivo::CheckDropFile(env, parts[3]);
  return 0;
}
