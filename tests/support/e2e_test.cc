// Checks of the end-to-end helpers themselves, where they could be wrong.
#include "tests/support/e2e.h"
#include "tests/support/ftn_packet.h"
#include "tests/support/kill_sweep.h"

#include "platform/env.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace brivo::e2e {
namespace {

// The shell's read strips the newline from "fed\n", so its printf adds "fed" straight after "out".
// The status 7 shows that the program's own exit code comes through, not just success or failure.
TEST(RunProgramTest, CapturesOutputErrorAndExitCode) {
  RunOptions o;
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
  // With exec, sleep takes over the shell's process, so killing that one process ends it. A sleep
  // running as a child could outlive the shell and keep the output pipes open.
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
  // Holds only while dir.path() is spelled as the shell's pwd prints it.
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
  // Either end is accepted: cat may die of SIGHUP (128 + 1 = 129) or exit by itself on EOF or EIO.
  // Only -1, not ending in time, fails.
  EXPECT_NE(s.Wait(), -1);
}

TEST(PtySessionTest, KeepsBytesAfterTheAwaitedTextForTheNextRead) {
  // The sleep keeps the program's side open, so the reads end on their text and not on a hang-up.
  // The session's destructor ends it long before 600 s.
  PtySession s("/bin/sh", {"-c", "printf 'one two three'; sleep 600"});
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_EQ(s.ReadUntil("one").bytes, "one");
  // All 13 bytes may arrive in one read. The first ReadUntil must then hand out three of them and
  // hold back the rest, starting with the blank, while the transcript keeps the whole.
  ReadResult r = s.ReadUntil("three");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.bytes, " two three");
  EXPECT_EQ(s.transcript(), "one two three");
}

TEST(PtySessionTest, ProgramIsALineSessionLeaderThatSeesTheTerminal) {
  // stty takes the size from its standard input, so "25 80" shows both a terminal there and the
  // default rows and columns. The exit runs even when a test -t fails, so the status alone would
  // not reveal a missing terminal.
  PtySession s("/bin/sh", {"-c", "test -t 0 && test -t 1 && stty size; exit 3"});
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_TRUE(s.ReadUntil("25 80").found) << s.transcript();
  EXPECT_EQ(s.Wait(), 3);
}

TEST(PtySessionTest, MissingProgramIsReported) {
  PtySession s("/nonexistent/program", {});
  EXPECT_FALSE(s.started());
  // Error 2 is ENOENT: the reason the program could not be run has to reach the caller, not just
  // the failure.
  EXPECT_NE(s.error().find("error 2"), std::string::npos) << s.error();
}

TEST(TmuxSessionTest, ShowsTheProgramsScreenAndTakesKeys) {
  // The read holds the program at a known screen until the keys arrive. A size of 25 rows also
  // shows that no status line takes one from the pane.
  TmuxSession t(
      "/bin/sh",
      {"-c", "printf 'TERM=%s\\n' \"$TERM\"; stty size; read x; echo \"got $x\"; exit 5"});
  ASSERT_TRUE(t.started()) << t.error();
  ASSERT_TRUE(t.WaitForText("25 80")) << t.last_screen();
  // The TERM line was printed before the size, so the screen that satisfied the wait already holds
  // it.
  EXPECT_NE(t.last_screen().find("TERM=screen"), std::string::npos) << t.last_screen();
  t.SendText("abc");
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitForText("got abc")) << t.last_screen();
  EXPECT_EQ(t.Wait(), 5) << t.Capture();
  EXPECT_NE(t.Capture().find("got abc"), std::string::npos);  // the last screen stays
}

TEST(TmuxSessionTest, LeavesNoSocketBehind) {
  // Declared outside the block, and assigned as a copy, because the path is needed after the
  // session that owns the original is destroyed.
  std::string socket;
  {
    TmuxSession t("/bin/sh", {"-c", "echo up; sleep 30"});
    ASSERT_TRUE(t.started()) << t.error();
    ASSERT_TRUE(t.WaitForText("up")) << t.last_screen();
    socket = t.socket_path();
    // Without this check, a wrong path would let the final one pass.
    EXPECT_TRUE(std::filesystem::exists(socket)) << socket;
  }
  EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
}

