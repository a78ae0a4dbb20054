#include "door/driver/driver.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "door/session/console_screen.h"
#include "door/session/startup.h"
#include "platform/console/cp437.h"
#include "platform/line/line.h"

namespace brivo {
namespace {

// The screen's rows from the top down to the last one that holds text, as the terminal's
// own (UTF-8) text with trailing blanks cut.
std::string LastScreenText(const console::PcScreen& m) {
  std::vector<std::string> rows;
  size_t last = 0;
  for (int r = 1; r <= console::PcScreen::kRows; ++r) {
    std::string row;
    for (int c = 1; c <= console::PcScreen::kCols; ++c) {
      uint8_t ch = m.At(c, r).ch;
      row.push_back(static_cast<char>(ch == 0 ? ' ' : ch));
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
    if (!row.empty()) last = rows.size();
  }
  std::string out;
  for (size_t i = 0; i < last; ++i) out += console::Cp437ToUtf8(rows[i]) + "\r\n";
  return out;
}

}  // namespace

int RunDoorProgram(const std::vector<std::string>& args) {
  Env& env = Env::Default();
  ConsoleChoice choice = ChooseConsole(args, env);
  std::unique_ptr<ConsoleScreen> console;
  // The door's own terminal is a local screen only when it is a terminal: a local session
  // or holding run started from a script or a scheduler (cron) has nobody looking, and
  // then standard output stays silent and standard error gets the one line below.
  if (choice.attached && choice.tty_path.empty() && !(StdinIsTerminal() && StdoutIsTerminal()))
    choice.attached = false;
  if (choice.attached) {
    // A terminal that cannot be driven leaves the door without a local screen; the caller's
    // session goes on.
    Result<std::unique_ptr<ConsoleScreen>> opened = OpenConsoleScreen(choice.tty_path, "");
    if (opened.ok()) console = std::move(opened).value();
  }
  NoLocalScreen none;
  LocalScreen& screen = console ? static_cast<LocalScreen&>(*console) : none;
  // After the console: hang-up and termination signals become carrier loss.
  InstallLineSignals();
  std::string sysop_line;
  int code = RunDoor(args, env, screen, &sysop_line);
  if (!console && !sysop_line.empty()) {
    // Nobody sees the door's local texts: the reason goes where a front end logs it.
    std::string text = sysop_line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  if (console) {
    // Giving the terminal back takes the console's screen away; what the door showed last
    // ("Carrier lost", "Normal termination", an error report) is written out again so that
    // the sysop can still read it.
    std::string text = LastScreenText(console->model());
    console.reset();
    if (choice.tty_path.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      std::ofstream tty(choice.tty_path, std::ios::binary | std::ios::app);
      tty << text;
    }
  }
  return code;
}

}  // namespace brivo
