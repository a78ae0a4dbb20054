/*
 * Draws the inherited screen model on a terminal and turns terminal keys into queued codes.
 * ReadKey, also inherited, only empties the queue, so KeyPressed must be called for a terminal key
 * to reach it.
 */
#include "door/session/console_screen.h"

#include <utility>

#include "platform/console/console.h"

namespace brivo {

ConsoleScreen::ConsoleScreen(std::unique_ptr<console::Console> console)
    : console_(std::move(console)) {}

ConsoleScreen::~ConsoleScreen() {
  if (console_) {
    // The last picture has to be drawn before Close gives up the terminal.
    console_->Render(model());
    console_->Close();
  }
}

bool ConsoleScreen::KeyPressed() {
  // Codes still queued go first, so the second half of an extended key is read before another key
  // is fetched.
  if (!keys_.empty()) return true;
  std::optional<console::PcKey> k = console_->ReadKey();
  if (!k) return false;
  if (k->ch == 0) {
    // An extended key, or Ctrl-@ (scan code 3): 0 and then the scan code, as the PC gives it.
    keys_.push_back(0);
    keys_.push_back(k->scan != 0 ? k->scan : 3);
  } else {
    keys_.push_back(k->ch);
  }
  return true;
}

int ConsoleScreen::key_fd() const { return console_->input_fd(); }

void ConsoleScreen::Refresh() { console_->Render(model()); }

Result<std::unique_ptr<ConsoleScreen>> OpenConsoleScreen(const std::string& tty_path,
                                                         const std::string& term) {
  console::Console::Options options;
  options.tty_path = tty_path;
  options.term = term;
  auto c = console::Console::Open(options);
  if (!c.ok()) return c.status();
  return std::make_unique<ConsoleScreen>(std::move(c).value());
}

}  // namespace brivo
