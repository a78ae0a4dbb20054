// The console on a pseudo-terminal: key sequences as terminals send them, the glyphs that
// reach the terminal, and the terminal's modes after closing.
#include "platform/console/console.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console/cp437.h"
#include "platform/test_pty.h"

namespace brivo::console {
namespace {

// Each test gets a fresh pseudo-terminal: the test types and reads on the master side while
// console_ drives the slave. Modes belong to the terminal and not to a descriptor, so slave_ sees
// what the console sets and restores.
class PtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok()) << pty_.error();
    slave_path_ = pty_.slave_path();
    // Keep the slave open so the terminal's modes can be checked after the console closes.
    slave_ = pty_.OpenSlave();
    ASSERT_GE(slave_, 0);
    // Taken before Open changes the modes; the restore tests compare against this copy.
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    auto c = Console::Open({slave_path_, "screen"});
    ASSERT_TRUE(c.ok()) << c.status().ToString();
    console_ = std::move(c).value();
  }
  void TearDown() override {
    // The console goes first, so that it gives the modes back while the terminal is still there;
    // pty_ is destroyed later, with the fixture.
    console_.reset();
    if (slave_ >= 0) close(slave_);
  }
  // Everything the console wrote so far.
  std::string DrainOutput() { return pty_.Drain(50); }
  void Type(const std::string& bytes) { ASSERT_TRUE(pty_.Type(bytes)); }
  std::optional<PcKey> Next() { return console_->WaitKey(2000); }

  TestPty pty_;
  int slave_ = -1;
  std::string slave_path_;
  termios before_{};
  std::unique_ptr<Console> console_;
};

TEST_F(PtyConsoleTest, KeySequencesArriveAsPcKeys) {
  // Home is listed in two forms, ESC [1~ and ESC OH, and the arrows with both ESC O and ESC [. ESC
  // before a letter means Alt, DEL (0x7f) has to arrive as backspace (8), and the two UTF-8 bytes
  // of é as one byte.
  struct Case {
    const char* bytes;
    PcKey key;
  } cases[] = {
      {"\033[1~", PcKey::Extended(scan::kHome)}, {"\033[4~", PcKey::Extended(scan::kEnd)},
      {"\033OH", PcKey::Extended(scan::kHome)},  {"\033[3~", PcKey::Extended(scan::kDel)},
      {"\033[2~", PcKey::Extended(scan::kIns)},  {"\033[5~", PcKey::Extended(scan::kPgUp)},
      {"\033[6~", PcKey::Extended(scan::kPgDn)}, {"\033OA", PcKey::Extended(scan::kUp)},
      {"\033[B", PcKey::Extended(scan::kDown)},  {"\033OP", PcKey::Extended(scan::kF1)},
      {"\033OQ", PcKey::Extended(scan::kF2)},    {"\033[21~", PcKey::Extended(scan::kF10)},
      {"\033[Z", PcKey::Extended(scan::kShiftTab)}, {"\033x", PcKey::Extended(scan::kAltX)},
      {"\033c", PcKey::Extended(scan::kAltC)},   {"\033S", PcKey::Extended(AltLetterScan('s'))},
      {"\x7f", PcKey::Char(8)},                   {"\r", PcKey::Char(13)},
      {"\t", PcKey::Char(9)},                     {"\x10", PcKey::Char(16)},
      {"\x03", PcKey::Char(3)},                   {"a", PcKey::Char('a')},
      {"|", PcKey::Char('|')},                    {"\xc3\xa9", PcKey::Char(0x82)},  // é
  };
  for (const Case& c : cases) {
    Type(c.bytes);
    auto k = Next();
    ASSERT_TRUE(k.has_value()) << "no key for " << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(*k, c.key) << ::testing::PrintToString(std::string(c.bytes)) << " gave ch "
                         << int(k->ch) << " scan " << int(k->scan);
    DrainOutput();
  }
}

