#include "door/session/user_record.h"

#include <algorithm>
#include <string>

#include "door/session/serial.h"

namespace brivo {
namespace {

// Records read per block while looking for the caller.
constexpr uint64_t kRecordsPerRead = 256;

[[noreturn]] void StopOnUserFile(Session& s, const std::string& why) {
  LocalScreen& scr = s.term.screen();
  scr.Write("\r\n");
  scr.Write(why);
  // The reason goes to the session log too, one line for each line shown.
  for (size_t at = 0; at < why.size();) {
    size_t end = why.find("\r\n", at);
    if (end == std::string::npos) end = why.size();
    if (end > at) s.LogLine(std::string_view(why).substr(at, end - at));
    at = end + 2;
  }
  throw SessionEnd(kExitBadUserFile);
}

// Holds the advisory lock of the whole OFLMSG.USR while a write is made.
class UserFileLock {
 public:
  explicit UserFileLock(Session& s) : file_(s.user_file.typed_file().file()) {
    if (file_ == nullptr) Check(Status::Error(dos_error::kFileNotOpen, "oflmsg.usr"));
    Check(file_->Lock(kUserFileLockWait));
  }
  ~UserFileLock() { (void)file_->Unlock(); }
  UserFileLock(const UserFileLock&) = delete;
  UserFileLock& operator=(const UserFileLock&) = delete;

 private:
  File* file_;
};

}  // namespace

bool OpenUserRecord(Session& s) {
  std::string name = s.config.UserDir + std::string(kUserDoorFileName);
  if (s.user_file.is_open()) (void)s.user_file.Close();
  Status st = s.user_file.Open(name, OpenMode::kReadWrite);
  if (st.code() == dos_error::kFileNotFound) {
    for (const char* left : {"oflmsg.old", "oflmsg.new"}) {
      if (s.env.FileExists(s.config.UserDir + left)) {
        StopOnUserFile(s, "OFLMSG.USR is missing and " + std::string(left) + " is in your " +
                              s.config.UserDir + " directory:\r\nrun usrlift " + s.config.UserDir +
                              " again to finish the conversion, or remove " + left +
                              " to start an empty OFLMSG.USR\r\n");
      }
    }
    // Created only when it is still missing; another node may have created it meanwhile.
    {
      Result<std::unique_ptr<File>> made = s.env.CreateNew(name);
      if (!made.ok() && made.status().code() != dos_error::kAccessDenied) Check(made.status());
    }
    st = s.user_file.Open(name, OpenMode::kReadWrite);
  }
  Check(st);
  const uint64_t bytes = Check(s.user_file.typed_file().file()->Size());
  const uint64_t records = bytes / UserDoorRecord::kSize;
  if (records > kMaxUserRecords) {
    StopOnUserFile(s, "OFLMSG.USR holds " + std::to_string(records) + " records, more than the " +
                          std::to_string(kMaxUserRecords) + " user numbers there are\r\n" +
                          "Check the file OFLMSG.USR in your " + s.config.UserDir + " directory\r\n");
  }
  // Read in blocks of records; the caller's record is the first that holds his number.
  File& f = *s.user_file.typed_file().file();
  Check(f.Seek(0));
  std::string block;
  for (uint64_t first = 0; first < records; first += kRecordsPerRead) {
    const uint64_t n = std::min(kRecordsPerRead, records - first);
    Check(f.Read(n * UserDoorRecord::kSize, &block));
    const uint64_t got = block.size() / UserDoorRecord::kSize;  // the file may have shrunk
    for (uint64_t i = 0; i < got; ++i) {
      std::string_view raw(block.data() + i * UserDoorRecord::kSize, UserDoorRecord::kSize);
      if (GetU16(raw, UserDoorRecord::Layout::kUserNumber) != s.caller.UserNumber) continue;
      UserDoorRecord r = Check(UserDoorRecord::Decode(raw));
      s.record = r;
      for (int b = 1; b <= BoardTable::kSlots; ++b)
        if (r.IsAreaChosen(b)) s.boards.Selected[b] = true;
      Check(s.user_file.Seek(first + i + 1));
      return true;
    }
    if (got < n) break;
  }
  Check(s.user_file.Seek(records));
  // At the end without a match: a partial record left over means an older layout or a
  // damaged file. It is looked at again under the lock, since another node may have been
  // half-way through writing a record when the size was taken.
  if (bytes % UserDoorRecord::kSize != 0) {
    uint64_t now = 0;
    {
      UserFileLock lock(s);
      now = Check(f.Size());
    }
    if (now % UserDoorRecord::kSize == 0) return false;
    StopOnUserFile(s, "Wrong file format of: OFLMSG.USR\r\nDelete the file OFLMSG.USR in your " +
                          s.config.UserDir + " directory\r\n");
  }
  return false;
}

void SaveUserRecord(Session& s) {
  s.record.SetUserNumber(s.caller.UserNumber);
  s.record.SetReserved(0);  // written as 0 whatever was read
  UserFileLock lock(s);
  uint64_t pos = s.user_file.Position();
  Check(s.user_file.Seek(pos > 0 ? pos - 1 : 0));
  Check(s.user_file.Write(s.record));
}

void AppendUserRecord(Session& s) {
  s.record = UserDoorRecord::ForNewUser(s.caller.UserNumber);
  // The end is found under the lock: a record another node appended since this session
  // opened the file keeps its slot.
  UserFileLock lock(s);
  Check(s.user_file.Seek(Check(s.user_file.SizeInRecords())));
  Check(s.user_file.Write(s.record));
}

}  // namespace brivo
