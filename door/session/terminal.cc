#include "door/session/terminal.h"

#include <algorithm>
#include <string>

#include "platform/console/pc_screen.h"
#include "shared/text.h"

namespace brivo {
namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;
constexpr char kBs = 8;
constexpr char kCr = 13;
constexpr char kDel = 127;

// PC colour (0-7) -> ANSI colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int64_t kMinuteMs = 60000;

std::string BackgroundParam(int b) { return std::to_string(kAnsiColour[b & 7] + 40); }

// The foreground parameter: ANSI number + 30, "1;" in front for a bright colour.
std::string ForegroundParam(int c) {
  std::string p = c > 7 ? "1;" : "";
  return p + std::to_string(kAnsiColour[c & 7] + 30);
}

}  // namespace

Terminal::Terminal(Clock& clock, SerialPort& port, LocalScreen& screen)
    : clock_(clock), port_(port), screen_(screen), origin_ms_(clock.MonotonicMillis()) {
  SetDeadline(300);
}

// ---- output

void Terminal::Emit(std::string_view text, bool capture, bool show_locally) {
  if (text.empty()) return;
  port_.SendChars(text);
  if (show_locally) screen_.Write(text);
  if (capture) port_.Capture(text);
}

void Terminal::SendText(std::string_view text) {
  bool show = !(!text.empty() && text[0] == kBel && !local_bell_ && !local_mode_);
  Emit(text, true, show);
}

void Terminal::SendLine(std::string_view text) {
  Emit(text, true);
  Emit("\r\n", true);
}

void Terminal::SendNumber(int16_t n) { Emit(std::to_string(n), false); }

void Terminal::ClearScreen() {
  if (ansi_on_) {
    // ANSI.SYS homes the cursor on "clear screen"; most terminals callers use today
    // (PuTTY, xterm, tmux) leave it where it was, so the home position is sent too.
    port_.SendChars("\x1b[2J\x1b[H");
  } else {
    port_.SendChars("\f");
  }
  screen_.ClearWindow();
}

void Terminal::CursorTo(int column, int row) {
  if (!ansi_on_) return;
  port_.SendChars("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
  screen_.GotoXY(column, row);
}

void Terminal::CursorToOrPad(int column, int row) {
  if (ansi_on_) {
    CursorTo(column, row);
  } else if (column > 0) {
    Emit(std::string(static_cast<size_t>(column), ' '), false);
  }
}

void Terminal::SendAnsi(std::string_view seq) { port_.SendChars(seq); }

void Terminal::SetForeground(int f) {
  if (!ansi_on_) return;
  if (port_.RemoteActive() && f != fg_) {
    int c = f;
    if (c > 16) {
      if (c >= 128) c -= 128;
      blink_pending_ = true;
    }
    c &= 15;
    std::string param;
    if (f < 8 && fg_ > 7) {
      param = "0;";
      if (bg_ != 0 && bg_ >= 0 && bg_ <= 7) param += BackgroundParam(bg_) + ";";
    }
    param += ForegroundParam(c);
    std::string seq;
    if (!blink_pending_ && fg_ >= 128) seq += "\x1b[0m";
    if (blink_pending_ && fg_ < 16) {
      seq += "\x1b[5m";
      blink_pending_ = false;
    }
    seq += "\x1b[" + param + "m";
    SendAnsi(seq);
  }
  screen_.SetTextColour(f >= 16 ? (f % 16) + 128 : f);
  fg_ = f;
}

void Terminal::SetBackground(int b) {
  if (!ansi_on_) return;
  if (port_.RemoteActive() && b != bg_) SendAnsi("\x1b[" + BackgroundParam(b) + "m");
  screen_.SetTextBackground(b);
  bg_ = b;
}

void Terminal::SetColours(int f, int b) {
  if (!ansi_on_) return;
  if (port_.RemoteActive()) {
    if (f != fg_ && b != bg_) {
      int c = f;
      if (c > 16) {
        if (c >= 128) c -= 128;
        blink_pending_ = true;
      }
      c &= 15;
      std::string seq;
      // Bright to normal needs an attribute reset, or the new colour shows bright.
      std::string reset = (f < 8 && fg_ > 7) ? "0;" : "";
      if (!blink_pending_ && fg_ >= 128) seq += "\x1b[0m";
      if (blink_pending_ && fg_ < 16) {
        seq += "\x1b[5m";
        blink_pending_ = false;
      }
      seq += "\x1b[" + reset + ForegroundParam(c) + ";" + BackgroundParam(b) + "m";
      SendAnsi(seq);
      screen_.SetTextColour(f >= 16 ? (f % 16) + 128 : f);
      screen_.SetTextBackground(b);
      fg_ = f;
      bg_ = b;
      return;
    }
    if (f != fg_) SetForeground(f);
    if (b != bg_) SetBackground(b);
  }
  screen_.SetTextColour(f >= 16 ? (f % 16) + 128 : f);
  screen_.SetTextBackground(b);
  fg_ = f;
  bg_ = b;
}

void Terminal::SendColourText(std::string_view text) {
  int fg = 7, bg = 0;
  bool blink = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == 3) {
      if (i + 1 >= text.size()) break;
      unsigned char code = static_cast<unsigned char>(text[++i]);
      // The digit or the control character of the code's value.
      if (code >= '0' && code <= '9') code = static_cast<unsigned char>(code - '0');
      if (auto pair = console::ColourCodePair(code)) {
        fg = pair->fg & 15;
        blink = pair->fg >= 128;
        bg = pair->bg;
      }
      continue;
    }
    SetForeground(fg + (blink ? 128 : 0));
    SetBackground(bg);
    SendText(std::string_view(&text[i], 1));
  }
  SetForeground(15);
  SetBackground(0);
}

