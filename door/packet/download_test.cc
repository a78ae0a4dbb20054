// The download of a waiting packet and the sysop's local copy, with the recording doit.sh
// standing in for the protocol program.
#include <gtest/gtest.h>

#include <string>

#include "door/packet/download.h"
#include "door/packet/packet.h"
#include "door/packet/runner_fixture.h"

namespace brivo {
namespace {

// Gives each test a waiting packet named DEMO in the work folder, on top of what PacketDoor sets
// up. Tests that run a transfer must also call TransfersEndWith, which writes the script that
// plays the protocol program; the copy tests need only the packet file.
class Download : public PacketDoor {
 protected:
  void SetUp() override {
    PacketDoor::SetUp();
    session_.config.control.SetPacketName("DEMO");
    // Spelt in upper case here but created as work1 below, so the tests also depend on file lookup
    // ignoring case.
    session_.node.WorkDir = "WORK1\\";
    session_.commands.DownloadCommand = "sz port %1";
    dir_.WriteFile("work1/DEMO.qwk", "the packet");
    // Set by hand so that DownloadCommand goes straight past its scan.
    packet_.PacketReady = true;
  }
  void UseProtocol(char key) { session_.record.SetProtocolKey(key); }
  // The transfers to come end with these exit codes, in turn.
  void TransfersEndWith(const std::string& codes) {
    dir_.WriteFile("codes.txt", codes);
    // Each run appends its own name and arguments to args.txt, one per line, then takes the first
    // digit of codes.txt as its exit code and leaves the rest for the next run. With "10" the
    // first transfer exits with 1 and the second with 0.
    dir_.WriteFile("doit.sh",
                   "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> args.txt\n"
                   "code=$(head -c1 codes.txt); tail -c +2 codes.txt > c && mv c codes.txt\n"
                   "exit $code\n");
  }
  static size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  PacketState packet_;
};

TEST_F(Download, AutoStartProtocolRunsAtOnceAndFailsOnce) {
  OpenPort();
  UseProtocol('A');
  TransfersEndWith("1");
  DownloadPacket(session_, packet_);
  std::string out = line_->TakeWritten();
  EXPECT_EQ(Count(out, " Downloading packet"), 1u);
  EXPECT_EQ(Count(out, std::string(kPrepareDownload)), 0u);
  EXPECT_TRUE(packet_.PacketReady);
  // The script logs $0 first, hence doit.sh at the front. The port number has replaced %1, and the
  // packet arrives under its spelling on disk although the download asks for DEMO.QWK.
  EXPECT_EQ(Args(), (Words{"doit.sh", "sz", "port", "1", "work1/DEMO.qwk"}));
}

TEST_F(Download, FailedTransferBringsThePromptBackAndAnyOtherKeyGivesUp) {
  OpenPort();
  UseProtocol('Z');
  TransfersEndWith("1");
  // The g starts the transfer that fails, and the X answers the prompt that comes back: two
  // prompts, but one start.
  line_->Type("gX");
  DownloadPacket(session_, packet_);
  std::string out = line_->TakeWritten();
  EXPECT_EQ(Count(out, std::string(kStartTransfer)), 2u);
  EXPECT_EQ(Count(out, std::string(kStartingDownload)), 1u);
  EXPECT_EQ(Count(out, " during the transfer"), 1u);
  EXPECT_NE(out.find("G\b"), std::string::npos) << "the key is echoed upper-cased";
  EXPECT_TRUE(packet_.PacketReady);
}

TEST_F(Download, SecondTryThatSucceedsClearsTheWaitingPacket) {
  OpenPort();
  UseProtocol('Z');
  // Two exit codes, not ten: a failure, then a success.
  TransfersEndWith("10");
  line_->Type("GG");
  DownloadPacket(session_, packet_);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_EQ(Count(line_->TakeWritten(), std::string(kStartingDownload)), 2u);
  EXPECT_EQ(Log(),
            " # Exit DSZ with an exitcode of : 1\r\n"
            " # Exit DSZ with an exitcode of : 0\r\n");
}

TEST_F(Download, LocalCopyGoesToTheTypedFolderOrReportsTheError) {
  // Writing a file into qwk is what makes the folder exist; NOWHERE is never created, so its copy
  // fails.
  dir_.WriteFile("qwk/keep", "");
  struct Case {
    std::string typed;  // after the pre-filled path
    bool copied;
  };
  const Case cases[] = {
      {"QWK\r", true},       // no closing separator: one is added
      {"QWK\\\r", true},     // given
      {"NOWHERE\r", false},  // a folder that does not exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A copy left by the previous case would make the Exists check below pass or fail for the
    // wrong reason.
    std::remove(dir_.Path("qwk/DEMO.qwk").c_str());
    // With nothing offered, the typed text is the whole path.
    session_.config.control.SetLocalPath("");
    for (char k : c.typed) screen_.PressKeys({static_cast<unsigned char>(k)});
    // Empties the log, so that the checks below see only this case's output.
    screen_.TakeLog();
    EXPECT_EQ(CopyPacketLocally(session_), c.copied);
    EXPECT_EQ(dir_.Exists("qwk/DEMO.qwk"), c.copied);
    const std::string shown = screen_.log();
    EXPECT_EQ(shown.rfind("Enter Pathname ", 0), 0u) << shown;
    EXPECT_EQ(shown.find("File copied") != std::string::npos, c.copied) << shown;
    EXPECT_EQ(shown.find(" Copying file") != std::string::npos, !c.copied) << shown;
  }
}

TEST_F(Download, LocalCopyOffersTheConfiguredPath) {
  dir_.WriteFile("qwk/keep", "");
  session_.config.control.SetLocalPath("QW");
  // The K lands behind the offered "QW", so the copy reaches the qwk folder only if typing extends
  // the path instead of replacing it.
  screen_.PressKeys({'K', '\r'});
  EXPECT_TRUE(CopyPacketLocally(session_));
  EXPECT_EQ(dir_.ReadFile("qwk/DEMO.qwk"), "the packet");
}

TEST_F(Download, WaitingPacketGoesToTheSysopAtTheConsoleOrToTheCaller) {
  session_.config.control.SetSysopSecurity(255);
  dir_.WriteFile("qwk/keep", "");
  session_.config.control.SetLocalPath("QWK");
  // Z is not the auto-start key, so the transfer prompt appears, and the X in the last two cases
  // leaves it before any transfer runs. That is why no exit codes are set up here.
  UseProtocol('Z');
  struct Case {
    int security;
    int port;
    std::string keys;  // at the console
    bool asked, copied, offered;
  };
  const Case cases[] = {
      {255, 0, "y\r\r", true, true, false},  // Y, then Enter at the offered path
      {255, 0, "YE\r", true, false, false},  // only "Y" exactly copies
      {255, 0, "n\r", true, false, false},
      {100, 0, "X", false, false, true},  // not the sysop: the transfer prompt
      {255, 1, "X", false, false, true},  // the sysop on a line: the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::remove(dir_.Path("qwk/DEMO.qwk").c_str());
    // A successful copy in an earlier case cleared this; left false, the command would start a
    // scan.
    packet_.PacketReady = true;
    session_.caller.SecurityLevel = c.security;
    session_.node.PortNumber = c.port;
    for (char k : c.keys) screen_.PressKeys({static_cast<unsigned char>(k)});
    screen_.TakeLog();
    DownloadCommand(session_, packet_);
    const std::string shown = screen_.log();
    EXPECT_EQ(shown.find(kSavePacketQuestion) != std::string::npos, c.asked) << shown;
    EXPECT_EQ(dir_.Exists("qwk/DEMO.qwk"), c.copied);
    // Only the copy uses up the packet: declining, mistyping the answer or leaving the transfer
    // prompt keeps it ready.
    EXPECT_EQ(packet_.PacketReady, !c.copied);
    EXPECT_EQ(shown.find(kStartTransfer) != std::string::npos, c.offered) << shown;
  }
}

}  // namespace
}  // namespace brivo
