// OFLMSG.USR shared by several nodes: new callers logging on at the same moment on different
// nodes each keep a record of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace brivo