void Terminal::FlashChar(char c) {
  SendText(std::string_view(&c, 1));
  Pause(200);
  SendText("\b");
}

void Terminal::Pause(int64_t ms) {
  port_.Flush();
  screen_.Refresh();
  clock_.SleepMillis(ms);
}

// ---- the clock

int64_t Terminal::SessionMinute() { return (clock_.MonotonicMillis() - origin_ms_) / kMinuteMs; }

int32_t Terminal::MinuteCount(const DateTime& t) {
  uint32_t v = static_cast<uint32_t>(t.year - 1980) * 535680u +
               static_cast<uint32_t>(t.month * 31 + t.day) * 1440u +
               static_cast<uint32_t>(t.hour * 60 + t.minute);
  return static_cast<int32_t>(v);
}

int32_t Terminal::MinutesNow() { return MinuteCount(clock_.Now()); }

void Terminal::SetDeadline(int minutes) { deadline_ = SessionMinute() + minutes; }

int64_t Terminal::MillisLeft() {
  const int64_t end = (deadline_ - 1) * kMinuteMs;
  return std::max<int64_t>(0, end - (clock_.MonotonicMillis() - origin_ms_));
}

// The time warnings count down 4, 3, 2, 1 at 5, 4, 3, 2 minutes before the deadline; the
// session ends 1 minute before it. Minutes that passed while the door was busy elsewhere
// are caught up: the warning for the minutes really left is shown once, and a limit
// already passed ends the session.
void Terminal::CheckTimeLimit(int64_t now) {
  int64_t left = deadline_ - now;
  if (left > 5 || left > warnings_left_) return;
  UpdateStatusLine(now);
  warnings_left_ = static_cast<int>(std::max<int64_t>(left - 1, 0));
  if (warnings_left_ == 0) {
    SendLine("Sorry out of time.");
    port_.Flush();
    throw SessionEnd(kExitOutOfTime);
  }
  SendText("Warning only ");
  SendNumber(static_cast<int16_t>(warnings_left_));
  SendText(" minutes left!!");
}

// ---- input

int Terminal::NextSequenceByte() {
  int c = port_.ReceiveChar();
  if (c >= 0) return c;
  port_.Wait(-1, kKeySequenceWaitMs);
  return port_.ReceiveChar();
}

bool Terminal::SkipKeySequence() {
  int c = NextSequenceByte();
  if (c < 0) return false;  // the Esc key alone
  if (c == 'O') {
    NextSequenceByte();  // SS3: one final byte (F1-F4, cursor keys in application mode)
    return true;
  }
  if (c != '[') {
    pending_keys_.push_back(static_cast<char>(c));
    return false;
  }
  // CSI: parameter and intermediate bytes, then one final byte from 0x40 to 0x7E. The Linux
  // console's F1-F5 are ESC [ [ and a letter.
  for (size_t n = 0; n < kMaxKeySequence; ++n) {
    c = NextSequenceByte();
    if (c < 0) break;
    if (n == 0 && c == '[') continue;
    if (c >= 0x40 && c <= 0x7E) break;
    if (c < 0x20 || c > 0x3F) {
      // No part of a sequence: the sequence was cut off, and this is a key of its own.
      pending_keys_.push_back(static_cast<char>(c));
      break;
    }
  }
  return true;
}

