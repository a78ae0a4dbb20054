// Mail-holding register BRIVOHOL.DAT and the names of held packets.
//
// BRIVOHOL.DAT (door directory): text, CR LF lines, one USER.LST record number per line as
// decimal text. Lines compare as numbers (blanks removed, then decimal; 0 when not a
// number), so " 12 " matches 12. A Ctrl-Z ends the text: lines after it count for nothing.
// BRIVOHOL.TMP is the copy every change is written to before it takes the register's name;
// BRIVOHOL.LCK (empty) carries the advisory lock that readers and writers of the register
// hold, so that two nodes, or a node and a holding run, never lose each other's lines.
//
// Held packets live in "packet\" of the door directory, named
//   number padded with "0" to 4 digits + ZeroPad2(month) + ZeroPad2(day) + ".qwk"
// e.g. user 12 on 7 March: 00120307.qwk. When that name is taken the next packet gets
// ".QW" + (1 + the highest number after ".QW" among that name's files; a remainder that is
// not a number, like the "K" of ".QWK", counts as 0): 00120307.QW1, then 00120307.QW2.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "shared/text.h"

namespace brivo {

inline constexpr std::string_view kHoldRegisterName = "BRIVOHOL.DAT";
inline constexpr std::string_view kHoldRegisterTempName = "BRIVOHOL.TMP";
inline constexpr std::string_view kHoldRegisterLockName = "BRIVOHOL.LCK";
inline constexpr std::string_view kHeldPacketDir = "packet\\";
// How long a node waits for another one's change of the register.
inline constexpr std::chrono::milliseconds kRegisterLockWait{10000};

// The number a register line stands for is DecimalOrZero of the line (shared/text.h):
// blanks removed, decimal, 0 when not a number.
std::string RegisterLine(int32_t record_number);

// "00120307" for user "12" on 7 March (no extension). Blanks in `user_number` (a register
// line may have them around its digits) are left out.
std::string HeldPacketBaseName(std::string_view user_number, int month, int day);
// The extension for a new packet, given the names (without directory) of the existing
// files that match base + ".qw*": ".qwk" when base + ".qwk" is not among them, else
// ".QW" + (highest number after ".QW" + 1).
std::string NextHeldPacketExtension(std::string_view base,
                                    const std::vector<std::string>& existing);
// The pattern the mail-holding menu lists a caller's packets with.
std::string HeldPacketPattern(std::string_view dir, std::string_view user_number);
// Whether `file_name` (no directory) is a held packet of the user: his padded number, four
// digits of month and day, ".qw" and the rest. The pattern alone would give user 1234 the
// packets of user 12345 ("12345" + "0307" also starts with "1234").
bool IsHeldPacketOf(std::string_view file_name, std::string_view user_number);

// ---- File access --------------------------------------------------------------------

// The file `name` in the register's directory.
std::string RegisterSibling(std::string_view register_name, std::string_view name);

// dir + base + the next free extension, looking in `dir` (e.g. "packet\").
Result<std::string> NextHeldPacketName(Env& env, std::string_view dir, std::string_view base);

// The number of every line of the register, in order (kFileNotFound when there is none).
Result<std::vector<int32_t>> ReadRegister(Env& env, std::string_view register_name);
// Whether the register holds the record number; false when the register cannot be opened.
Result<bool> RegisterContains(Env& env, std::string_view register_name, int32_t record_number);
// Adds the line unless present; creates a missing register. The register is written anew
// with the text a reader sees (a last line without its line end gets one, so that the new
// line stands on its own; what follows a Ctrl-Z is dropped) and the new line after it.
Status RegisterAdd(Env& env, std::string_view register_name, int32_t record_number);
// Copies every other line a reader sees to `temp_name`, deletes the register and renames
// the copy to it. A register that cannot be opened is left alone (Ok).
Status RegisterRemove(Env& env, std::string_view register_name, std::string_view temp_name,
                      int32_t record_number);

}  // namespace brivo