// The Env on a FUSE mount whose backing folder another "host" changes: a name written or
// removed behind the mount's back is found, or missed, at the next look-up in any case,
// though the mount's attributes may still show the folder's old time.
TEST(BindMountTest, EnvFindsWhatWasChangedBehindTheMountsBack) {
  ScratchDir backing, mnt;
  backing.WriteFile("area/old.txt", "");
  BindMount mount(backing.path(), mnt.path());
  // Must come before the mounted() assertion: a machine without FUSE is not mounted either, and
  // would fail instead of skipping.
  if (!mount.unavailable().empty()) GTEST_SKIP() << mount.unavailable();
  ASSERT_TRUE(mount.mounted()) << mount.error();
  Env& env = Env::Default();
  const std::string area = mnt.Path("area");
  // These two look-ups also come first so that anything remembered about the folder dates from
  // before the changes: one name found that will go, one missed that will appear.
  ASSERT_TRUE(env.FileExists(area + "/OLD.TXT"));
  ASSERT_FALSE(env.FileExists(area + "/NEW.TXT"));
  // Written through backing, not mnt, so the change does not pass through the mount.
  backing.WriteFile("area/new.txt", "from another host");
  EXPECT_TRUE(env.FileExists(area + "/NEW.TXT"));
  std::filesystem::remove(backing.Path("area/old.txt"));
  EXPECT_FALSE(env.FileExists(area + "/OLD.TXT"));
  EXPECT_TRUE(env.FileExists(area + "/New.Txt"));
}

TEST(ProgramPathTest, FindsBuiltProgramsAndNotMissingOnes) {
  EXPECT_FALSE(ProgramPath("e2e_support_test").empty());
  EXPECT_TRUE(ProgramPath("no-such-program").empty());
}

// The kill points of a trace: write-type calls only, counted per name for opens and
// unlinks; the preloaded clock's shared memory in /dev/shm is not the program's.
TEST(KillPointsTest, WriteTypeCallsOfTheProgramOnly) {
  TempDir dir;
  dir.WriteFile("trace.txt",
                "openat(AT_FDCWD, \"brivo.ctl\", O_RDONLY|O_CLOEXEC) = 3\n"
                "unlink(\"/dev/shm/sem.ksjGFp\")           = 0\n"
                "openat(AT_FDCWD, \"WORK1/A\", O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 4\n"
                "write(4, \"abc\", 3)                     = 3\n"
                "unlink(\"WORK1/A\")                      = 0\n"
                "--- SIGCHLD {si_signo=SIGCHLD} ---\n"
                "openat(AT_FDCWD, \"WORK1/A\", O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 4\n"
                "unlink(\"/dev/shm/faketime_shm_16907\")   = 0\n"
                "+++ exited with 0 +++\n");
  std::vector<std::string> got;
  // A write has an empty path here, which leaves two blanks in "write  1".
  for (const KillPoint& k : KillPoints(dir.Path("trace.txt")))
    got.push_back(k.call + " " + k.path + " " + std::to_string(k.n));
  // Four of the nine trace lines count. The read-only open, both /dev/shm unlinks, the signal and
  // the exit give nothing. The second open of WORK1/A is number 2, while its unlink, counted apart
  // from the opens, is number 1.
  EXPECT_EQ(got, (std::vector<std::string>{"openat WORK1/A 1", "write  1", "unlink WORK1/A 1",
                                           "openat WORK1/A 2"}));
}