char Terminal::GetKey() {
  for (;;) {
    if (!pending_keys_.empty()) {
      char k = pending_keys_.front();
      pending_keys_.erase(0, 1);
      return k == kDel ? kBs : k;
    }
    port_.Flush();
    screen_.Refresh();
    int64_t inactive_limit = SessionMinute() + 1;
    bool warned = false;
    bool local_key = false;
    // A keyboard descriptor that keeps waking the wait without giving keys (a console
    // whose terminal went away) is left out, so that the wait cannot spin.
    int idle_key_wakes = 0;
    bool key_woke = false;
    for (;;) {
      int64_t now = SessionMinute();
      CheckTimeLimit(now);
      if (now > inactive_limit) {
        UpdateStatusLine(now);
        if (warned) {
          SendLine("Sorry you took too long....");
          port_.Flush();
          throw SessionEnd(kExitInactive);
        }
        SendText("Please respond!");
        warned = true;
        ++inactive_limit;
      }
      local_key = screen_.KeyPressed();
      port_.WatchCarrier();
      if (local_key || port_.CharWaiting()) break;
      if (idle_key_wakes <= 100) idle_key_wakes = key_woke ? idle_key_wakes + 1 : 0;
      // Nothing yet: sleep until something arrives or the next minute starts.
      screen_.Refresh();
      int64_t elapsed = clock_.MonotonicMillis() - origin_ms_;
      int64_t next_minute = (elapsed / kMinuteMs + 1) * kMinuteMs;
      int key_fd = idle_key_wakes > 100 ? -1 : screen_.key_fd();
      key_woke = port_.Wait(key_fd, next_minute - elapsed).key;
    }
    if (local_key) {
      int k = screen_.ReadKey();
      if (k == 0) {
        screen_.ReadKey();  // extended key: dropped
        continue;
      }
      return k == kDel ? kBs : static_cast<char>(k);
    }
    int c = port_.ReceiveChar();
    if (c == kDel) return kBs;
    if (c == kEsc) {
      if (SkipKeySequence()) continue;  // a cursor or function key: dropped
      return kEsc;
    }
    if (c >= 0) return static_cast<char>(c);
  }
}

void Terminal::InputLine(InputBuffer& buffer, int limit, bool line_end, int position) {
  int p = position;
  std::string& text = buffer.text;
  if (p < 2) {
    text.clear();
    p = 1;
  } else {
    if (text.size() > static_cast<size_t>(p - 1)) text.resize(static_cast<size_t>(p - 1));
    p = static_cast<int>(text.size()) + 1;
    SendText(text);
  }
  for (;;) {
    char c = GetKey();
    unsigned char u = static_cast<unsigned char>(c);
    if (c == kBs) {
      --p;
      if (p < 1) {
        p = 1;
      } else {
        SendText("\b \b");
      }
      text.resize(static_cast<size_t>(p - 1));
    } else if (c == kEsc) {
      for (size_t i = 0; i < text.size(); ++i) SendText("\b \b");
      text.clear();
      p = 1;
    } else if (u >= 32 && u <= 126 && p < limit) {
      text.push_back(c);
      if (p == 1) buffer.first = c;
      SendText(std::string_view(&c, 1));
      ++p;
    } else if (c == kCr) {
      break;
    } else {
      SendText(std::string(1, kBel));
    }
  }
  if (line_end) SendLine();
}

// ---- status line

void Terminal::SetStatusData(std::string_view name, int security, uint16_t packet_limit,
                             uint16_t area_limit) {
  status_name_ = std::string(name.substr(0, 35));
  status_name_.resize(35, ' ');
  status_security_ = security;
  packet_limit_ = packet_limit;
  area_limit_ = area_limit;
}

void Terminal::UpdateStatusLine(int64_t now, std::string_view extra) {
  int x = screen_.CursorX();
  int y = screen_.CursorY();
  screen_.SetWindow(1, 1, 80, 25);
  screen_.SetTextBackground(7);
  screen_.SetTextColour(0);
  screen_.GotoXY(1, 24);
  screen_.ClearToLineEnd();
  std::string line = status_name_;
  line += "\xB3 Sec.";
  line += RightAligned(status_security_, 4);
  line += "\xB3 Tm.";
  line += RightAligned(deadline_ - now, 4);
  line += "\xB3";
  line += "P ";
  line += std::to_string(packet_limit_);
  line += "\xB3" "C ";
  line += std::to_string(area_limit_);
  line += extra;
  if (line.size() > 80) line.resize(80);
  screen_.Write(line);
  screen_.SetWindow(1, 1, 80, 23);
  screen_.SetTextBackground(0);
  screen_.SetTextColour(15);
  screen_.GotoXY(x, y);
}

// ---- stopwatch

double Terminal::SecondsSinceMidnight() {
  DateTime t = clock_.Now();
  int32_t whole = static_cast<int32_t>(t.hour) * 3600 + t.minute * 60 + t.second;
  return whole + t.hundredths / 100.0;
}

void Terminal::StopwatchStart() { watch_start_ = SecondsSinceMidnight(); }
void Terminal::StopwatchStop() { watch_stop_ = SecondsSinceMidnight(); }

}  // namespace brivo
