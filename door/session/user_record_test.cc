// The caller's OFLMSG.USR record: found wherever it lies, saved, appended for a new caller,
// and the files the door refuses. OFLMSG.USR shared by several nodes: new callers logging on
// at the same moment on different nodes each keep a record of their own.
#include "door/session/user_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "door/session/test_fixtures.h"
#include "platform/fault_env.h"
#include "shared/user_door_record.h"

namespace brivo {
namespace {

// Each node is a separate process running the session helper, so the file lock is contended
// between processes as it is between real nodes. The file is then checked byte by byte from
// outside.
TEST(UserFileNodes, NewCallersOnFourNodesAtOnceEachKeepTheirRecord) {
  const char* bin = std::getenv("BRIVO_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "BRIVO_BIN_DIR is not set";
  constexpr int kNodes = 4;
  constexpr int kCallers = 150;  // per node
  TempDir tmp;
  // An existing caller at the start must keep his record and his place.
  UserDoorRecord old = UserDoorRecord::ForNewUser(60000);
  // A key that differs from a fresh record makes it visible if the old caller's record is
  // replaced.
  old.SetProtocolKey('Z');
  tmp.WriteFile("user/oflmsg.usr", old.bytes());

  // One slot per node, sized beforehand: each thread assigns its own element, so the vector needs
  // no lock.
  std::vector<Result<ProcessResult>> results(kNodes, Status::Error(dos_error::kNone));
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&, n] {
      ProcessSpec child;
      // The ranges don't overlap: node 0 logs on users 1 to 150, node 3 users 451 to 600, all
      // clear of 60000.
      child.argv = {std::string(bin) + "/session_user_file_helper", tmp.Path("user"),
                    std::to_string(1 + n * kCallers), std::to_string(kCallers)};
      child.capture_output = true;
      results[static_cast<size_t>(n)] = Env::Default().Run(child);
    });
  }
  for (std::thread& t : nodes) t.join();
  for (int n = 0; n < kNodes; ++n) {
    ASSERT_TRUE(results[static_cast<size_t>(n)].ok()) << results[static_cast<size_t>(n)].status().ToString();
    EXPECT_EQ(results[static_cast<size_t>(n)]->exit_code, 0)
        << "node " << n + 1 << ": " << results[static_cast<size_t>(n)]->output;
  }

  const std::string bytes = tmp.ReadFile("user/oflmsg.usr");
  ASSERT_EQ(bytes.size() % UserDoorRecord::kSize, 0u);
  ASSERT_GE(bytes.size(), UserDoorRecord::kSize);
  EXPECT_EQ(bytes.substr(0, UserDoorRecord::kSize), old.bytes());
  std::map<uint16_t, int> seen;
  for (size_t off = UserDoorRecord::kSize; off < bytes.size(); off += UserDoorRecord::kSize) {
    UserDoorRecord r = *UserDoorRecord::Decode(std::string_view(bytes).substr(off, UserDoorRecord::kSize));
    ++seen[r.UserNumber()];
    // The key is set only by the write-back after the append, so another value means that write
    // went to a different slot.
    EXPECT_EQ(r.ArchiverKey(), 'A') << "user " << r.UserNumber() << " written back whole";
  }
  int lost = 0, doubled = 0;
  for (int u = 1; u <= kNodes * kCallers; ++u) {
    const int c = seen.count(static_cast<uint16_t>(u)) ? seen[static_cast<uint16_t>(u)] : 0;
    lost += c == 0;
    doubled += c > 1;
  }
  EXPECT_EQ(lost, 0) << "callers whose record another node overwrote";
  EXPECT_EQ(doubled, 0);
  // 1 + 4 * 150 = 601 records. This also catches stray records with numbers outside 1 to 600,
  // which the loop above never looks up.
  EXPECT_EQ(bytes.size(), (1 + kNodes * kCallers) * UserDoorRecord::kSize);
}

// The caller's record on a scripted line (the messages of a refused file go to the local
// screen), OFLMSG.USR in the test's directory.
class UserRecord : public ScriptedSession {};

