// The door's terminal: every screen goes to the caller's line (when RemoteActive) and to the
// sysop's local screen; keys come from either. It also keeps the session clock with the
// time limit and the inactivity watch, the local status line, and a stopwatch.
//
// Time limits and inactivity count real minutes from the monotonic clock (SessionMinute);
// MinutesNow, the calendar minute count, is only for values written into files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "platform/dos_time.h"

namespace brivo {

// The text an InputLine edits. Emptying the text keeps the character last stored in the
// first position (`first`): the main menu repeats the previous command with it.
struct InputBuffer {
  std::string text;
  char first = 0;
};

inline constexpr int kUnknownColour = 56;  // current colours at start: always send the first change

class Terminal {
 public:
  Terminal(Clock& clock, SerialPort& port, LocalScreen& screen);

  // -- state set at start-up, by the options and by the drop file
  bool ansi_on() const { return ansi_on_; }
  void set_ansi_on(bool on) { ansi_on_ = on; }
  bool local_bell() const { return local_bell_; }
  void set_local_bell(bool on) { local_bell_ = on; }
  bool local_mode() const { return local_mode_; }
  void set_local_mode(bool on) { local_mode_ = on; }
  int current_foreground() const { return fg_; }
  int current_background() const { return bg_; }
  // The main program sets the remembered foreground to 0 after start-up.
  void set_current_foreground(int f) { fg_ = f; }

  SerialPort& port() { return port_; }
  LocalScreen& screen() { return screen_; }
  Clock& clock() { return clock_; }

  // -- output
  // The text to the line (RemoteActive), the local screen and the capture. A text that
  // starts with BEL is not shown locally when LocalBell is off, except in local mode.
  void SendText(std::string_view text);
  // As SendText (without the BEL rule), then a line end.
  void SendLine(std::string_view text = {});
  // The decimal digits, to the line and the local screen (not to the capture).
  void SendNumber(int16_t n);
  void ClearScreen();
  void CursorTo(int column, int row);
  void CursorToOrPad(int column, int row);
  // Colours 0-15, +128 for blinking (foreground only); nothing at all without AnsiOn.
  void SetForeground(int f);
  void SetBackground(int b);
  void SetColours(int f, int b);
  // A text with control-C colour codes; ends in white on black.
  void SendColourText(std::string_view text);
  // The character, 200 ms, a backspace.
  void FlashChar(char c);
  // Writes what is queued for the line, refreshes the local screen, then lets ms pass.
  void Pause(int64_t ms);

  // -- input
  // One key from the line or the local keyboard. Watches the time limit (SessionEnd(41)),
  // inactivity (SessionEnd(43)) and the carrier (SessionEnd(42)).
  //
  // DEL (127), which most terminals send for their Backspace key, reads as BS (8). The key
  // sequences a caller's terminal sends for cursor, editing and function keys (ESC [ ... and
  // ESC O x) are read whole and dropped, like the local keyboard's extended keys; an ESC
  // that nothing follows within kKeySequenceWaitMs is the Esc key, and an ESC followed by
  // anything else is Esc and then that key.
  char GetKey();
  static constexpr int64_t kKeySequenceWaitMs = 100;
  static constexpr size_t kMaxKeySequence = 16;
  // The line editor: position is 1-based (the text holds position - 1 characters; below 2
  // the text is emptied, else shown); at most limit - 1 characters are taken.
  void InputLine(InputBuffer& buffer, int limit, bool line_end, int position = 1);

  // -- the session clock
  // Whole minutes since the terminal was made, from the monotonic clock.
  int64_t SessionMinute();
  // The calendar minute count for files: (year-1980)*535680 + (month*31+day)*1440 +
  // hour*60 + minute.
  int32_t MinutesNow();
  static int32_t MinuteCount(const DateTime& t);
  static int32_t AddMinutes(int32_t count, int32_t minutes) {
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(minutes));
  }
  // Deadline := now + minutes (session minutes).
  void SetDeadline(int minutes);
  int64_t deadline() const { return deadline_; }
  int64_t MinutesLeft() { return deadline_ - SessionMinute(); }
  // Milliseconds until GetKey ends the session for time (one minute before the deadline);
  // 0 when that time has come. External programs are bounded by it.
  int64_t MillisLeft();
  // The session driver sets 5 at session start; GetKey lowers it.
  void set_warnings_left(int n) { warnings_left_ = n; }
  int warnings_left() const { return warnings_left_; }

  // -- the local status line (rows 24-25; the door's window is rows 1-23)
  // name is padded (or cut) to 35 characters.
  void SetStatusData(std::string_view name, int security, uint16_t packet_limit,
                     uint16_t area_limit);
  // Redraws row 24 with the minutes left at `now`; `extra` is appended (the main menu adds
  // "\xB3Mp " and the packed count).
  void UpdateStatusLine(int64_t now, std::string_view extra = {});
  void UpdateStatusLine() { UpdateStatusLine(SessionMinute()); }
  const std::string& status_name() const { return status_name_; }
  int status_security() const { return status_security_; }

  // -- stopwatch: seconds since midnight
  void StopwatchStart();
  void StopwatchStop();
  double stopwatch_start() const { return watch_start_; }
  double stopwatch_stop() const { return watch_stop_; }
  double StopwatchElapsed() const { return watch_stop_ - watch_start_; }

 private:
  // To the line and the local screen, and to the capture when `capture`.
  void Emit(std::string_view text, bool capture, bool show_locally = true);
  void SendAnsi(std::string_view seq);
  void CheckTimeLimit(int64_t now);
  // After an ESC from the line: true when a key sequence followed (it is read and dropped).
  bool SkipKeySequence();
  // The next byte from the line within kKeySequenceWaitMs, or -1.
  int NextSequenceByte();
  double SecondsSinceMidnight();

  Clock& clock_;
  SerialPort& port_;
  LocalScreen& screen_;
  int64_t origin_ms_;

  bool ansi_on_ = true;
  bool local_bell_ = true;
  bool local_mode_ = false;
  int fg_ = kUnknownColour;
  int bg_ = kUnknownColour;
  bool blink_pending_ = false;
  int64_t deadline_ = 300;
  int warnings_left_ = 5;

  std::string status_name_ = std::string(35, ' ');
  int status_security_ = 0;
  uint16_t packet_limit_ = 65535;
  uint16_t area_limit_ = 65535;

  std::string pending_keys_;  // line bytes read behind an ESC that began no sequence

  double watch_start_ = 0;
  double watch_stop_ = 0;
};

}  // namespace brivo
