// The door's screens that are not menus: the full-screen error message, the sysop's screen
// files, the rule drawn between parts of a listing and the local copy's folder prompt.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace brivo {

class Terminal;

// The screen files of the door's directory.
enum class ScreenFile {
  kHelp,      // BRIVOHLP.lst
  kScanHelp,  // BRIVOSCN.lst
  kCapture,   // "scren" + node + ".sav"
  kHoldHelp,  // brivohld.lst
};
std::string ScreenFileName(ScreenFile kind, std::string_view node);

// Full-screen error: " *** ERROR  *** " blinking light red at column 4, row 12, then the
// message in white; 3 seconds.
void ShowError(Terminal& term, std::string_view message);
// Clears the screen and sends every line of the file; except for the capture, then " "
// and "Press any key" and waits for a key. A missing file is a run-time error.
void ShowTextFile(Env& env, Terminal& term, ScreenFile kind, std::string_view node);
// Colour 9, 78 box-drawing characters 0xC4, colour 15.
void DrawRule(Terminal& term);

// Where the local copy's folder prompt is shown.
enum class PathPrompt {
  kLocalScreen,  // on the local screen only, which also gets the line end
  kTerminal,     // sent as any text, the editor ending the line
};
// Asks the sysop at the console for the folder of a local copy: "Enter Pathname " and an
// answer of up to `max_chars` characters, pre-filled with `offered` (cut to fit). The answer
// comes back closed by a separator: "\" is added unless it ends in "\" or "/", either of
// which closes a folder name on this system.
std::string AskLocalCopyFolder(Terminal& term, std::string_view offered, int max_chars,
                               PathPrompt where);

}  // namespace brivo