TEST_F(UserRecord, UserRecordFoundSavedAndAppended) {
  UserDoorRecord other = UserDoorRecord::ForNewUser(7);
  UserDoorRecord mine = UserDoorRecord::ForNewUser(12);
  mine.SetAreaChosen(3, true);
  mine.SetAreaChosen(999, true);
  mine.SetReserved(7);  // another tool's byte: written back as 0
  dir_.WriteFile("oflmsg.usr", other.bytes() + mine.bytes());
  session_.caller.UserNumber = 12;
  EXPECT_TRUE(OpenUserRecord(session_));
  EXPECT_TRUE(session_.boards.Selected[3]);
  EXPECT_TRUE(session_.boards.Selected[999]);
  session_.record.SetArchiverKey('A');
  SaveUserRecord(session_);
  (void)session_.user_file.Close();
  std::string bytes = dir_.ReadFile("oflmsg.usr");
  ASSERT_EQ(bytes.size(), 2 * UserDoorRecord::kSize);
  EXPECT_EQ(bytes.substr(0, UserDoorRecord::kSize), other.bytes());
  EXPECT_EQ(static_cast<char>(bytes[UserDoorRecord::kSize + 127]), 'A');
  EXPECT_EQ(bytes[UserDoorRecord::kSize + 133], '\0');
  EXPECT_EQ(bytes[UserDoorRecord::kSize + 126], '\x80') << "board 999 kept";

  session_.caller.UserNumber = 40;
  EXPECT_FALSE(OpenUserRecord(session_));
  AppendUserRecord(session_);
  (void)session_.user_file.Close();
  bytes = dir_.ReadFile("oflmsg.usr");
  ASSERT_EQ(bytes.size(), 3 * UserDoorRecord::kSize);
  EXPECT_EQ(bytes.substr(2 * UserDoorRecord::kSize), UserDoorRecord::ForNewUser(40).bytes());
}

TEST_F(UserRecord, PartialRecordAtTheEndIsTheWrongFormat) {
  dir_.WriteFile("oflmsg.usr", std::string(3 * 40, '\0'));
  session_.caller.UserNumber = 12;
  session_.config.UserDir = "";
  try {
    OpenUserRecord(session_);
    FAIL() << "no end";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitBadUserFile);
  }
  EXPECT_NE(screen_.log().find(
                "\r\nWrong file format of: OFLMSG.USR\r\nDelete the file OFLMSG.USR in your  "
                "directory\r\n"),
            std::string::npos)
      << screen_.log();
}

TEST_F(UserRecord, MissingUserFileIsCreatedEmpty) {
  session_.caller.UserNumber = 12;
  EXPECT_FALSE(OpenUserRecord(session_));
  EXPECT_TRUE(dir_.Exists("oflmsg.usr"));
}

// A conversion by usrlift stopped between its renames leaves no OFLMSG.USR: the door must
// not start an empty one (every caller would count as new).
TEST_F(UserRecord, MissingUserFileBesideAnUnfinishedConversionEndsTheSession) {
  session_.caller.UserNumber = 12;
  for (const char* left : {"oflmsg.old", "oflmsg.new"}) {
    SCOPED_TRACE(left);
    MemDir user(files_.below, std::string("C:\\USERS\\") + left);
    user.WriteFile(left, std::string(40, '\0'));
    session_.config.UserDir = user.path() + "\\";
    screen_.TakeLog();
    try {
      OpenUserRecord(session_);
      FAIL() << "no end";
    } catch (const SessionEnd& e) {
      EXPECT_EQ(e.code(), kExitBadUserFile);
    }
    EXPECT_FALSE(user.Exists("oflmsg.usr"));
    EXPECT_NE(screen_.log().find(std::string("OFLMSG.USR is missing and ") + left),
              std::string::npos)
        << screen_.log();
    EXPECT_NE(screen_.log().find("run usrlift"), std::string::npos) << screen_.log();
  }
}

// The caller's record is found wherever it lies, also past the first block read.
TEST_F(UserRecord, UserRecordFoundAtEveryPlaceOfALongFile) {
  std::string bytes;
  for (int u = 1; u <= 600; ++u) bytes += UserDoorRecord::ForNewUser(static_cast<uint16_t>(u)).bytes();
  dir_.WriteFile("oflmsg.usr", bytes);
  session_.config.UserDir = "";
  for (int u : {1, 255, 256, 257, 512, 600}) {
    session_.caller.UserNumber = static_cast<uint16_t>(u);
    EXPECT_TRUE(OpenUserRecord(session_)) << u;
    EXPECT_EQ(session_.user_file.Position(), static_cast<uint64_t>(u)) << u;
  }
  session_.caller.UserNumber = 601;
  EXPECT_FALSE(OpenUserRecord(session_));
  EXPECT_EQ(session_.user_file.Position(), 600u);
  (void)session_.user_file.Close();
}

// UserNumber has 16 bits: a file of more records than that is not read through.
TEST_F(UserRecord, UserFileOfMoreRecordsThanUserNumbersEndsTheSession) {
  dir_.WriteFile("oflmsg.usr", std::string((kMaxUserRecords + 1) * UserDoorRecord::kSize, '\0'));
  session_.config.UserDir = "";
  session_.caller.UserNumber = 12;
  try {
    OpenUserRecord(session_);
    FAIL() << "no end";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitBadUserFile);
  }
  EXPECT_NE(screen_.log().find("OFLMSG.USR holds 65537 records, more than the 65536 user numbers"),
            std::string::npos)
      << screen_.log();
}

}  // namespace
}  // namespace brivo
