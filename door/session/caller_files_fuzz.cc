// MBOARDS.DAT and OFLMSG.USR as TAG, another node or a broken disk may leave them, loaded
// for a caller the way a session does:
//  - the board table numbers exactly the boards among the first 998 that the caller may
//    read and whose read level is above 0, in file order, and its two maps agree;
//  - the caller's OFLMSG.USR record is the first that holds his number; writing it back
//    changes that record only, a new caller's record goes at the end, and a file the door
//    refuses (wrong format, too long) is left as it is.
//
// Input: MBOARDS.DAT, OFLMSG.USR, then the caller: two bytes of user number, his security
// level and four bytes of flags; separated by the separator line.
//
// The files live in a fresh in-memory Env per input, so that an execution makes no system
// call for them.
#include <cstdint>
#include <memory>
#include <string>

#include "door/session/board_table.h"
#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "door/session/user_record.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"

namespace brivo {
namespace {

constexpr const char* kDir = "C:\\BBS\\";

void Put(MemEnv& env, const std::string& name, const std::string& bytes) {
  fuzz::WriteOrFail(env, kDir + name, bytes);
}
std::string Contents(MemEnv& env, const std::string& name) {
  return fuzz::ReadOrFail(env, kDir + name);
}

void CheckBoards(MemEnv& env, const std::string& bytes, const UserListRecord& user) {
  Put(env, "mboards.DAT", bytes);
  BoardTable t(env);
  LoadBoardTable(kDir, user, &t);
  const uint64_t records = bytes.size() / BoardRecord::kSize;
  FUZZ_CHECK(t.boards_file_records == records);
  FUZZ_CHECK(static_cast<uint64_t>(t.BoardCount) == std::min<uint64_t>(records, BoardTable::kSlots - 1));
  int area = 0;
  for (int b = 1; b <= t.BoardCount; ++b) {
    BoardRecord r = *BoardRecord::Decode(
        std::string_view(bytes).substr(static_cast<size_t>(b - 1) * BoardRecord::kSize, BoardRecord::kSize));
    const bool listed = MayReadBoard(r, user) && r.ReadLevel() > 0;
    FUZZ_CHECK(t.Listed(b) == listed, "board " + std::to_string(b));
    FUZZ_CHECK(t.Accessible[static_cast<size_t>(b)] == MayReadBoard(r, user));
    if (listed) {
      ++area;
      FUZZ_CHECK(t.AreaNumberOf[static_cast<size_t>(b)] == area);
      FUZZ_CHECK(t.BoardOfArea[static_cast<size_t>(area)] == b);
    }
  }
  FUZZ_CHECK(t.AreaCount() == area);
  (void)t.file.Close();
  FUZZ_CHECK(Contents(env, "mboards.DAT") == bytes);
}

void CheckUserFile(MemEnv& env, const std::string& bytes, uint16_t number) {
  Put(env, "oflmsg.usr", bytes);
  ManualClock clock(DateTime{1996, 5, 17, 10, 30, 0});
  RecordingScreen screen;
  SerialPort port(env, screen, [&clock](int) { return std::make_unique<FakeLine>(clock); });
  Terminal term(clock, port, screen);
  Session s(env, term);
  s.config.UserDir = kDir;
  s.caller.UserNumber = number;
  constexpr size_t kSize = UserDoorRecord::kSize;
  const size_t whole = bytes.size() / kSize;
  size_t first = whole;
  for (size_t i = 0; i < whole && first == whole; ++i)
    if (GetU16(std::string_view(bytes).substr(i * kSize, 2), 0) == number) first = i;
  bool found = false;
  try {
    found = OpenUserRecord(s);
  } catch (const SessionEnd& e) {
    FUZZ_CHECK(e.code() == kExitBadUserFile);
    FUZZ_CHECK(first == whole && (bytes.size() % kSize != 0 || whole > kMaxUserRecords));
    FUZZ_CHECK(Contents(env, "oflmsg.usr") == bytes, "a refused file changed");
    return;
  }
  FUZZ_CHECK(whole <= kMaxUserRecords);
  FUZZ_CHECK(found == (first < whole));
  std::string expect = bytes;
  size_t at = first;
  if (found) {
    FUZZ_CHECK(s.record.bytes() == bytes.substr(first * kSize, kSize));
    for (int b = 1; b <= BoardTable::kSlots; ++b) FUZZ_CHECK(s.boards.Selected[static_cast<size_t>(b)] == s.record.IsAreaChosen(b));
  } else {
    FUZZ_CHECK(bytes.size() % kSize == 0);
    AppendUserRecord(s);
    at = whole;
    expect += UserDoorRecord::ForNewUser(number).bytes();
    FUZZ_CHECK(Contents(env, "oflmsg.usr") == expect, "append");
  }
  s.record.ToggleArea(1 + number % 999);
  s.record.SetArchiverKey('Q');
  SaveUserRecord(s);
  (void)s.user_file.Close();
  UserDoorRecord written = s.record;
  written.SetUserNumber(number);
  written.SetReserved(0);
  expect.replace(at * kSize, kSize, written.bytes());
  FUZZ_CHECK(Contents(env, "oflmsg.usr") == expect, "write back");
}

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  MemEnv env;
  std::vector<std::string> parts = fuzz::SplitParts(data, size, 3);
  std::string caller = parts[2];
  caller.resize(7, '\0');
  const uint16_t number = GetU16(caller, 0);
  UserListRecord user;
  user.SetUserSecurity(static_cast<uint8_t>(caller[2]));
  for (char f = '@'; f <= '_'; ++f)
    if ((static_cast<uint8_t>(caller[3 + (f - '@') / 8]) >> ((f - '@') % 8)) & 1) user.SetFlag(f, true);
  CheckBoards(env, parts[0], user);
  CheckUserFile(env, parts[1], number);
  return 0;
}
