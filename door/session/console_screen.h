// The door's local screen on the PC text screen model, drawn on a terminal when one is
// attached.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "door/session/local_screen.h"
#include "platform/console/pc_screen.h"
#include "platform/status.h"

namespace brivo::console {
class Console;
}

namespace brivo {

// The local screen as a PcScreen model only: what the door shows is kept (for a later
// terminal, and for tests), keys come from PressKey.
class PcLocalScreen : public LocalScreen {
 public:
  console::PcScreen& model() { return model_; }
  const console::PcScreen& model() const { return model_; }
  // Queues a key as ReadKey hands it out (0 then the scan code for an extended key).
  void PressKey(int code) { keys_.push_back(code); }

  void SetWindow(int left, int top, int right, int bottom) override {
    model_.Window(left, top, right, bottom);
  }
  void ClearWindow() override { model_.ClrScr(); }
  void ClearToLineEnd() override { model_.ClrEol(); }
  void GotoXY(int column, int row) override { model_.GotoXY(column, row); }
  int CursorX() const override { return model_.WhereX(); }
  int CursorY() const override { return model_.WhereY(); }
  void SetTextColour(int colour) override {
    model_.TextColor(colour >= 16 ? (colour % 16) | console::pc_colour::kBlink : colour);
  }
  void SetTextBackground(int colour) override { model_.TextBackground(colour); }
  void Write(std::string_view text) override { model_.Write(text); }
  bool KeyPressed() override { return !keys_.empty(); }
  int ReadKey() override {
    if (keys_.empty()) return 0;
    int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  int key_fd() const override { return -1; }
  void Refresh() override {}

 protected:
  std::deque<int> keys_;

 private:
  console::PcScreen model_;
};

// The local screen drawn on a terminal with the console layer: the model above, rendered
// (only what changed) before every wait, keys read from the terminal as PC keys.
class ConsoleScreen : public PcLocalScreen {
 public:
  explicit ConsoleScreen(std::unique_ptr<console::Console> console);
  ~ConsoleScreen() override;  // shows the last screen, then gives the terminal back

  bool KeyPressed() override;
  int key_fd() const override;
  void Refresh() override;

  // For a child program that uses the same terminal: Suspend before, Resume after.
  console::Console& console() { return *console_; }

 private:
  std::unique_ptr<console::Console> console_;
};

// The door's local screen on a terminal: its own (tty_path empty) or the device named;
// term empty means $TERM.
Result<std::unique_ptr<ConsoleScreen>> OpenConsoleScreen(const std::string& tty_path,
                                                         const std::string& term = {});

}  // namespace brivo