TEST(MouseConsoleTest, LeftClicksArriveWithTheirScreenPosition) {
  TestPty pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  auto c = Console::Open({pty.slave_path(), "screen", true});
  ASSERT_TRUE(c.ok()) << c.status().ToString();
  // X10 mouse report: button 1 pressed at column 4, row 3 (values + 32), then released.
  std::string report = "\033[M\x20\x24\x23\033[M\x23\x24\x23";
  // Press and release go in together. The release has 0x23 - 32 = 3 where the press has button
  // value 0; the test reads just the key made from the press.
  ASSERT_TRUE(pty.Type(report));
  auto k = c.value()->WaitKey(2000);
  ASSERT_TRUE(k.has_value());
  EXPECT_TRUE(k->click());
  EXPECT_FALSE(k->extended());
  EXPECT_EQ(k->click_col, 4);
  EXPECT_EQ(k->click_row, 3);
  c.value()->Close();
}

// ESC also begins the sequences of extended and Alt keys, so it counts as a key of its own only
// when nothing follows it. The last read checks that no part of it is left over.
TEST_F(PtyConsoleTest, LoneEscapeIsTheEscKeyAndNothingWaitsWithoutInput) {
  EXPECT_FALSE(console_->ReadKey().has_value());
  Type("\033");
  auto k = Next();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(*k, PcKey::Char(27));
  EXPECT_FALSE(console_->ReadKey().has_value());
}

TEST_F(PtyConsoleTest, AHungUpTerminalIsReportedNotWaitedOn) {
  EXPECT_FALSE(console_->input_closed());
  pty_.CloseMaster();
  // An empty result may also mean a timeout, so input_closed() decides when to stop; the hundred
  // rounds bound the loop.
  for (int i = 0; i < 100 && !console_->input_closed(); ++i)
    EXPECT_FALSE(console_->WaitKey(1000).has_value());
  EXPECT_TRUE(console_->input_closed());
}

TEST_F(PtyConsoleTest, SeveralKeysAtOnceAreQueued) {
  // One write holds four keys in seven bytes. After 'a' is returned the rest must be in the
  // console's own queue.
  Type("ab\033[4~c");
  EXPECT_EQ(*Next(), PcKey::Char('a'));
  EXPECT_TRUE(console_->KeyBuffered());
  EXPECT_EQ(*Next(), PcKey::Char('b'));
  EXPECT_EQ(*Next(), PcKey::Extended(scan::kEnd));
  EXPECT_EQ(*Next(), PcKey::Char('c'));
  EXPECT_FALSE(console_->KeyBuffered());
}

TEST_F(PtyConsoleTest, RendersCp437GlyphsAndOnlyWhatChanged) {
  // Drops what Open wrote, so that the searches below see the output of Render alone.
  DrainOutput();
  PcScreen s;
  s.PutText(1, 1, "Hello \xcd\xbb\xb0", 0x1F);
  console_->Render(s);
  std::string first = DrainOutput();
  EXPECT_NE(first.find("Hello"), std::string::npos);
  EXPECT_NE(first.find(Cp437ToUtf8("\xcd\xbb\xb0")), std::string::npos) << first;
  // The same three glyphs written out, so that a wrong table behind Cp437ToUtf8 cannot simply
  // agree with itself in the check above.
  EXPECT_NE(first.find("\u2550\u2557\u2591"), std::string::npos);
  EXPECT_FALSE(s.AnyDirty());
  s.PutText(40, 10, "Q", 0x07);
  console_->Render(s);
  std::string second = DrainOutput();
  EXPECT_NE(second.find('Q'), std::string::npos);
  EXPECT_EQ(second.find("Hello"), std::string::npos);
}

