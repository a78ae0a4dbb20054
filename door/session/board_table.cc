/*
 * Fills the board table for one caller and later reads single records through the same open file.
 * A first pass over the records marks the boards he may read; a second numbers those shown, making
 * AreaNumberOf and BoardOfArea inverse maps. Loading only sets Accessible marks and leaves
 * Selected alone, so ClearMarks has to come before a reload.
 */
#include "door/session/board_table.h"

#include <algorithm>

namespace brivo {

void BoardTable::ClearMarks() {
  Accessible.fill(false);
  Selected.fill(false);
}

void LoadBoardTable(const std::string& boards_dir, const UserListRecord& user, BoardTable* t,
                    OpenMode mode) {
  if (t->file.is_open()) (void)t->file.Close();
  Check(t->file.Open(boards_dir + std::string(kBoardsFileName), mode));
  File* raw = t->file.typed_file().file();
  t->BoardsFileTime = raw ? Check(raw->GetTime()) : 0;

  // Only the first kSlots records can be numbered (the 999th, slot 999, never is): they are
  // read in one piece, and a longer file costs no more.
  const uint64_t records = Check(t->file.SizeInRecords());
  t->boards_file_records = records;
  const uint64_t read = std::min<uint64_t>(records, BoardTable::kSlots);
  std::string block;
  Check(raw->Seek(0));
  Check(raw->Read(read * BoardRecord::kSize, &block));
  // The division also drops a partial record at the end.
  const uint64_t got = block.size() / BoardRecord::kSize;  // the file may have shrunk
  std::array<bool, BoardTable::kSlots + 1> shown{};
  for (uint64_t i = 0; i < got; ++i) {
    const int b = static_cast<int>(i) + 1;
    BoardRecord rec = Check(BoardRecord::Decode(
        std::string_view(block).substr(i * BoardRecord::kSize, BoardRecord::kSize)));
    if (MayReadBoard(rec, user)) {
      t->Accessible[b] = true;
      shown[b] = rec.ReadLevel() > 0;
    }
  }
  // A file of 1200 records gives got = 999 and BoardCount = 998.
  t->BoardCount = static_cast<int>(std::min<uint64_t>(got, BoardTable::kSlots - 1));
  int r = 0;
  t->AreaNumberOf.fill(0);
  t->BoardOfArea.fill(0);
  for (int i = 1; i <= t->BoardCount; ++i) {
    // If boards 1, 2 and 4 are shown, board 4 becomes area 3 and AreaNumberOf[3] stays 0.
    if (t->Accessible[i] && shown[i]) {
      ++r;
      t->AreaNumberOf[i] = static_cast<uint16_t>(r);
      t->BoardOfArea[r] = static_cast<uint16_t>(i);
    }
  }
  t->area_count = r;
}

BoardRecord ReadBoard(BoardTable& table, int b) {
  Check(table.file.Seek(static_cast<uint64_t>(b - 1)));
  return Check(table.file.Read());
}

}  // namespace brivo
