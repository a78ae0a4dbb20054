/*
 * Drives a Terminal through colours, text output, key input, time limits, carrier loss and
 * capture, and compares the exact bytes sent to the caller with what the local screen logged. Most
 * tests open a SerialPort on a scripted FakeLine and type or hang up at set moments of a
 * ManualClock, so minutes pass without real waiting. Output stays buffered until a wait or a
 * flush, so the tests that check when it is written read the line directly instead of through
 * Sent(). A session end arrives as a SessionEnd exception, which EndCode turns into a number. One
 * test uses a real socket pair instead of the fake line, and one a real hangup signal.
 */
#include "door/session/terminal.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "door/session/console_screen.h"
#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo {
namespace {

// In milliseconds, the unit of the clock's Advance and of the line's TypeAt.
constexpr int64_t kMinute = 60000;

// The exit code a session end carries, or 0 when f returned.
int EndCode(const std::function<void()>& f) {
  // Only SessionEnd is caught; another exception leaves f and fails the test. A session end with
  // code 0 would look the same as a normal return, so the tests compare with named non-zero exits.
  try {
    f();
  } catch (const SessionEnd& e) {
    return e.code();
  }
  return 0;
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa". The needle must not be empty, or every position would count.
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest()
      : clock_(DateTime{1993, 3, 7, 9, 5, 7, 25, 0}),
        port_(Env::Default(), screen_,
              [this](int) {
                // The port owns the line and line_ only observes it. The factory runs when a port
                // is opened, so line_ is null before that, and line_answers_ must be set before
                // OpenPort to have an effect.
                auto l = std::make_unique<FakeLine>(clock_);
                line_ = l.get();
                l->set_answers(line_answers_);
                return l;
              }),
        term_(clock_, port_, screen_) {}

  // A remote caller on COM1, after start-up.
  void Remote() {
    port_.OpenPort(1);
    // ASSERT_TRUE leaves only this helper, not the test that called it; the test goes on with a
    // recorded failure.
    ASSERT_TRUE(port_.RemoteActive());
    // Colours equal to the current one are not sent, so the starting value decides whether a
    // test's first SetForeground shows up in Sent(). From 0, a change to 9 or 15 does.
    term_.set_current_foreground(0);
  }
  // What reached the caller since the last call.
  std::string Sent() {
    // Needs an opened port, since line_ is null until then. The flush brings out what is still
    // buffered; taking the written bytes empties them, so the next call sees only newer output.
    line_->Flush();
    return line_->TakeWritten();
  }

  // Declaration order is construction order: the clock and the screen must exist before port_ and
  // term_, which are built on them, and port_ before term_. Destruction runs the other way round,
  // so the users go first.
  ManualClock clock_;
  RecordingScreen screen_;
  FakeLine* line_ = nullptr;
  bool line_answers_ = true;
  SerialPort port_;
  Terminal term_;
};

// ---- colours and cursor

TEST_F(TerminalTest, ColourChangesSendTheShortestSequences) {
  Remote();
  // PC colours count blue as 1 and red as 4, ANSI the reverse. 9 is 8 + 1, bright blue, hence
  // "1;34"; 4 is plain red, hence "0;31" further down.
  term_.SetForeground(9);
  EXPECT_EQ(Sent(), "\x1b[1;34m");
  term_.SetForeground(9);
  EXPECT_EQ(Sent(), "") << "an unchanged colour sends nothing";

  term_.SetForeground(15);
  term_.SetBackground(0);
  EXPECT_EQ(Sent(), "\x1b[1;37m\x1b[40m");
  term_.SetForeground(4);  // bright to normal on black: attribute reset
  EXPECT_EQ(Sent(), "\x1b[0;31m");

  term_.SetForeground(15);
  term_.SetBackground(1);
  Sent();
  term_.SetForeground(4);  // the reset clears the background too: it is sent again
  EXPECT_EQ(Sent(), "\x1b[0;44;31m");

  term_.SetBackground(0);
  term_.SetForeground(15);
  Sent();
  // 140 is 128 + 12. The 128 becomes the blink sequence "5m", sent on its own, and 12 = 8 + 4
  // becomes "1;31".
  term_.SetForeground(140);  // blinking light red
  EXPECT_EQ(Sent(), "\x1b[5m\x1b[1;31m");
  EXPECT_EQ(screen_.fg(), 12 + 128);
  // ANSI attributes add up, so going from blinking to steady takes a reset first. The background
  // is black here and need not be sent again after it.
  term_.SetForeground(15);
  EXPECT_EQ(Sent(), "\x1b[0m\x1b[1;37m");
  EXPECT_EQ(term_.current_foreground(), 15);
}

TEST_F(TerminalTest, FirstColourChangeIsAlwaysSent) {
  Remote();
  // The unknown value equals no real colour, so even white on black, which a caller's terminal
  // might already show, goes out.
  term_.set_current_foreground(kUnknownColour);
  term_.SetForeground(15);
  term_.SetBackground(0);
  EXPECT_EQ(Sent(), "\x1b[1;37m\x1b[40m");
}

TEST_F(TerminalTest, SetColoursSendsOneSequenceWhenBothChange) {
  Remote();
  term_.SetColours(15, 0);
  EXPECT_EQ(Sent(), "\x1b[1;37;40m");
  // From 15 to 4 brightness has to go, so the sequence opens with 0. That also clears the
  // background, and 44 follows in the same sequence.
  term_.SetColours(4, 1);
  EXPECT_EQ(Sent(), "\x1b[0;31;44m");
  term_.SetColours(4, 1);
  EXPECT_EQ(Sent(), "");
  term_.SetColours(4, 0);
  EXPECT_EQ(Sent(), "\x1b[40m");
  EXPECT_EQ(screen_.fg(), 4);
  EXPECT_EQ(screen_.bg(), 0);
}

TEST_F(TerminalTest, ColourCodeTexts) {
  Remote();
  // text is the input with \x03 before each colour code, line the bytes the caller gets, local
  // what the screen logs without colours.
  struct Case {
    std::string text;
    std::string line;
    std::string local;
  };
  // Each case starts from white on black, where the previous one left off.
  term_.SetColours(15, 0);
  Sent();
  // Text starts in grey, but the grey is sent only when a character needs it: code 2 selects the
  // white on black already set, so "Hi" goes out bare. A lone \x03 at the end is dropped. The
  // literals are split after \x03 because a hex escape swallows following hex digits.
  const Case cases[] = {
      {"\x03" "2Hi", "Hi", "Hi"},
      {"\x03" "zA", "\x1b[0;37mA\x1b[1;37m", "A"},               // unknown code: grey stays
      {"\x03\x08X", "\x1b[5m\x1b[1;31mX\x1b[0m\x1b[1;37m", "X"},  // control-character code 8
      {"\x03" "6a\x03" "0b", "\x1b[0;30m\x1b[46ma\x1b[1;32m\x1b[40mb\x1b[1;37m", "ab"},
      {"no codes", "\x1b[0;37mno codes\x1b[1;37m", "no codes"},
      {"end\x03", "\x1b[0;37mend\x1b[1;37m", "end"},
  };
  for (const Case& c : cases) {
    screen_.TakeLog();
    term_.SendColourText(c.text);
    EXPECT_EQ(Sent(), c.line) << c.text;
    EXPECT_EQ(screen_.log(), c.local) << c.text;
    EXPECT_EQ(term_.current_foreground(), 15);
    EXPECT_EQ(term_.current_background(), 0);
    EXPECT_EQ(screen_.fg(), 15);
    EXPECT_EQ(screen_.bg(), 0);
  }
}

TEST_F(TerminalTest, ScreenAndCursorWithAndWithoutAnsi) {
  Remote();
  term_.ClearScreen();
  // The arguments are column, then row, while ANSI wants row first: CursorTo(2, 10) becomes
  // "10;2H".
  term_.CursorTo(2, 10);
  term_.CursorToOrPad(27, 9);
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[H\x1b[10;2H\x1b[9;27H");
  EXPECT_EQ(screen_.CursorX(), 27);
  EXPECT_EQ(screen_.CursorY(), 9);

  term_.SetColours(15, 0);
  Sent();
  term_.set_ansi_on(false);
  screen_.TakeLog();
  term_.ClearScreen();
  term_.CursorTo(2, 10);
  // Without ANSI the cursor cannot be placed, so this call sends as many spaces as its column, 27,
  // and ignores the row. CursorTo sends nothing, the clear becomes a form feed, and colour codes
  // are taken out of the text.
  term_.CursorToOrPad(27, 9);
  term_.SetForeground(4);
  term_.SetBackground(1);
  term_.SetColours(2, 3);
  term_.SendColourText("\x03" "7r");
  EXPECT_EQ(Sent(), "\f" + std::string(27, ' ') + "r");
  EXPECT_EQ(screen_.log(), "<clear>" + std::string(27, ' ') + "r");
  EXPECT_EQ(screen_.fg(), 15) << "local colours stay without ANSI";
  EXPECT_EQ(screen_.bg(), 0);
}

TEST_F(TerminalTest, WithoutALineEverythingIsLocal) {
  // Must come before OpenPort, because the factory copies the value into the line as it creates
  // it.
  line_answers_ = false;
  port_.OpenPort(1);
  EXPECT_FALSE(port_.RemoteActive());
  term_.SetForeground(14);
  term_.SendLine("Hello");
  term_.ClearScreen();
  EXPECT_EQ(screen_.log(), "Hello\r\n<clear>");
  EXPECT_TRUE(port_.ReadPortStatus());
  EXPECT_FALSE(port_.CharWaiting());
  EXPECT_EQ(screen_.fg(), 14);
}

// ---- text output

TEST_F(TerminalTest, TextGoesToLineAndScreen) {
  Remote();
  term_.SendText("Brivo ");
  term_.SendText("1.5b");
  term_.SendLine();
  term_.SendNumber(-123);
  term_.SendLine("\xB3\xC4 box");
  EXPECT_EQ(Sent(), "Brivo 1.5b\r\n-123\xB3\xC4 box\r\n");
  EXPECT_EQ(screen_.log(), "Brivo 1.5b\r\n-123\xB3\xC4 box\r\n");
}

TEST_F(TerminalTest, BellTextsAreNotShownLocallyWhenTheLocalBellIsOff) {
  Remote();
  // With the local bell off, SendText keeps a text containing a bell off the screen altogether,
  // "Ring" included, while the caller still gets it. Local mode overrides this.
  term_.set_local_bell(false);
  term_.SendText("\x07" "Ring");
  term_.SendLine("\x07" "Line");  // no bell rule for whole lines
  EXPECT_EQ(Sent(), "\x07" "Ring\x07" "Line\r\n");
  EXPECT_EQ(screen_.TakeLog(), "\x07" "Line\r\n");
  term_.set_local_mode(true);
  term_.SendText("\x07" "Ring");
  EXPECT_EQ(screen_.TakeLog(), "\x07" "Ring");
  term_.set_local_mode(false);
  term_.set_local_bell(true);
  term_.SendText("\x07" "Ring");
  EXPECT_EQ(screen_.TakeLog(), "\x07" "Ring");
}

TEST_F(TerminalTest, OutputIsWrittenInOneBlockBeforeTheWait) {
  Remote();
  std::string menu;
  for (int i = 0; i < 20; ++i) {
    term_.SetForeground(i % 2 ? 14 : 11);
    term_.CursorTo(10, i + 1);
    term_.SendText(" [X] A menu line of some length");
    term_.SendLine();
  }
  EXPECT_EQ(line_->write_calls(), 0) << "nothing written while the screen is built";
  // The key is five seconds away, so GetKey has to wait, and the whole menu must go out before it
  // does.
  line_->TypeAt(5000, "q");
  EXPECT_EQ(term_.GetKey(), 'q');
  EXPECT_EQ(line_->write_calls(), 1);
  // Reads written() rather than Sent(), whose own flush would hide output that GetKey had failed
  // to send.
  EXPECT_EQ(Count(line_->written(), " [X] A menu line of some length\r\n"), 20u);
  EXPECT_EQ(line_->queued(), 0u);
}

TEST_F(TerminalTest, FlashCharShowsTheCharacterFor200Milliseconds) {
  Remote();
  term_.FlashChar('*');
  EXPECT_EQ(line_->written(), "*") << "flushed before the pause";
  EXPECT_EQ(clock_.MonotonicMillis(), 200);
  // The backspace was still buffered when the pause ended. It only moves the cursor back onto the
  // character, so whatever is sent next overwrites it.
  EXPECT_EQ(Sent(), "*\b");
}

// ---- keys and the line editor

TEST_F(TerminalTest, LocalKeysWinAndExtendedKeysAreDropped) {
  Remote();
  line_->Type("l");
  // The local key is returned first although the line's key was typed earlier. An extended key
  // arrives as 0 and a scan code, and both bytes must go, or 59 would be read as ';'.
  screen_.PressKeys({0, 59, 'k'});  // F1, then k
  EXPECT_EQ(term_.GetKey(), 'k');
  EXPECT_EQ(term_.GetKey(), 'l');
  // GetKey passes bytes above 127 through; it is InputLine that refuses them with a bell.
  line_->Type("\xE1");
  EXPECT_EQ(term_.GetKey(), '\xE1');
}

TEST_F(TerminalTest, InputLineEditing) {
  Remote();
  // limit is one more than the characters accepted: with 4, "abcd" keeps "abc" and rings for the
  // d. position is where typing starts, counted from 1, so position 4 keeps and shows "hel", while
  // position 1 discards "old".
  struct Case {
    int limit;
    int position;
    std::string start;
    std::string keys;
    bool line_end;
    std::string text;
    std::string sent;
  };
  // An erased character is sent as backspace, space, backspace. Esc does this once per character,
  // so "abc" needs three; on an empty field backspace sends nothing. \x7f works like \b, and Enter
  // sends a line end only when line_end is set.
  const Case cases[] = {
      {2, 1, "", "ab\r", false, "a", "a\x07"},
      {50, 1, "", "\b\r", false, "", ""},
      {50, 1, "", "abc\x1b\r", false, "", "abc\b \b\b \b\b \b"},
      {50, 1, "", "ab\bc\r", true, "ac", "ab\b \bc\r\n"},
      {50, 1, "old", "\r", false, "", ""},
      {50, 4, "hel", "p\r", false, "help", "help"},
      {50, 1, "", "\x01\xE1" "z\r", false, "z", "\x07\x07z"},
      {50, 1, "", "ab\x7f" "c\x7f\x7f\x7f" "d\r", false, "d", "ab\b \bc\b \b\b \bd"},
      {4, 1, "", "abcd\b\bxy\r", false, "axy", "abc\x07\b \b\b \bxy"},
  };
  for (const Case& c : cases) {
    InputBuffer buf{c.start, 0};
    line_->Type(c.keys);
    term_.InputLine(buf, c.limit, c.line_end, c.position);
    EXPECT_EQ(buf.text, c.text) << c.keys;
    EXPECT_EQ(Sent(), c.sent) << c.keys;
  }
}

// Cursor, editing and function keys in the forms terminals send them: none reaches the text.
TEST_F(TerminalTest, KeySequencesAreDroppedWhole) {
  Remote();
  // Most forms end with a letter or '~', after optional digits and semicolons. In "\x1b[[A" the
  // second bracket belongs to the introducer and must not be taken for the end.
  const char* sequences[] = {
      "\x1b[A",    "\x1b[B",   "\x1b[C",    "\x1b[D",  "\x1b[H",   "\x1b[F",
      "\x1b[1~",   "\x1b[2~",  "\x1b[3~",   "\x1b[4~", "\x1b[5~",  "\x1b[6~",
      "\x1b[11~",  "\x1b[15~", "\x1b[24~",  "\x1bOP",  "\x1bOS",   "\x1bOA",
      "\x1bOH",    "\x1b[[A",  "\x1b[[E",   "\x1b[1;5C", "\x1b[1;2P", "\x1b[3;5~",
  };
  for (const char* seq : sequences) {
    InputBuffer buf;
    // The sequence is typed twice in a row, so its end must be found exactly: stopping a byte
    // early would leave a stray character in the text, a byte late would eat the next Esc or the
    // b.
    line_->Type(std::string("a") + seq + seq + "b\r");
    term_.InputLine(buf, 50, false);
    EXPECT_EQ(buf.text, "ab") << seq + 1;
    EXPECT_EQ(Sent(), "ab") << seq + 1;
  }
}

TEST_F(TerminalTest, EscAloneOrBeforeAnotherKeyKeepsItsMeaning) {
  Remote();
  struct Case {
    std::vector<std::pair<int64_t, std::string>> typed;  // (delay in ms, bytes)
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      // Esc with nothing after it empties the field.
      {{{0, "abc\x1b"}, {500, "d\r"}}, "d", "abc\b \b\b \b\b \bd"},
      // Esc and a letter at once (Alt and a letter on many terminals): Esc, then the letter.
      {{{0, "ab\x1bx\r"}}, "x", "ab\b \b\b \bx"},
      // Esc Esc: both are Esc.
      {{{0, "ab\x1b\x1b" "c\r"}}, "c", "ab\b \b\b \bc"},
      // A sequence cut off by a pause is dropped; what comes later is typed text.
      {{{0, "a\x1b["}, {500, "b\r"}}, "ab", "ab"},
      {{{0, "a\x1b[1;"}, {500, "5C\r"}}, "a5C", "a5C"},
      // A control character inside a sequence ends it and counts as a key.
      {{{0, "a\x1b[1\x7f" "b\r"}}, "b", "a\b \bb"},
  };
  for (const Case& c : cases) {
    int64_t at = clock_.MonotonicMillis();
    // Each delay counts from the previous piece, not from the start. The 500 ms pauses must stay
    // longer than Terminal::kKeySequenceWaitMs, or the later bytes would join the sequence before
    // them.
    for (const auto& [delay, bytes] : c.typed) line_->TypeAt(at += delay, bytes);
    InputBuffer buf;
    term_.InputLine(buf, 50, false);
    EXPECT_EQ(buf.text, c.text) << c.typed[0].second;
    EXPECT_EQ(Sent(), c.sent) << c.typed[0].second;
  }
  // The wait for the rest of a sequence is short: a lone Esc is returned after it.
  int64_t before = clock_.MonotonicMillis();
  line_->Type("\x1b");
  EXPECT_EQ(term_.GetKey(), '\x1b');
  EXPECT_EQ(clock_.MonotonicMillis() - before, Terminal::kKeySequenceWaitMs);
}

TEST_F(TerminalTest, EmptiedInputKeepsItsFirstCharacter) {
  Remote();
  InputBuffer buf;
  // The same buffer is used for all three inputs. first is set by a typed character and survives
  // both an empty Enter and the erasing of that character, so it can differ from what text holds.
  line_->Type("a\r");
  term_.InputLine(buf, 2, false);
  EXPECT_EQ(buf.first, 'a');
  line_->Type("\r");
  term_.InputLine(buf, 2, false);
  EXPECT_EQ(buf.text, "");
  EXPECT_EQ(buf.first, 'a') << "Enter alone leaves the previous command";
  line_->Type("x\b\r");
  term_.InputLine(buf, 2, false);
  EXPECT_EQ(buf.text, "");
  EXPECT_EQ(buf.first, 'x');
}

// ---- time limit and inactivity

TEST_F(TerminalTest, TimeWarningsThenOutOfTime) {
  Remote();
  term_.SetDeadline(7);
  term_.set_warnings_left(5);
  // A key every 50 seconds keeps the inactivity warning away, so only the time limit can end this
  // loop.
  for (int64_t t = 50000; t < 20 * kMinute; t += 50000) line_->TypeAt(t, "x");
  int code = EndCode([&] {
    for (;;) term_.GetKey();
  });
  EXPECT_EQ(code, kExitOutOfTime);
  EXPECT_EQ(clock_.MonotonicMillis(), 6 * kMinute) << "ends 1 minute before the deadline";
  std::string s = Sent();
  const std::string expected[] = {"Warning only 4 minutes left!!", "Warning only 3 minutes left!!",
                                  "Warning only 2 minutes left!!", "Warning only 1 minutes left!!",
                                  "Sorry out of time.\r\n"};
  // Each search starts at the previous hit, which proves the order. The total of four afterwards
  // rules out a further warning with another number.
  size_t at = 0;
  for (const auto& e : expected) {
    EXPECT_EQ(Count(s, e), 1u) << e;
    size_t p = s.find(e, at);
    ASSERT_NE(p, std::string::npos) << e << " in order";
    at = p;
  }
  EXPECT_EQ(Count(s, "Warning only"), 4u);
  EXPECT_EQ(s.substr(s.size() - 20), "Sorry out of time.\r\n");
  EXPECT_NE(screen_.log().find("Sorry out of time."), std::string::npos);
}

TEST_F(TerminalTest, TimeLimitPassedOutsideGetKeyEndsAtTheNextKey) {
  Remote();
  term_.SetDeadline(10);
  term_.set_warnings_left(5);
  clock_.Advance(9 * kMinute + 30000);  // a long packet build
  // The key is already waiting, yet the time check comes first. With half a minute left the
  // session ends straight away, without any of the missed warnings.
  line_->Type("x");
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitOutOfTime);
  EXPECT_EQ(Sent(), "Sorry out of time.\r\n");

  // The same well past the deadline.
  term_.SetDeadline(3);
  term_.set_warnings_left(5);
  clock_.Advance(50 * kMinute);
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitOutOfTime);
}

TEST_F(TerminalTest, SkippedWarningsAreNotCaughtUpOrRepeated) {
  Remote();
  term_.SetDeadline(10);
  term_.set_warnings_left(5);
  // The number shown counts down to the session's end, one minute before the deadline: 3 minutes
  // left reads as 2. The warnings for 4 and 3 are skipped, and the second key in the same minute
  // brings no repeat.
  clock_.Advance(7 * kMinute);  // 3 minutes left
  line_->Type("ab");
  EXPECT_EQ(term_.GetKey(), 'a');
  EXPECT_EQ(term_.GetKey(), 'b');
  EXPECT_EQ(Sent(), "Warning only 2 minutes left!!");
  clock_.Advance(kMinute);
  line_->Type("c");
  EXPECT_EQ(term_.GetKey(), 'c');
  EXPECT_EQ(Sent(), "Warning only 1 minutes left!!");
  clock_.Advance(kMinute);
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitOutOfTime);
}

TEST_F(TerminalTest, InactivityWarnsThenEnds) {
  Remote();
  int code = EndCode([&] { term_.GetKey(); });
  EXPECT_EQ(code, kExitInactive);
  EXPECT_EQ(clock_.MonotonicMillis(), 3 * kMinute);
  EXPECT_EQ(Sent(), "Please respond!Sorry you took too long....\r\n");
  EXPECT_LE(line_->waits(), 3) << "the wait wakes once a minute, no more";
}

TEST_F(TerminalTest, AKeyboardThatWakesWithoutKeysCannotSpin) {
  Remote();
  // The wait now reports the keyboard as ready each time although no key is there. Fewer than 150
  // waits over three minutes means more than a second per wait on average.
  screen_.set_key_fd(7);
  line_->set_other_fd_always_ready(true);
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitInactive);
  EXPECT_LT(line_->waits(), 150);
}