TEST_F(PtyConsoleTest, CloseRestoresTheTerminalModes) {
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  // Shows that canonical mode was really off; otherwise the comparison after Close could pass
  // without anything having been restored.
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  console_->Close();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before_.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

TEST_F(PtyConsoleTest, SuspendGivesTheTerminalBackAndResumeRepaintsWhole) {
  PcScreen s;
  s.PutText(1, 1, "Door screen", 0x07);
  console_->Render(s);
  DrainOutput();
  console_->Suspend();
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), before_.c_lflag & (ICANON | ECHO));
  console_->Render(s);  // nothing while suspended
  console_->Resume();
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  // Drops the output of Suspend, Resume and the suspended Render, so the text found next comes
  // from the last Render.
  DrainOutput();
  console_->Render(s);  // nothing changed in the model, yet all is drawn again
  EXPECT_NE(DrainOutput().find("Door screen"), std::string::npos);
}

TEST_F(PtyConsoleTest, RestoreConsolesGivesTheTerminalBack) {
  RestoreConsoles();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before_.c_lflag & (ICANON | ECHO));
  // Harmless afterwards.
  PcScreen s;
  // console_ still exists though its terminal was given back, so drawing, a second restore and the
  // destructor run by TearDown must all cope with that.
  console_->Render(s);
  RestoreConsoles();
}

// A program killed by SIGTERM or SIGHUP while its console is open leaves the terminal as
// it found it, and still dies of the signal.
TEST_F(PtyConsoleTest, FatalSignalsRestoreTheTerminalFirst) {
  // Closed before the fork, so that the child's console is the one under test.
  console_.reset();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    // The pipe orders the two processes: the child writes a byte once its console is open, and the
    // parent signals only after reading it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      auto c = Console::Open({slave_path_, "screen"});
      if (!c.ok()) _exit(3);
      [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
      for (;;) pause();
    }
    // With this end still open in the parent, the read below would block if the child failed to
    // open its console; now it meets end of file, returns 0 and fails the assertion.
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Requires death by the signal itself: a handler that restored the modes and then called exit
    // would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "signal " << sig << " status " << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before_.c_lflag & (ICANON | ECHO | ISIG))
        << sig;
    EXPECT_EQ(after.c_iflag, before_.c_iflag) << sig;
    DrainOutput();
  }
}

TEST(ConsoleOpenTest, MissingDeviceIsAnError) {
  auto c = Console::Open({"/nonexistent/tty", "screen"});
  EXPECT_FALSE(c.ok());
}

TEST(KeyTablesTest, AltLettersAndFunctionKeys) {
  EXPECT_EQ(AltLetterScan('x'), 45);
  EXPECT_EQ(AltLetterScan('C'), 46);
  EXPECT_EQ(AltLetterScan('q'), 16);
  EXPECT_EQ(AltLetterScan('e'), 18);
  EXPECT_EQ(AltLetterScan('s'), 31);
  EXPECT_EQ(AltLetterScan('m'), 50);
  EXPECT_EQ(AltLetterScan('1'), 0);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(AltScanLetter(AltLetterScan(c)), c);
  EXPECT_EQ(FunctionKeyScan(1), 59);
  EXPECT_EQ(FunctionKeyScan(10), 68);
  EXPECT_EQ(FunctionKeyScan(13), 0);
}

TEST(Cp437Test, GlyphsBothWays) {
  EXPECT_EQ(Cp437ToUnicode(0xC4), U'\u2500');
  EXPECT_EQ(Cp437ToUnicode(0xB3), U'\u2502');
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  // The round trip needs a different glyph for each byte from 32 up. Byte 0 also shows as a blank,
  // so the blank has to map back to 32.
  for (int b = 32; b < 256; ++b) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(b)), b) << b;
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC').has_value());
  EXPECT_FALSE(UnicodeToCp437(U'\u263A').has_value());  // a control byte's glyph is not typed
  EXPECT_EQ(Cp437ToUtf8("a\xC4"), "a\xE2\x94\x80");
}

}  // namespace
}  // namespace brivo::console
