/*
 * Paints the screens that are not menus through Terminal calls alone; ShowTextFile takes its file
 * name from ScreenFileName and copies the file to the terminal line by line.
 */
#include "door/session/screens.h"

#include "door/session/terminal.h"
#include "platform/typed_file.h"

namespace brivo {

std::string ScreenFileName(ScreenFile kind, std::string_view node) {
  switch (kind) {
    case ScreenFile::kHelp:
      return "BRIVOHLP.lst";
    case ScreenFile::kScanHelp:
      return "BRIVOSCN.lst";
    case ScreenFile::kCapture:
      return "scren" + std::string(node) + ".sav";
    // Leaves the switch for the return below it, so a value outside the enum still gets a name.
    case ScreenFile::kHoldHelp:
      break;
  }
  return "brivohld.lst";
}

void ShowError(Terminal& term, std::string_view message) {
  term.SetColours(15, 0);
  term.ClearScreen();
  term.CursorTo(4, 12);
  term.SetColours(140, 0);
  term.SendText(" *** ERROR  *** ");
  term.SetForeground(15);
  term.SendLine(message);
  term.Pause(3000);
}

void ShowTextFile(Env& env, Terminal& term, ScreenFile kind, std::string_view node) {
  term.ClearScreen();
  TextFile file(env);
  Check(file.OpenRead(ScreenFileName(kind, node)));
  std::string line;
  while (Check(file.ReadLine(&line))) term.SendLine(line);
  (void)file.Close();
  // A capture replays without a prompt, so the function returns after its last line.
  if (kind != ScreenFile::kCapture) {
    term.SendText(" ");
    term.SendText("Press any key");
    term.GetKey();
  }
}

void DrawRule(Terminal& term) {
  term.SetForeground(9);
  term.SendLine(std::string(78, '\xC4'));
  term.SetForeground(15);
}

}  // namespace brivo
