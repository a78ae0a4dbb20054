// Start-up: BRIVO.CTL, the door's options and the drop file; which console the door takes.
#include "door/session/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "door/session/test_fixtures.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "shared/control_record.h"
#include "shared/tag_records.h"

namespace brivo {
namespace {

// Each test starts with a usable BRIVO.CTL and a STATUS.DAT under TAG, but no drop file; a test
// that needs one calls WriteDrop.
class StartUp : public ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    dir_.WriteFile("brivo.ctl", ControlRecord::NewFile().bytes());
    StatusRecord st;
    st.SetMainDataDir("DATA\\");
    // Node 12 makes -DTAG lead to Dorinfo12.def, so a test that finds the drop file also shows
    // that the default node 1 was replaced.
    st.SetStatusNode(12);
    dir_.WriteFile("TAG/STATUS.DAT", st.bytes());
  }
  void WriteDrop(const std::string& port) {
    dir_.WriteFile("TAG/Dorinfo12.def",
                   "Drop BBS\r\nSAM\r\nSYSOP\r\n" + port +
                       "\r\n19200 BAUD\r\n0\r\njoHN\r\no'brien\r\nTOWN\r\n1\r\n"
                       "50\r\n33\r\n");
  }
};

TEST_F(StartUp, OptionsAndDropFileOfARemoteSession) {
  WriteDrop("COM1");
  // Switched off first, so that finding it on at the end proves the drop file set it.
  term_.set_ansi_on(false);
  // Lower-case letters must work, and both the plain word and the unknown -x must be ignored.
  ASSERT_TRUE(ReadConfiguration(session_, {"-b", "-t", "word", "-r2400", "-DTAG", "-x"}));
  EXPECT_FALSE(session_.node.LocalBell);
  EXPECT_TRUE(session_.node.ColourCodes);
  EXPECT_EQ(session_.node.ConnectSpeed, 2400u);
  // The limits for 2400 in a new control record; a local session gets 65535 for both instead.
  EXPECT_EQ(session_.caller.AreaLimit, 200);
  EXPECT_EQ(session_.caller.PacketLimit, 800);
  EXPECT_EQ(session_.node.NodeNumber, "12");
  EXPECT_EQ(session_.config.UserDir, "DATA\\");
  // The option said TAG; the backslash was added so that file names can be appended.
  EXPECT_EQ(session_.config.TagDir, "TAG\\");
  EXPECT_EQ(session_.config.BbsName, "Drop BBS");
  EXPECT_EQ(session_.config.DropSysopName, "Sam Sysop");
  // Only the first letter of each name is raised: joHN becomes John, and the b after the
  // apostrophe stays small.
  EXPECT_EQ(session_.caller.CallerName, "John O'brien");
  EXPECT_EQ(session_.node.PortNumber, 1);
  EXPECT_EQ(session_.node.PortSpeed, 19200u);
  EXPECT_EQ(session_.caller.MinutesLeftAtStart, 33);
  EXPECT_TRUE(term_.ansi_on());
  EXPECT_EQ(term_.MinutesLeft(), 33);
  EXPECT_FALSE(session_.node.LocalMode);
}

// No drop file is written here, so success itself shows that a local session does not look for
// one.
TEST_F(StartUp, LocalSessionReadsNoDropFileAndHasNoLimits) {
  ASSERT_TRUE(ReadConfiguration(session_, {"-DTAG", "-l3", "-R2400", "-w"}));
  EXPECT_TRUE(session_.node.LocalMode);
  EXPECT_TRUE(session_.node.UseWorkDrive);
  EXPECT_EQ(session_.node.local_argument, "3");
  // The -R2400 above is discarded for a local session.
  EXPECT_EQ(session_.node.ConnectSpeed, 0u);
  EXPECT_EQ(session_.caller.AreaLimit, 65535);
  EXPECT_EQ(session_.caller.PacketLimit, 65535);
  EXPECT_EQ(session_.caller.MinutesLeftAtStart, 45);
  EXPECT_EQ(session_.node.PortNumber, 0);
  EXPECT_TRUE(session_.config.DropSysopName.empty());
}

