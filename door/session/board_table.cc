#include "door/session/board_table.h"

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

  std::array<bool, BoardTable::kSlots + 1> shown{};
  int b = 1;
  for (;;) {
    Result<BoardRecord> rec = t->file.Read();
    if (!rec.ok()) {
      if (rec.status().code() == dos_error::kReadPastEof) break;  // end (a partial record too)
      Check(rec.status());
    }
    if (MayReadBoard(*rec, user)) {
      t->Accessible[b] = true;
      shown[b] = rec->ReadLevel() > 0;
    }
    if (b < BoardTable::kSlots) ++b;  // records from the 999th on all land in slot 999
  }
  t->BoardCount = b - 1;  // at most 998
  int r = 0;
  t->AreaNumberOf.fill(0);
  t->BoardOfArea.fill(0);
  for (int i = 1; i <= t->BoardCount; ++i) {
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