TEST_F(TerminalTest, AKeyAfterTheWarningKeepsTheSessionGoing) {
  Remote();
  // Ten seconds past the second minute falls after the warning and before the end at three
  // minutes.
  line_->TypeAt(2 * kMinute + 10000, "k");
  EXPECT_EQ(term_.GetKey(), 'k');
  EXPECT_EQ(Sent(), "Please respond!");
  // A fresh minute for the next key.
  line_->TypeAt(clock_.MonotonicMillis() + 90000, "j");
  EXPECT_EQ(term_.GetKey(), 'j');
  EXPECT_EQ(Sent(), "");
}

TEST_F(TerminalTest, MonthEndDoesNotEndTheSession) {
  clock_.Set(DateTime{1993, 2, 28, 23, 59, 0, 0, 0});
  Remote();
  term_.SetDeadline(45);
  term_.set_warnings_left(5);
  int32_t before = term_.MinutesNow();
  // 90 seconds lead from 28 February 23:59 to 1 March 00:00:30. MinutesNow counts 31 days in
  // February and so jumps by three extra days; the deadline and the inactivity check must not
  // follow it.
  line_->TypeAt(clock_.MonotonicMillis() + 90000, "x");
  EXPECT_EQ(term_.GetKey(), 'x');
  EXPECT_EQ(Sent(), "") << "no inactivity warning across the month end";
  EXPECT_EQ(term_.MinutesNow() - before, 3 * 1440 + 1) << "the file minute count jumps";
  EXPECT_EQ(term_.MinutesLeft(), 44);
}