// The steps share one Session and one folder, so each builds on the files the step before left
// behind.
TEST_F(StartUp, WhatMakesTheConfigurationFail) {
  EXPECT_FALSE(ReadConfiguration(session_, {"-DTAG"})) << "no drop file";
  WriteDrop("XYZ1");
  EXPECT_FALSE(ReadConfiguration(session_, {"-DTAG"})) << "line 4 without COM";
  // Port 0 is a valid value, unlike a line without COM.
  WriteDrop("COM0");
  EXPECT_TRUE(ReadConfiguration(session_, {"-DTAG"}));
  EXPECT_EQ(session_.node.PortNumber, 0);
  // A packet name that cannot name the packet's files stops the door with the reason.
  for (const char* name : {"DEMO:C", "..\\X", "A/B", "TWO WORDS", "BBS.1", "CTRL\x01"}) {
    // A fresh record each time, so the packet name is the only thing that can be refused.
    ControlRecord bad = ControlRecord::NewFile();
    bad.SetPacketName(name);
    dir_.WriteFile("brivo.ctl", bad.bytes());
    // Cleared so that the message of the previous name cannot satisfy the search below.
    session_.stop_reason.clear();
    EXPECT_FALSE(ReadConfiguration(session_, {"-L1"})) << name;
    EXPECT_NE(session_.stop_reason.find("packet name in BRIVO.CTL is not a file name"),
              std::string::npos)
        << name;
    EXPECT_EQ(session_.stop_code, dos_error::kBadNumericFormat) << name;
  }
  // An empty name is accepted, as are a hyphen, an underscore and a letter byte above 127.
  for (const char* name : {"", "DEMOBBS", "My_BBS-2", "\321BBS"}) {
    ControlRecord good = ControlRecord::NewFile();
    good.SetPacketName(name);
    dir_.WriteFile("brivo.ctl", good.bytes());
    EXPECT_TRUE(ReadConfiguration(session_, {"-L1"})) << name;
  }
  env_.SetEnvVar("BRIVO_MAX_KEPT", "lots");
  EXPECT_FALSE(ReadConfiguration(session_, {"-L1"}));
  EXPECT_EQ(session_.stop_code, dos_error::kBadNumericFormat);
  // The reason must quote the variable with its value, so the sysop can see which setting to
  // change.
  EXPECT_NE(session_.stop_reason.find("BRIVO_MAX_KEPT=lots"), std::string::npos);
  env_.SetEnvVar("BRIVO_MAX_KEPT", std::nullopt);
  ASSERT_TRUE(env_.Delete(dir_.Path("brivo.ctl")).ok());
  EXPECT_FALSE(ReadConfiguration(session_, {"-L1"}));
  EXPECT_EQ(session_.stop_code, dos_error::kFileNotFound);
  EXPECT_NE(session_.stop_reason.find("cannot read BRIVO.CTL"), std::string::npos);
  // Too short for a control record: this must surface as a RunError, not as a false return.
  dir_.WriteFile("brivo.ctl", std::string(433, '\0'));
  try {
    ReadConfiguration(session_, {"-L1"});
    ADD_FAILURE() << "a short BRIVO.CTL is read";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kReadPastEof);
  }
}

TEST(ConsoleChoice, DecidedFromTheOptionsAndTheEnvironment) {
  MemEnv env;
  env.SetEnvVar("BRIVO_CONSOLE", "/dev/pts/9");
  ConsoleChoice remote = ChooseConsole({"-DC:\\TAG"}, env);
  EXPECT_TRUE(remote.attached);
  EXPECT_EQ(remote.tty_path, "/dev/pts/9");
  // The option wins although BRIVO_CONSOLE is still set, and the empty path stands for the door's
  // own terminal.
  ConsoleChoice local = ChooseConsole({"-DC:\\TAG", "-l1"}, env);
  EXPECT_TRUE(local.attached);
  EXPECT_EQ(local.tty_path, "");
  EXPECT_TRUE(ChooseConsole({"-M"}, env).attached);
  env.SetEnvVar("BRIVO_CONSOLE", std::nullopt);
  // With neither an option nor the variable, a remote session runs without a local screen.
  EXPECT_FALSE(ChooseConsole({"-DC:\\TAG"}, env).attached);
}

}  // namespace
}  // namespace brivo
