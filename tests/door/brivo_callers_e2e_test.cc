// Today's callers and a sysop without a local screen: the keys a modern terminal sends (DEL
// for Backspace, cursor and function key sequences) on a pseudo-terminal line, the screens
// in UTF-8, and the one line on standard error that says why the door stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shared/user_door_record.h"
#include "tests/door/installation.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

using door_test::DropFile;
using door_test::Installation;
using e2e::PtySession;

constexpr const char* kSelectPrompt = "\x1b[1;36melect ";

class BrivoCallers : public ::testing::Test {
 protected:
  BrivoCallers() : install_(dir_) {}

  std::unique_ptr<PtySession> StartRemote(std::vector<std::string> extra_env = {}) {
    PtySession::Options o;
    o.cwd = install_.DoorDir();
    o.env = install_.Env();
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    for (auto& e : extra_env) o.env.push_back(e);
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                          std::vector<std::string>{"-DC:\\TAG"}, o);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }
  UserDoorRecord Record() { return *UserDoorRecord::Decode(dir_.ReadFile("c/DATA/oflmsg.usr")); }

  TempDir dir_;
  Installation install_;
};

TEST_F(BrivoCallers, DelErasesAndCursorKeysNeverReachTheAnswer) {
  auto s = StartRemote();
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  // A typing error corrected with DEL, arrow keys in the CSI and SS3 forms, Delete, F1 (both
  // forms), Home and End between the numbers.
  s->Write(
      "4\x7f"
      "3\x1b[A\x1bOD,\x1b[3~\x1bOP\x1b[11~5\x1b[H\x1b[F\r");
  auto page = s->ReadUntil(kSelectPrompt);
  ASSERT_TRUE(page) << s->transcript();
  EXPECT_NE(page.bytes.find("4\b \b3,5"), std::string::npos) << page.bytes;
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Archive selection")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  // The menu answer: a wrong key taken back with DEL, a cursor key, then A.
  s->Write("x\x7f\x1b[BA\r");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Q\r");
  ASSERT_TRUE(s->ReadUntil("Protocol selection")) << s->transcript();
  s->Write("z\rQ\r");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write(
      "\x1b[D\x1bOC"
      "q\r");
  ASSERT_TRUE(s->ReadUntil("Returning to the BBS")) << s->transcript();
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  EXPECT_EQ(s->transcript().find('\x07'), std::string::npos) << "a bell: " << s->transcript();
  EXPECT_EQ(s->transcript().find("[A"), std::string::npos) << s->transcript();
  UserDoorRecord r = Record();
  for (int b = 1; b <= 9; ++b) EXPECT_EQ(r.IsAreaChosen(b), b == 3 || b == 5) << "board " << b;
  EXPECT_EQ(r.ArchiverKey(), 'A');
  EXPECT_EQ(r.ProtocolKey(), 'Z');
}

// Whether `s` is well-formed UTF-8.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80             ? 0
            : (c & 0xE0) == 0xC0 ? 1
            : (c & 0xF0) == 0xE0 ? 2
            : (c & 0xF8) == 0xF0 ? 3
                                 : -1;
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

TEST_F(BrivoCallers, Utf8CallerSeesTheMainMenuFrameAsUtf8) {
  UserDoorRecord r = UserDoorRecord::ForNewUser(12);
  r.SetAreaChosen(1, true);
  r.SetArchiverKey('Z');
  r.SetProtocolKey('Z');
  r.SetLastLogon(0xFFFF0000u);
  dir_.WriteFile("c/DATA/oflmsg.usr", r.bytes());
  auto s = StartRemote({"BRIVO_CHARSET=utf8"});
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string line;
  for (int i = 0; i < 39; ++i) line += "\u2500";
  // The frame above and below "Main Menu", in its colour and place.
  EXPECT_NE(s->transcript().find("\x1b[5;18H\x1b[1;34m" + line + "\r\n"), std::string::npos)
      << s->transcript();
  EXPECT_NE(s->transcript().find("\x1b[7;18H\x1b[1;34m" + line + "\r\n"), std::string::npos)
      << s->transcript();
  EXPECT_TRUE(IsUtf8(s->transcript())) << s->transcript();
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
}