TEST_F(TerminalTest, StatusLineShowsTheCallerAndTheMinutesLeft) {
  Remote();
  term_.SetStatusData("JOHN SMITH", 10, 65535, 20);
  term_.SetDeadline(45);
  screen_.GotoXY(5, 7);
  screen_.TakeLog();
  // 45 minutes less the 3 passed in gives the 42 shown. The name is padded to 35 columns, here 10
  // letters and 25 spaces. The cursor was parked at 5, 7 to show that it is put back.
  term_.UpdateStatusLine(3);
  EXPECT_EQ(screen_.log(), "JOHN SMITH" + std::string(25, ' ') +
                               "\xB3 Sec.  10\xB3 Tm.  42\xB3P 65535\xB3" "C 20");
  EXPECT_EQ(screen_.window().bottom, 23);
  EXPECT_EQ(screen_.fg(), 15);
  EXPECT_EQ(screen_.bg(), 0);
  EXPECT_EQ(screen_.CursorX(), 5);
  EXPECT_EQ(screen_.CursorY(), 7);
  EXPECT_EQ(Sent(), "") << "the status line is local only";
}

TEST(StatusLineTest, RowsOfThePcScreen) {
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  PcLocalScreen screen;
  SerialPort port(Env::Default(), screen, [&](int) { return std::make_unique<FakeLine>(clock); });
  Terminal term(clock, port, screen);
  // The window ends at row 23, so scrolling output cannot reach the status line on row 24.
  screen.SetWindow(1, 1, 80, 23);
  term.SetForeground(14);
  term.SendText("Menu");
  term.SetStatusData("JOHN SMITH", 10, 65535, 20);
  term.SetDeadline(45);
  clock.Advance(3 * kMinute);
  term.UpdateStatusLine(term.SessionMinute(), "\xB3Mp 3");

  const console::PcScreen& m = screen.model();
  std::string row24 = "JOHN SMITH" + std::string(25, ' ') +
                      "\xB3 Sec.  10\xB3 Tm.  42\xB3P 65535\xB3" "C 20\xB3Mp 3";
  row24.resize(80, ' ');
  EXPECT_EQ(console::RowText(m, 24), row24);
  EXPECT_EQ(m.At(1, 24).attr, console::MakeAttr(0, 7));
  EXPECT_EQ(m.At(80, 24).attr, console::MakeAttr(0, 7)) << "the whole row is grey";
  EXPECT_EQ(console::RowText(m, 25), std::string(80, ' '));
  EXPECT_EQ(console::RowText(m, 1, 1, 4), "Menu");
  EXPECT_EQ(m.WindowBottom(), 23);
  // The text colour ends as white on black, not as the 14 used for the menu. The cursor does
  // return, to column 5 just after "Menu".
  EXPECT_EQ(m.TextAttr(), console::MakeAttr(15, 0));
  EXPECT_EQ(m.WhereX(), 5);
  EXPECT_EQ(m.WhereY(), 1);

  // The door's output scrolls its window and leaves the status line alone.
  for (int i = 0; i < 30; ++i) term.SendLine("line " + std::to_string(i));
  EXPECT_EQ(console::RowText(m, 24), row24);
  EXPECT_EQ(console::RowText(m, 22, 1, 7), "line 29");
}

