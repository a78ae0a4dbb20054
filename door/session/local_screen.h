// The sysop's local screen and keyboard as the door sees them: an 80 x 25 PC text screen
// with a text window, colours and teletype output, and the PC keyboard.
//
// Coordinates are 1-based. The window starts as the whole screen; GotoXY, CursorX/Y and
// ClearWindow work inside it. Teletype output wraps at the window's right edge and scrolls
// the window; CR, LF, BS and BEL act as on the PC.
#pragma once

#include <string_view>

namespace brivo {

class LocalScreen {
 public:
  virtual ~LocalScreen() = default;

  virtual void SetWindow(int left, int top, int right, int bottom) = 0;
  virtual void ClearWindow() = 0;    // and the cursor to the window's top left
  virtual void ClearToLineEnd() = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual int CursorX() const = 0;
  virtual int CursorY() const = 0;
  // Text colour 0-15; 16 and above shows as the colour modulo 16, blinking.
  virtual void SetTextColour(int colour) = 0;
  virtual void SetTextBackground(int colour) = 0;
  // Teletype output of PC text in the current colours.
  virtual void Write(std::string_view text) = 0;

  // The keyboard: a key is an 8-bit code; an extended key (function and cursor keys, Alt
  // combinations) reads as 0 followed by its scan code.
  virtual bool KeyPressed() = 0;
  virtual int ReadKey() = 0;
  // A descriptor that becomes readable when a key may be waiting, or -1.
  virtual int key_fd() const = 0;
  // Shows what changed on the attached terminal, if any; called before every wait.
  virtual void Refresh() = 0;
};

// A screen that shows nothing and has no keyboard (a remote session without a console).
class NoLocalScreen : public LocalScreen {
 public:
  void SetWindow(int, int, int, int) override {}
  void ClearWindow() override {}
  void ClearToLineEnd() override {}
  void GotoXY(int, int) override {}
  int CursorX() const override { return 1; }
  int CursorY() const override { return 1; }
  void SetTextColour(int) override {}
  void SetTextBackground(int) override {}
  void Write(std::string_view) override {}
  bool KeyPressed() override { return false; }
  int ReadKey() override { return 0; }
  int key_fd() const override { return -1; }
  void Refresh() override {}
};

}  // namespace brivo
