#include "door/session/user_record.h"

#include "door/session/serial.h"

namespace brivo {

void OpenUserRecord(Session& s) {
  SessionContext& c = s.ctx;
  std::string name = c.UserDir + std::string(kUserDoorFileName);
  if (s.user_file.is_open()) (void)s.user_file.Close();
  c.RecordFound = false;
  Status st = s.user_file.Open(name, OpenMode::kReadWrite);
  if (st.code() == dos_error::kFileNotFound) {
    Check(s.user_file.Create(name));
    return;
  }
  Check(st);
  uint64_t records = Check(s.user_file.SizeInRecords());
  for (uint64_t i = 0; i < records; ++i) {
    UserDoorRecord r = Check(s.user_file.Read());
    if (r.UserNumber() == c.UserNumber) {
      c.RecordFound = true;
      s.record = r;
      for (int b = 1; b <= BoardTable::kSlots; ++b)
        if (r.IsAreaChosen(b)) s.boards.Selected[b] = true;
      return;
    }
  }
  // At the end without a match: a partial record left over means an older layout or a
  // damaged file.
  uint64_t bytes = Check(s.user_file.typed_file().file()->Size());
  if (bytes % UserDoorRecord::kSize != 0) {
    LocalScreen& scr = s.term.screen();
    scr.Write("\r\n");
    scr.Write("Wrong file format of: OFLMSG.USR\r\n");
    scr.Write("Delete the file OFLMSG.USR in your " + c.UserDir + " directory\r\n");
    throw SessionEnd(kExitBadUserFile);
  }
}

void SaveUserRecord(Session& s) {
  s.record.SetUserNumber(s.ctx.UserNumber);
  s.record.SetReserved(0);  // written as 0 whatever was read
  uint64_t pos = s.user_file.Position();
  Check(s.user_file.Seek(pos > 0 ? pos - 1 : 0));
  Check(s.user_file.Write(s.record));
}

void AppendUserRecord(Session& s) {
  Check(s.user_file.Seek(Check(s.user_file.SizeInRecords())));
  s.record = UserDoorRecord::ForNewUser(s.ctx.UserNumber);
  Check(s.user_file.Write(s.record));
}

}  // namespace brivo
