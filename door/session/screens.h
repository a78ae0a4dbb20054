// The door's screens that are not menus: the full-screen error message, the sysop's screen
// files and the rule drawn between parts of a listing.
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

}  // namespace brivo