// Without a local screen, every stop short of a session leaves one line on standard error
// that names the file or drive; the exit codes stay.
TEST(BrivoStops, WithoutAConsoleTheReasonGoesToStandardErrorInOneLine) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> damage;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> said;
    std::vector<std::string> args = {"-DC:\\TAG"};
  };
  const std::vector<Case> cases = {
      {"no BRIVO.CTL",
       [](TempDir& d) { std::remove(d.Path("door/BRIVO.CTL").c_str()); },
       {},
       0,
       {"brivo: cannot read BRIVO.CTL in ", "/door (File not found)", "brivoset"}},
      {"unmapped drive",
       [](TempDir&) {},
       {"BRIVO_DRIVE_C"},
       3,
       {"brivo: drive C: is not mapped", "C:\\TAG\\STATUS.DAT", "set BRIVO_DRIVE_C"}},
      {"missing drop file",
       [](TempDir& d) { std::remove(d.Path("c/TAG/Dorinfo1.def").c_str()); },
       {},
       0,
       {"brivo: cannot read the drop file C:\\TAG\\Dorinfo1.def (File not found)", "-D"}},
      {"drop file without COM",
       [](TempDir& d) { d.WriteFile("c/TAG/Dorinfo1.def", "BBS\r\nA\r\nB\r\nLPT1\r\n"); },
       {},
       0,
       {"brivo: the drop file C:\\TAG\\Dorinfo1.def is not in the expected layout"}},
      {"run-time error",
       [](TempDir& d) { std::remove(d.Path("c/DATA/USER.LST").c_str()); },
       {},
       2,
       {"brivo: run-time error 2 (File not found) on C:\\DATA\\USER.LST", "BRIVOERR.LOG"},
       // A local session: no caller's line to lose before the user list is read; its console
       // cannot be opened without a terminal.
       {"-L1", "-DC:\\TAG"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Installation install(dir);
    c.damage(dir);
    e2e::RunOptions o;
    o.args = c.args;
    o.cwd = install.DoorDir();
    o.env = install.Env();
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    for (const auto& e : c.env) o.env.push_back(e);
    e2e::RunResult r = e2e::RunProgram(e2e::ProgramPath("brivo"), o);
    EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
    ASSERT_FALSE(r.err.empty()) << c.name;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": not one line: " << r.err;
    for (const std::string& part : c.said)
      EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find("Invalid control file"), std::string::npos) << c.name;
  }
}

TEST(BrivoStops, TheSessionLogNamesTheFileOfARunTimeError) {
  TempDir dir;
  Installation install(dir);
  std::remove(dir.Path("c/DATA/USER.LST").c_str());
  e2e::RunOptions o;
  o.args = {"-L1", "-DC:\\TAG"};
  o.cwd = install.DoorDir();
  o.env = install.Env();
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  e2e::RunResult r = e2e::RunProgram(e2e::ProgramPath("brivo"), o);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  std::string log = dir.ReadFile("door/brivo.log");
  EXPECT_NE(log.find("Run-time error 2 (File not found) on C:\\DATA\\USER.LST\r\n"),
            std::string::npos)
      << log;
  // The error report itself keeps its lines.
  std::string err = dir.ReadFile("door/BRIVOERR.LOG");
  EXPECT_NE(
      err.find("\r\nRun-time error occurred\r\nExitcode = 2\r\nDOS ERROR      :File not found\r\n"
               "Address of error:\r\n"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("USER.LST"), std::string::npos) << err;
}

TEST(BrivoStops, NormalEndAndCallerEndsSayNothingOnStandardError) {
  TempDir dir;
  Installation install(dir);
  e2e::RunOptions o;
  o.args = {"-DC:\\TAG"};
  o.cwd = install.DoorDir();
  o.env = install.Env();
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  o.stdin_data = "";  // the caller is gone at once: carrier lost
  e2e::RunResult r = e2e::RunProgram(e2e::ProgramPath("brivo"), o);
  EXPECT_EQ(r.exit_code, 42) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace brivo
