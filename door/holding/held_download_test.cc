// The held packets' download with a recording doit.sh standing in for the protocol: the
// transfer-time estimate, the words the protocol gets, and a failed transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/holding/holding.h"
#include "door/packet/runner_fixture.h"

namespace brivo {
namespace {

class HeldDownload : public PacketDoor {
 protected:
  void SetUp() override {
    PacketDoor::SetUp();
    OpenPort();
    session_.node.PortNumber = 1;
    session_.caller.UserNumber = 12;
    session_.caller.SecurityLevel = 20;
    session_.config.control.SetSysopSecurity(255);
    session_.commands.DownloadCommand = "sz port %1";
  }
  // The transfers to come end with these exit codes, in turn; each run appends its
  // arguments to runs.txt.
  void TransfersEndWith(const std::string& codes) {
    dir_.WriteFile("codes.txt", codes);
    dir_.WriteFile("doit.sh",
                   "echo \"$@\" >> runs.txt\n"
                   "code=$(head -c1 codes.txt); tail -c +2 codes.txt > c && mv c codes.txt\n"
                   "exit $code\n");
  }
  std::string Runs() { return dir_.Exists("runs.txt") ? dir_.ReadFile("runs.txt") : ""; }
  size_t RunCount() {
    std::string r = Runs();
    return static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
  }
};

TEST_F(HeldDownload, TheEstimateDecidesWhetherAPacketIsSent) {
  // 300,000 bytes at 2400 bits per second take 300,000 div 300 div 60 = 16 minutes: with
  // 16 minutes left the packet is not sent, with 17 it is. Without a connect speed the
  // drop file's port speed counts; with neither there is no estimate.
  struct Case {
    uint32_t connect, port;
    int minutes_left;
    bool sent;
  } cases[] = {{2400, 0, 16, false}, {2400, 0, 17, true},   {0, 2400, 16, false},
               {0, 2400, 17, true},  {5, 2400, 16, false},  {0, 0, 1, true},
               {0, 7, 1, true},      {9600, 2400, 5, true}};
  for (const Case& c : cases) {
    TransfersEndWith("0");
    dir_.WriteFile("runs.txt", "");
    dir_.WriteFile("packet/00120307.qwk", std::string(300000, 'q'));
    session_.node.ConnectSpeed = c.connect;
    session_.node.PortSpeed = c.port;
    term_.SetDeadline(c.minutes_left);
    line_->TakeWritten();
    DownloadHeldPackets(session_);
    std::string out = line_->TakeWritten();
    SCOPED_TRACE(testing::Message() << c.connect << " " << c.port << " " << c.minutes_left);
    EXPECT_EQ(dir_.Exists("packet/00120307.qwk"), !c.sent);
    EXPECT_EQ(Runs(), c.sent ? std::string("sz port 1 packet/00120307.qwk\n") : "");
    EXPECT_EQ(out.find("Not enough time to download this packet") != std::string::npos, !c.sent);
  }
}

// A failed transfer ends the command: no other packet is tried, every packet stays as it
// was, and the caller and the log are told once.
TEST_F(HeldDownload, AFailedTransferEndsTheCommand) {
  TransfersEndWith("100");
  dir_.WriteFile("packet/00120306.qwk", "PK one");
  dir_.WriteFile("packet/00120307.qwk", "PK two");
  line_->TakeWritten();
  EXPECT_TRUE(DownloadHeldPackets(session_));
  EXPECT_EQ(RunCount(), 1u) << Runs();
  EXPECT_EQ(dir_.List("packet"), (std::vector<std::string>{"00120306.qwk", "00120307.qwk"}));
  EXPECT_EQ(dir_.ReadFile("packet/00120306.qwk"), "PK one");
  EXPECT_EQ(dir_.ReadFile("packet/00120307.qwk"), "PK two");
  const std::string seen = line_->TakeWritten();
  EXPECT_EQ(seen.find(" during the transfer"), seen.rfind(" during the transfer")) << seen;
  EXPECT_NE(seen.find(" during the transfer"), std::string::npos) << seen;
  const std::string log = Log();
  const size_t exit = log.find(" # Exit DSZ with an exitcode of : 1\r\n");
  EXPECT_NE(exit, std::string::npos) << log;
  EXPECT_EQ(log.find(" # Exit DSZ", exit + 1), std::string::npos) << log;
  // Next time both go through and are deleted, and the answer says none is left.
  EXPECT_FALSE(DownloadHeldPackets(session_));
  EXPECT_EQ(RunCount(), 3u) << Runs();
  EXPECT_FALSE(dir_.Exists("packet/00120306.qwk"));
  EXPECT_FALSE(dir_.Exists("packet/00120307.qwk"));
}

}  // namespace
}  // namespace brivo
