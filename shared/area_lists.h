// Area change lists of one node, in the door's directory (node 1: brivoare.ne1 ...):
//   "brivoare.ne" + node   current list: one entry per MBOARDS.DAT record, in file order
//   "brivoare.ol" + node   previous list: the current list of the run before
//   "brivoare.de" + node   delta from the previous list to the current one
//
// List entry, 68 bytes (entry k describes MBOARDS.DAT record k):
//      0   66 String[65] BoardName   MBOARDS.DAT name without characters below 32;
//                                    at most 64 characters (the last byte is unused)
//     66    1 Byte       ReadLevel   MBOARDS.DAT offset 201
//     67    1 Char       AccessFlag  MBOARDS.DAT offset 199
//
// Delta record, 1998 bytes: 999 Integers; entry k (1-999) at 2(k-1) tells where the board
// at entry k of the previous list went: 0 same place (or moved to entry 0), -1 gone,
// other v = entry v of the current list. Entry 0 of the previous list has no delta entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

class BoardRecord;

std::string CurrentAreaListName(std::string_view node);   // "brivoare.ne" + node
std::string PreviousAreaListName(std::string_view node);  // "brivoare.ol" + node
std::string AreaDeltaName(std::string_view node);         // "brivoare.de" + node

class AreaListEntry : public FixedRecord<AreaListEntry, 68> {
 public:
  static constexpr size_t kNameMax = 64;
  struct Layout {
    static constexpr PStringField kBoardName{0, 65};
    static constexpr size_t kReadLevel = 66;
    static constexpr size_t kAccessFlag = 67;
  };
  static_assert(Layout::kBoardName.end() == Layout::kReadLevel);
  static_assert(Layout::kAccessFlag + 1 == kSize);

  AreaListEntry() = default;  // all zeros
  // The entry for a board: its name with characters below 32 removed (at most 64 kept),
  // its read level and access flag.
  static AreaListEntry FromBoard(const BoardRecord& board);

  std::string BoardName() const { return GetPString(raw_, Layout::kBoardName); }
  void SetBoardName(std::string_view s);  // clipped to 64 characters
  uint8_t ReadLevel() const { return GetU8(raw_, Layout::kReadLevel); }
  void SetReadLevel(uint8_t v) { PutU8(raw_, Layout::kReadLevel, v); }
  char AccessFlag() const { return static_cast<char>(GetU8(raw_, Layout::kAccessFlag)); }
  void SetAccessFlag(char c) { PutU8(raw_, Layout::kAccessFlag, static_cast<uint8_t>(c)); }

};

// `name` without its characters below 32.
std::string StripControlChars(std::string_view name);

inline constexpr size_t kAreaDeltaEntries = 999;

class AreaDelta : public FixedRecord<AreaDelta, 2 * kAreaDeltaEntries> {
 public:
  static constexpr size_t kEntries = kAreaDeltaEntries;
  static_assert(kSize == 1998);

  AreaDelta() = default;  // a first run: every board at its place

  // k from 1 to 999; 0 outside (no entry).
  int16_t Entry(int k) const;
  void SetEntry(int k, int16_t v);  // ignored outside 1 to 999

  // The delta from `previous` to `current` board names (names compared exactly; the first
  // board of a name in the current list wins; previous entries 1 to 999 get a delta entry).
  static AreaDelta Compute(const std::vector<std::string>& previous,
                           const std::vector<std::string>& current);

};

// Where a reply to the caller's old area n goes.
struct OldAreaMapping {
  enum Kind { kBoard, kGone, kNone } kind = kNone;
  int board = 0;  // board number (from 1) when kind is kBoard
  int entry = -1;  // the old area's entry in the previous list (kBoard, kGone)
};

// Old area n of a caller (security level and flag set as in USER.LST) through the previous
// list and the delta: the n-th usable entry of `previous` (at most 999 read), then its
// delta entry. Usable entries are counted as the door numbers its areas: open to the caller
// by the access rule and of read level above 0. The board at entry 0 has no delta entry and
// maps to board 1 (its place). A board number from a damaged delta may lie past the board
// file; the caller checks it.
OldAreaMapping MapOldAreaInLists(const std::vector<AreaListEntry>& previous, const AreaDelta& delta,
                                 int n, uint8_t security, std::string_view flags);

}  // namespace brivo
