// Checks of the end-to-end helpers themselves, where they could be wrong.
#include "tests/support/e2e.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace brivo::e2e {
namespace {

TEST(RunProgramTest, CapturesOutputErrorAndExitCode) {
  RunOptions o;
  // The shell's read takes the line without its newline, so "fed" follows "out" directly. This
  // covers output, error and input going through one poll loop.
  o.args = {"-c", "printf out; printf err >&2; read x; printf \"$x\"; exit 7"};
  o.stdin_data = "fed\n";
  RunResult r = RunProgram("/bin/sh", o);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "outfed");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProgramTest, KillsAProgramThatOverrunsItsTimeout) {
  RunOptions o;
  // With exec the shell becomes sleep itself, so the kill hits the sleeping process and leaves no
  // child of the shell behind.
  o.args = {"-c", "exec sleep 600"};
  o.timeout = std::chrono::milliseconds(100);
  RunResult r = RunProgram("/bin/sh", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);  // killed, not ended
}

TEST(RunProgramTest, EnvironmentAndDirectory) {
  ScratchDir dir;
  RunOptions o;
  o.args = {"-c", "printf '%s %s' \"$BRIVO_X\" \"$(pwd)\""};
  o.env = {"BRIVO_X=yes"};
  o.cwd = dir.path();
  RunResult r = RunProgram("/bin/sh", o);
  EXPECT_EQ(r.out, "yes " + dir.path());
}

TEST(PtySessionTest, EchoesThroughCatAndEndsOnHangUp) {
  PtySession s("/bin/cat", {});
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.Write("hello\r"));
  ReadResult r = s.ReadUntil("hello\r");
  EXPECT_TRUE(r.found) << r.bytes;
  EXPECT_EQ(r.bytes, "hello\r");  // raw line: no echo, no CR/LF translation
  s.HangUp();
  // cat may die of SIGHUP (129) or end on the closed line with a status of its own; either will
  // do, as long as Wait didn't have to kill it.
  EXPECT_NE(s.Wait(), -1);
}

TEST(PtySessionTest, KeepsBytesAfterTheAwaitedTextForTheNextRead) {
  // The sleep keeps the line open, so the reads end because the text was found and not because the
  // program closed its side.
  PtySession s("/bin/sh", {"-c", "printf 'one two three'; sleep 600"});
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_EQ(s.ReadUntil("one").bytes, "one");
  ReadResult r = s.ReadUntil("three");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.bytes, " two three");
  EXPECT_EQ(s.transcript(), "one two three");
}

TEST(PtySessionTest, ProgramIsALineSessionLeaderThatSeesTheTerminal) {
  // stty runs only if both tests succeed, so seeing the size also proves that input and output are
  // terminals. 25 rows and 80 columns are the defaults of Options.
  PtySession s("/bin/sh", {"-c", "test -t 0 && test -t 1 && stty size; exit 3"});
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_TRUE(s.ReadUntil("25 80").found) << s.transcript();
  EXPECT_EQ(s.Wait(), 3);
}

TEST(PtySessionTest, MissingProgramIsReported) {
  PtySession s("/nonexistent/program", {});
  EXPECT_FALSE(s.started());
  // 2 is ENOENT on Linux. The failed start is known as soon as the constructor returns, not as an
  // exit status later.
  EXPECT_NE(s.error().find("error 2"), std::string::npos) << s.error();
}

TEST(TmuxSessionTest, ShowsTheProgramsScreenAndTakesKeys) {
  TmuxSession t(
      "/bin/sh",
      {"-c", "printf 'TERM=%s\\n' \"$TERM\"; stty size; read x; echo \"got $x\"; exit 5"});
  ASSERT_TRUE(t.started()) << t.error();
  // The size is printed after the TERM line, so the capture that shows it, kept in last_screen(),
  // also holds the line checked next.
  ASSERT_TRUE(t.WaitForText("25 80")) << t.last_screen();
  EXPECT_NE(t.last_screen().find("TERM=screen"), std::string::npos) << t.last_screen();
  t.SendText("abc");
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitForText("got abc")) << t.last_screen();
  EXPECT_EQ(t.Wait(), 5) << t.Capture();
  EXPECT_NE(t.Capture().find("got abc"), std::string::npos);  // the last screen stays
}

TEST(TmuxSessionTest, LeavesNoSocketBehind) {
  // Declared outside the block, since the path is needed after the destructor has run. The program
  // is still asleep then, so the server is killed with a live pane.
  std::string socket;
  {
    TmuxSession t("/bin/sh", {"-c", "echo up; sleep 30"});
    ASSERT_TRUE(t.started()) << t.error();
    ASSERT_TRUE(t.WaitForText("up")) << t.last_screen();
    socket = t.socket_path();
    EXPECT_TRUE(std::filesystem::exists(socket)) << socket;
  }
  EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
}

TEST(ProgramPathTest, FindsBuiltProgramsAndNotMissingOnes) {
  // Unless BRIVO_BIN_DIR is set, the lookup is beside the running test binary, so this name must
  // exist in that directory.
  EXPECT_FALSE(ProgramPath("e2e_support_test").empty());
  EXPECT_TRUE(ProgramPath("no-such-program").empty());
}

}  // namespace
}  // namespace brivo::e2e