// The packet writer and reader that the crashmail test compares with: the published offsets,
// a round trip, and the damaged packets the reader refuses.
TEST(FtnPacketTest, LayoutRoundTripAndRejects) {
  FtnPacket p;
  p.orig = {1, 234, 100, 0};
  p.dest = {1, 234, 5, 0};
  // Months count from 0, so 11 is December, written as 0x0B.
  p.year = 2026, p.month = 11, p.day = 6, p.hour = 9, p.minute = 30, p.second = 12;
  p.password = "SECRET";
  PackedMessage m;
  m.orig_net = 234, m.orig_node = 100, m.dest_net = 234, m.dest_node = 5, m.attribute = 0x0101;
  m.date_time = "05 Dec 26  18:04:31";
  m.to = "All";
  m.from = "Frank Olsen";
  m.subject = "Hi";
  m.text = "AREA:LINUX\rText\r";
  p.messages = {m, m};
  p.messages[1].text = "";
  const std::string bytes = WriteFtnPacket(p);
  // The explicit length 14 keeps the embedded NULs, at the first of which a plain literal would
  // end. The seven words are low byte first: 2, nodes 100 and 5, net 234 twice, the attribute and
  // a zero. The message text is left out, since the two messages differ only there.
  const std::string one = std::string("\x02\0\x64\0\x05\0\xEA\0\xEA\0\x01\x01\0\0", 14) +
                          "05 Dec 26  18:04:31" + std::string(1, '\0') + "All" + std::string(1, '\0') +
                          "Frank Olsen" + std::string(1, '\0') + "Hi" + std::string(1, '\0');
  // 58 header bytes, 53 + 17 for the first message (16 of text and its NUL), 53 + 1 for the second
  // and 2 for the end word: 184. Asserted, because the substr calls below rely on the length.
  ASSERT_EQ(bytes.size(), 58 + one.size() + 17 + one.size() + 1 + 2);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x64\0\x05\0", 4));        // nodes
  EXPECT_EQ(bytes.substr(4, 4), std::string("\xEA\x07\x0B\0", 4));      // 2026, December
  EXPECT_EQ(bytes.substr(18, 2), std::string("\x02\0", 2));               // type 2
  EXPECT_EQ(bytes.substr(26, 8), std::string("SECRET\0\0", 8));
  // The same value 1 as the word at 44, with its bytes swapped.
  EXPECT_EQ(bytes.substr(40, 2), std::string("\0\x01", 2));               // capability copy
  EXPECT_EQ(bytes.substr(44, 2), std::string("\x01\0", 2));               // type 2+
  EXPECT_EQ(bytes.substr(46, 4), std::string("\x01\0\x01\0", 4));       // zones
  EXPECT_EQ(bytes.substr(58, one.size()), one);
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0'));  // empty text, end word

  FtnPacket back;
  std::string error;
  ASSERT_TRUE(ReadFtnPacket(bytes, &back, &error)) << error;
  EXPECT_EQ(back.orig, p.orig);
  EXPECT_EQ(back.dest, p.dest);
  EXPECT_EQ(back.password, "SECRET");
  ASSERT_EQ(back.messages.size(), 2u);
  EXPECT_EQ(back.messages[0].text, m.text);
  EXPECT_EQ(back.messages[0].attribute, 0x0101);
  EXPECT_EQ(back.messages[1].subject, "Hi");
  EXPECT_EQ(back.messages[1].text, "");

  // One byte less leaves half an end word; 57 bytes, next, is one short of the header.
  EXPECT_FALSE(ReadFtnPacket(bytes.substr(0, bytes.size() - 1), &back, &error));
  EXPECT_FALSE(ReadFtnPacket(bytes.substr(0, 57), &back, &error));
  std::string type3 = bytes;
  // Offset 18 is the low byte of the packet type, so this turns 2 into 3.
  type3[18] = 3;
  EXPECT_FALSE(ReadFtnPacket(type3, &back, &error));
  PackedMessage long_to = m;
  // The writer does not stop a name of 36 characters; the reader has to refuse it.
  long_to.to = std::string(36, 'T');
  p.messages = {long_to};
  EXPECT_FALSE(ReadFtnPacket(WriteFtnPacket(p), &back, &error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(FtnPacketTest, StoredMessageFieldsEndAtTheirFirstNul) {
  std::string file(190, '\0');
  // The length 9 takes in "Ann", a NUL, "junk" and the literal's own NUL; what follows the first
  // NUL must not show up in the name.
  file.replace(0, 9, std::string("Ann\0junk", 9));
  file.replace(36, 3, "All");
  // 35 characters fill offsets 72 to 106, and the zero left at 107 ends the field.
  file.replace(72, 35, std::string(35, 'S'));
  file.replace(144, 19, "05 Dec 26  18:04:31");
  // Low byte first, the two bytes make 0x0108.
  file[186] = 0x08;
  file[187] = 0x01;
  file += std::string("Text\r\0after", 12);
  StoredMessage m;
  std::string error;
  ASSERT_TRUE(ReadStoredMessage(file, &m, &error)) << error;
  EXPECT_EQ(m.from, "Ann");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, std::string(35, 'S'));
  EXPECT_EQ(m.date_time, "05 Dec 26  18:04:31");
  EXPECT_EQ(m.attribute, kAttrLocal | kAttrSent);
  EXPECT_EQ(m.text, "Text\r");
  // One byte short of the 190-byte header.
  EXPECT_FALSE(ReadStoredMessage(file.substr(0, 189), &m, &error));
}

}  // namespace
}  // namespace brivo::e2e
