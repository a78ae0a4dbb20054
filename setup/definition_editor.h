// The full-screen editor of brivo.mnu: a choice screen picks the archiver record (F1) or
// the protocol record (F2); the definition screen shows one entry at a time, steps through
// the four entries and their four fields, edits a field in place or clears an entry, and
// packs and writes the record back when it is left.
//
// It draws on the raw PC screen through two text windows (outer: columns 2-79, rows
// 4-21; entry: columns 2-77, rows 8-14), outside the framework's views; whatever the
// framework drew elsewhere stays.
#pragma once

#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/pc_screen.h"
#include "platform/env.h"
#include "setup/framework.h"

namespace brivo::setup {

// Runs the editor on brivo.mnu in the current directory of `env` (created with two
// records of empty entries when missing). A file without the record asked for ends the
// program with run-time error 100.
void RunDefinitionEditor(Ui& ui, Env& env);

// ---- Field editors ----
// Both edit `line` in place at window position (x, y) of the current text window, with at
// most n characters; they return the key that ended them (Enter, Esc, or for the colour
// editor also Up or Down).

// Draws a description with its colour codes at the cursor, from light grey on black;
// ends in white on black.
void DrawColourText(PcScreen& s, std::string_view text);
// Keys and commands: returns the line padded with blanks to n characters.
PcKey PlainLineEditor(Ui& ui, std::string& line, int n, int x, int y);
// Descriptions, with Ctrl-P and a digit for a colour code; trailing blanks are removed on
// Enter and Esc (not on Up and Down).
PcKey ColourLineEditor(Ui& ui, std::string& line, int n, int x, int y);

}  // namespace brivo::setup
