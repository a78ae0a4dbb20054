// The door's own helpers: file tests and copies, number and text conversions, the
// full-screen error message and the sysop's screen files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "shared/text.h"  // StrToInt, IntToStr, ZeroPad2, ZeroPad3, RightAligned

namespace brivo {

class Terminal;

// The text without every control-C (byte 3) and the byte after it.
std::string StripColourCodes(std::string_view text);
// The first name upper-cased equals the second upper-cased with trailing blanks removed.
bool SameName(std::string_view a, std::string_view b);

// A directory search with every attribute finds a match for the name or pattern.
bool FileExists(Env& env, std::string_view pattern);
// Size in bytes; -1 when the file cannot be opened.
int64_t FileSizeOf(Env& env, std::string_view name);
// 255 when there is no such file; else 0 erased, 1 failed.
int DeleteFile(Env& env, std::string_view name);
// Deletes every file matching "*.*" and then "*.MSG" in `dir` (ending with "\");
// failures are ignored.
void ClearDirectory(Env& env, std::string_view dir);

// Results of CopyFile.
inline constexpr int kCopyDone = 0;
inline constexpr int kCopySameFile = 1;
inline constexpr int kCopyNoSource = 2;
inline constexpr int kCopyNoTarget = 3;
inline constexpr int kCopyShortWrite = 4;  // a block could not be read or written whole
// Copies in blocks of 10,240 bytes and gives the target the source's date and time.
// Source and target that are one file (whatever their spelling) give kCopySameFile and
// nothing is touched.
int CopyFile(Env& env, std::string_view source, std::string_view target);

// The screen files of the door's directory.
inline constexpr int kHelpScreen = 1;      // BRIVOHLP.lst
inline constexpr int kScanHelpScreen = 2;  // BRIVOSCN.lst
inline constexpr int kCaptureScreen = 3;   // "scren" + node + ".sav"
inline constexpr int kHoldHelpScreen = 4;  // brivohld.lst
std::string ScreenFileName(int kind, std::string_view node);

// Full-screen error: " *** ERROR  *** " blinking light red at column 4, row 12, then the
// message in white; 3 seconds.
void ShowError(Terminal& term, std::string_view message);
// Clears the screen and sends every line of the file; except for the capture (kind 3),
// then " " and "Press any key" and waits for a key. A missing file is a run-time error.
void ShowTextFile(Env& env, Terminal& term, int kind, std::string_view node);
// Colour 9, 78 box-drawing characters 0xC4, colour 15.
void DrawRule(Terminal& term);

}  // namespace brivo