// ---- carrier

TEST_F(TerminalTest, CarrierLostWhileWaiting) {
  Remote();
  line_->HangUpAt(30000);
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitCarrierLost);
  EXPECT_EQ(clock_.MonotonicMillis(), 30000);
  EXPECT_NE(screen_.log().find("Warning lost carrier...---...===+++kjsdhg"), std::string::npos);
  EXPECT_FALSE(port_.RemoteActive());
  // line_ is still read after the loss, so the port must close the line without destroying it.
  EXPECT_FALSE(line_->is_open());
}

TEST_F(TerminalTest, CarrierLostWhileSending) {
  Remote();
  // Each line is 24 characters and a line end, 26 bytes, so the line drops within the fourth. The
  // bound of ten leaves some room for noticing it.
  line_->HangUpAfterBytes(100);
  int code = EndCode([&] {
    for (int i = 0; i < 50; ++i) term_.SendLine("A long menu line, twenty");
  });
  EXPECT_EQ(code, kExitCarrierLost);
  EXPECT_NE(screen_.log().find("Warning lost carrier"), std::string::npos);
  EXPECT_LT(Count(screen_.log(), "A long menu line"), 10u) << "stops at the loss";
  EXPECT_FALSE(port_.RemoteActive());
}

TEST_F(TerminalTest, CheckCarrierEndsWithoutTheWarning) {
  Remote();
  // With the carrier up this must simply return; a SessionEnd here would escape and fail the test.
  port_.CheckCarrier();
  line_->HangUpAt(0);
  EXPECT_EQ(EndCode([&] { port_.CheckCarrier(); }), kExitCarrierLost);
  EXPECT_EQ(screen_.log().find("Warning lost carrier"), std::string::npos);
}

