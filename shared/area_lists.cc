/*
 * Carries an old area number over to a changed board list. AreaDelta::Compute notes where names of
 * the previous list stand in the current one; MapOldAreaInLists counts the readable boards of the
 * previous list up to the wanted number, then follows that entry's delta. The delta must have been
 * computed from that same previous list, since its entries are indexed by position there.
 */
#include "shared/area_lists.h"

#include <unordered_map>

#include "shared/tag_records.h"

namespace brivo {

std::string CurrentAreaListName(std::string_view node) { return "brivoare.ne" + std::string(node); }
std::string PreviousAreaListName(std::string_view node) {
  return "brivoare.ol" + std::string(node);
}
std::string AreaDeltaName(std::string_view node) { return "brivoare.de" + std::string(node); }

std::string StripControlChars(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Without the cast, bytes from 128 up would be negative where char is signed, and would be
  // dropped too.
  for (char c : name)
    if (static_cast<uint8_t>(c) >= 32) out.push_back(c);
  return out;
}

AreaListEntry AreaListEntry::FromBoard(const BoardRecord& board) {
  AreaListEntry e;
  e.SetBoardName(StripControlChars(board.BoardName()));
  e.SetReadLevel(board.ReadLevel());
  e.SetAccessFlag(board.AccessFlag());
  return e;
}

void AreaListEntry::SetBoardName(std::string_view s) {
  PutPString(raw_, Layout::kBoardName, s.substr(0, kNameMax));
}

// Entries count from 1, two bytes each: entry 3 is at byte 4.
int16_t AreaDelta::Entry(int k) const {
  if (k < 1 || k > static_cast<int>(kEntries)) return 0;
  return GetI16(raw_, 2 * static_cast<size_t>(k - 1));
}

void AreaDelta::SetEntry(int k, int16_t v) {
  if (k < 1 || k > static_cast<int>(kEntries)) return;
  PutI16(raw_, 2 * static_cast<size_t>(k - 1), v);
}

// With previous {A, B, C, D} and current {A, C, B}, entry 1 gets 2, entry 2 gets 1 and entry 3
// gets -1.
AreaDelta AreaDelta::Compute(const std::vector<std::string>& previous,
                             const std::vector<std::string>& current) {
  std::unordered_map<std::string, size_t> first_of;
  first_of.reserve(current.size());
  for (size_t j = 0; j < current.size(); ++j) first_of.emplace(current[j], j);  // first one wins
  AreaDelta d;
  // Previous entries 1 to 999 have a delta entry (entry 0 has none).
  size_t n = std::min(previous.size(), kEntries + 1);
  for (size_t k = 1; k < n; ++k) {
    auto it = first_of.find(previous[k]);
    int16_t v;
    if (it == first_of.end())
      v = -1;
    else if (it->second == k)
      v = 0;
    else
      v = static_cast<int16_t>(it->second);
    d.SetEntry(static_cast<int>(k), v);
  }
  return d;
}

OldAreaMapping MapOldAreaInLists(const std::vector<AreaListEntry>& previous, const AreaDelta& delta,
                                 int n, uint8_t security, std::string_view flags) {
  if (n < 1) return {};
  size_t limit = std::min(previous.size(), AreaDelta::kEntries);
  int count = 0;
  for (size_t k = 0; k < limit; ++k) {
    const AreaListEntry& e = previous[k];
    // The boards the door numbers: accessible, and of read level above 0 (as listed).
    if (e.ReadLevel() == 0 || !MayRead(e.ReadLevel(), e.AccessFlag(), security, flags)) continue;
    // Unreadable boards use up no number: if entry 1 is skipped but 0 and 2 are readable, n = 2
    // lands on entry 2.
    if (++count != n) continue;
    const int entry = static_cast<int>(k);
    if (k == 0) return {OldAreaMapping::kBoard, 1, entry};
    int16_t v = delta.Entry(entry);
    if (v == 0) return {OldAreaMapping::kBoard, entry + 1, entry};
    if (v < 0)
      return {OldAreaMapping::kGone, 0, entry};  // -1; other negatives only in damaged lists
    // The delta holds a 0-based index while boards count from 1, so 2 becomes board 3.
    return {OldAreaMapping::kBoard, v + 1, entry};
  }
  return {};
}

}  // namespace brivo
