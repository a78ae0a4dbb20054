// The PC screen and keyboard on a terminal: renders a PcScreen with ncursesw and reads
// keys as the PC keyboard gives them (an ASCII character, or an extended key's scan code).
//
// One Console drives one terminal: the program's own (standard input and output) or a
// terminal device named by its path. While a Console is open its terminal is in raw
// mode; the modes are restored when it is closed or destroyed, at exit(), on SIGINT,
// SIGTERM and SIGHUP (the signal is then delivered as before), on std::terminate, and by
// RestoreConsoles(), which an exit path may call at any time.
//
// Code page 437 bytes are shown as their Unicode characters; the 16 PC foreground and 8
// background colours as the terminal's colours (bright as bold where the terminal has only
// eight colours), blink as the terminal's blink attribute.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/console/pc_screen.h"
#include "platform/status.h"

namespace brivo::console {

// Scan codes of the PC's extended keys.
namespace scan {
inline constexpr uint8_t kShiftTab = 15;
inline constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr uint8_t kF2 = 60;
inline constexpr uint8_t kF10 = 68;
inline constexpr uint8_t kHome = 71;
inline constexpr uint8_t kUp = 72;
inline constexpr uint8_t kPgUp = 73;
inline constexpr uint8_t kLeft = 75;
inline constexpr uint8_t kRight = 77;
inline constexpr uint8_t kEnd = 79;
inline constexpr uint8_t kDown = 80;
inline constexpr uint8_t kPgDn = 81;
inline constexpr uint8_t kIns = 82;
inline constexpr uint8_t kDel = 83;
inline constexpr uint8_t kF11 = 133;
inline constexpr uint8_t kF12 = 134;
inline constexpr uint8_t kAltX = 45;
inline constexpr uint8_t kAltC = 46;
}  // namespace scan

// The scan code of F1..F10 (n = 1..10); 0 for anything else.
uint8_t FunctionKeyScan(int n);
// The scan code of Alt and a letter (either case); 0 when `letter` is not a letter.
uint8_t AltLetterScan(char letter);
// The letter of an Alt scan code (upper case); 0 when the code is no Alt-letter.
char AltScanLetter(uint8_t scan);

// One key press as the PC keyboard reports it: an ordinary key has its character (ch,
// which may be 0 only for Ctrl-@) and scan 0; an extended key has ch 0 and its scan code.
//
// A console opened with mouse reporting also gives left-button clicks: ch and scan 0 and
// the 1-based screen position of the click.
struct PcKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  uint8_t click_col = 0;
  uint8_t click_row = 0;
  bool extended() const { return ch == 0 && scan != 0; }
  bool click() const { return click_col != 0; }
  static PcKey Char(uint8_t c) { return PcKey{c, 0, 0, 0}; }
  static PcKey Extended(uint8_t s) { return PcKey{0, s, 0, 0}; }
  static PcKey Click(int col, int row) {
    return PcKey{0, 0, static_cast<uint8_t>(col), static_cast<uint8_t>(row)};
  }
  bool operator==(const PcKey&) const = default;
};

inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEsc = 27;
inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyTab = 9;

class Console {
 public:
  struct Options {
    // Empty: the program's own terminal (standard input and output). Otherwise the path
    // of a terminal device, opened for reading and writing.
    std::string tty_path;
    // Terminal type; empty means $TERM (and "vt100" when that is unset too).
    std::string term;
    // Report left-button clicks (PcKey::click) where the terminal can.
    bool mouse = false;
  };

  // Takes over the terminal. Fails (with a Status naming the cause) when the device cannot
  // be opened or is no terminal ncurses can drive.
  static Result<std::unique_ptr<Console>> Open(const Options& options);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Draws the cells of `screen` that changed since its last render (all of them after
  // Invalidate), then the cursor (position, visibility and shape), sounds the bells the
  // screen counted, and clears the screen's dirty marks.
  void Render(PcScreen& screen);
  // The next Render repaints everything (after something else wrote to the terminal).
  void Invalidate();

  // The next key, without waiting; nothing when no key is there.
  std::optional<PcKey> ReadKey();
  // The next key, waiting at most `timeout_ms` milliseconds (-1: no limit).
  std::optional<PcKey> WaitKey(int timeout_ms);
  // Whether keys already read from the terminal are waiting in the console (poll() on
  // input_fd() does not see them).
  bool KeyBuffered() const;
  // True once the terminal's input has hung up or failed (no key will come again).
  bool input_closed() const;
  // The descriptor to poll() for input together with other descriptors.
  int input_fd() const;

  // Gives the terminal back (modes restored, screen left as the shell expects) and takes
  // it again; for running another program in the terminal. Resume repaints at the next
  // Render.
  void Suspend();
  void Resume();

  // Restores the terminal's modes now; the Console is unusable afterwards.
  void Close();

  // Width and height of the terminal.
  int columns() const;
  int rows() const;

  struct Impl;

 private:
  explicit Console(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Restores the modes of every open console's terminal. Safe to call more than once and
// from any exit path (it is also called at exit and on the signals above).
void RestoreConsoles();

}  // namespace brivo::console