TEST_F(TerminalTest, HangupSignalEndsALocalSession) {
  // Without the handler, raise(SIGHUP) would kill the test process. The hangup mark outlives a
  // single test, so it is reset before and after.
  InstallLineSignals();
  ResetHangupSignal();
  screen_.PressKeys({'a'});
  EXPECT_EQ(term_.GetKey(), 'a');
  raise(SIGHUP);
  EXPECT_EQ(EndCode([&] { term_.GetKey(); }), kExitCarrierLost);
  ResetHangupSignal();
}

TEST(TerminalSocketTest, RealSocketLineKeysAndHangUp) {
  ResetHangupSignal();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  RecordingScreen screen;
  SerialPort port(Env::Default(), screen, [&](int) { return MakeLine("fd:" + std::to_string(sv[0])); });
  Terminal term(clock, port, screen);
  port.OpenPort(2);
  ASSERT_TRUE(port.RemoteActive());
  term.SendText("Press a key: ");
  ASSERT_EQ(write(sv[1], "y", 1), 1);
  EXPECT_EQ(term.GetKey(), 'y');
  char buf[64];
  // The prompt must have been flushed by GetKey, otherwise this read would block. The check of n
  // keeps a failed read's -1 from becoming a huge length.
  ssize_t n = read(sv[1], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Press a key: ");
  // Closing the caller's end is the socket's form of a hang-up.
  close(sv[1]);
  EXPECT_EQ(EndCode([&] { term.GetKey(); }), kExitCarrierLost);
  EXPECT_FALSE(port.RemoteActive());
  close(sv[0]);
}

TEST(CharsetTest, Utf8SendsPcCharactersAsUtf8AndKeepsControlsAndColours) {
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  RecordingScreen screen;
  for (const char* value : {"utf8", "UTF-8", "cp437", ""}) {
    MemEnv env;
    // Set before the port is made, so that it is in place whenever the port looks it up.
    env.SetEnvVar("BRIVO_CHARSET", std::string(value));
    FakeLine* line = nullptr;
    SerialPort port(env, screen, [&](int) {
      auto l = std::make_unique<FakeLine>(clock);
      line = l.get();
      return l;
    });
    Terminal term(clock, port, screen);
    port.OpenPort(1);
    term.SetForeground(15);
    term.SendLine("\xC9\xCD\xBB \x1b\x07\xB3x\x81");
    line->Flush();
    bool utf8 = std::string(value) == "utf8" || std::string(value) == "UTF-8";
    EXPECT_EQ(port.utf8(), utf8) << value;
    // \xC9 becomes U+2554 and \x81 becomes U+00FC by the PC's code page 437, while Esc and the
    // bell stay single bytes, so colour sequences still work.
    EXPECT_EQ(line->written(), utf8 ? "\x1b[1;37m\u2554\u2550\u2557 \x1b\x07\u2502x\u00fc\r\n"
                                    : "\x1b[1;37m\xC9\xCD\xBB \x1b\x07\xB3x\x81\r\n")
        << value;
    EXPECT_NE(screen.TakeLog().find("\xC9\xCD\xBB"), std::string::npos) << "the local screen keeps PC text";
  }
}

// ---- clocks

TEST_F(TerminalTest, MinuteCountAndStopwatch) {
  // The count is ((year - 1980) * 372 + month * 31 + day) * 1440 plus the minutes of the day. Here
  // 4836 + 93 + 7 = 4936 days give 7107840, and 09:05 adds 545.
  EXPECT_EQ(term_.MinutesNow(), 7108385);  // the fixture's clock: 7 March 1993, 09:05
  // Every month counts 31 days and every year 372, so the count jumps at a shorter month's
  // end and runs on without a gap into the next year.
  struct Case {
    DateTime t;
    int32_t minutes;
  } cases[] = {
      {DateTime{1980, 1, 1, 0, 0, 0, 0, 0}, 46080},
      {DateTime{1980, 12, 31, 23, 59, 0, 0, 0}, 581759},
      {DateTime{1981, 1, 1, 0, 0, 0, 0, 0}, 581760},
      {DateTime{1993, 2, 28, 23, 59, 0, 0, 0}, 7094879},
      {DateTime{1993, 3, 1, 0, 0, 0, 0, 0}, 7099200},
      {DateTime{2024, 5, 1, 12, 0, 59, 99, 0}, 23795280},  // seconds do not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Terminal::MinuteCount(c.t), c.minutes)
        << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hour << ":" << c.t.minute;
  }
  EXPECT_EQ(Terminal::AddMinutes(100, 45), 145);
  term_.StopwatchStart();
  clock_.Advance(1500);
  term_.StopwatchStop();
  // The start is kept in seconds since midnight, with the clock's 25 hundredths as 0.25.
  EXPECT_DOUBLE_EQ(term_.stopwatch_start(), 9 * 3600 + 5 * 60 + 7.25);
  EXPECT_DOUBLE_EQ(term_.StopwatchElapsed(), 1.5);
}

// ---- port layer

TEST_F(TerminalTest, PortOpensOnlyForPorts1To9AndProgramsTheSpeed) {
  port_.OpenPort(0);
  EXPECT_FALSE(port_.RemoteActive());
  // For port 0 the factory is not even called.
  EXPECT_EQ(line_, nullptr);
  port_.OpenPort(3);
  port_.SetPortSpeed(3, 2400);
  EXPECT_TRUE(port_.RemoteActive());
  EXPECT_EQ(port_.port_number(), 3);
  EXPECT_EQ(line_->speed(), 2400);
  term_.SendText("x");
  EXPECT_EQ(port_.HandOverLine(), 99);
  EXPECT_EQ(line_->written(), "x") << "flushed before the child runs";
  port_.TakeBackLine();
  port_.ClosePort(3);
  EXPECT_FALSE(port_.RemoteActive());
  port_.ClosePort(0);  // harmless twice, and for port 0
}

TEST(CaptureTest, CaptureFileGetsTextAndLinesButNotNumbers) {
  MemEnv mem;
  MemDir dir(mem);
  FaultEnv env(mem);
  // The capture file is created in the current folder, so the test moves into its own first.
  ASSERT_TRUE(env.ChangeDir(dir.path()).ok());
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  RecordingScreen screen;
  SerialPort port(env, screen, [&](int) { return std::make_unique<FakeLine>(clock); });
  Terminal term(clock, port, screen);
  port.StartCapture("3");
  EXPECT_TRUE(port.capture_on());
  term.SendText("abc");
  term.SendNumber(5);
  term.SendLine("def");
  term.ClearScreen();
  port.StopCapture();
  EXPECT_FALSE(port.capture_on());
  term.SendText("after");
  EXPECT_EQ(dir.ReadFile("scren3.sav"), "abcdef\r\n");

  // A write failure turns capture off; the session goes on.
  port.StartCapture("3");
  // The first write, "one", succeeds and the second fails, which stops the capture. The file then
  // holds just "one", so StartCapture had also discarded the earlier "abcdef".
  env.FailFrom(FaultOp::kWrite, 2, dos_error::kDiskWrite);
  term.SendText("one");
  term.SendText("two");
  EXPECT_FALSE(port.capture_on());
  term.SendLine("three");
  EXPECT_NE(screen.log().find("three"), std::string::npos);
  port.StopCapture();
  EXPECT_EQ(dir.ReadFile("scren3.sav"), "one");
}

}  // namespace
}  // namespace brivo
