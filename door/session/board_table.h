// The board table: which of TAG's message boards the caller may read, which he has chosen,
// and the area numbers of the boards he is shown.
//
// Boards are numbered b = 1..999 (board b is MBOARDS.DAT record b - 1); slot 999 takes
// every record from the 999th on and is never numbered. Area numbers count the boards a
// caller is shown: the accessible ones whose read level is above 0. The area list, its
// marks, a typed number and a reply's conference number all name boards by this count,
// so they always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/env.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"

namespace brivo {

class BoardTable {
 public:
  static constexpr int kSlots = 999;
  explicit BoardTable(Env& env) : file(env) {}

  // Clears Accessible and Selected of boards 1-999 (before LoadBoardTable).
  void ClearMarks();
  // Shown in the area list and numbered: accessible with a read level above 0.
  bool Listed(int b) const { return b >= 1 && b <= BoardCount && AreaNumberOf[b] != 0; }
  // The number of listed boards.
  int AreaCount() const { return area_count; }

  // Index 0 unused.
  std::array<bool, kSlots + 1> Accessible{};
  std::array<bool, kSlots + 1> Selected{};
  std::array<uint16_t, kSlots + 1> AreaNumberOf{};
  std::array<uint16_t, kSlots + 1> BoardOfArea{};
  int BoardCount = 0;
  uint32_t BoardsFileTime = 0;
  // Whole records of MBOARDS.DAT; those from the 999th on are not read.
  uint64_t boards_file_records = 0;
  int area_count = 0;
  // MBOARDS.DAT, open for the whole session.
  RecordFile<BoardRecord> file;
};

// Opens BoardsDir + "mboards.DAT" (kept open in table->file), takes its time-stamp and
// fills the table for the caller from the file's first 999 records, read in one piece.
// File errors end the program (RunError).
// `mode` is the open mode of a read of TAG's shared files (SharedOpenMode).
void LoadBoardTable(const std::string& boards_dir, const UserListRecord& user, BoardTable* table,
                    OpenMode mode = OpenMode::kRead);

// Board record b (1-based) of the open board file; a run-time error when it is missing.
BoardRecord ReadBoard(BoardTable& table, int b);

}  // namespace brivo
