// Mail-holding register BRIVOHOL.DAT and the names of held packets.
//
// BRIVOHOL.DAT (door directory): text, CR LF lines, one USER.LST record number per line as
// decimal text. Lines compare as numbers (blanks removed, then decimal; 0 when not a
// number), so " 12 " matches 12. BRIVOHOL.TMP is the copy made while a user is removed.
//
// Held packets live in "packet\" of the door directory, named
//   number padded with "0" to 4 digits + ZeroPad2(month) + ZeroPad2(day) + ".qwk"
// e.g. user 12 on 7 March: 00120307.qwk. When that name is taken the next packet gets
// ".QW" + (1 + the highest number after ".QW" among that name's files; a remainder that is
// not a number, like the "K" of ".QWK", counts as 0): 00120307.QW1, then 00120307.QW2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

inline constexpr std::string_view kHoldRegisterName = "BRIVOHOL.DAT";
inline constexpr std::string_view kHoldRegisterTempName = "BRIVOHOL.TMP";
inline constexpr std::string_view kHeldPacketDir = "packet\\";

// Two digits with a leading zero (7 -> "07"); numbers of more digits as they are.
std::string ZeroPad2(int n);
// `number` (decimal text) padded on the left with "0" to 4 characters.
std::string ZeroPad4(std::string_view number);

// The number a register line stands for: blanks removed, decimal, 0 when not a number.
int32_t RegisterLineNumber(std::string_view line);
std::string RegisterLine(int32_t record_number);

// "00120307" for user "12" on 7 March (no extension). Blanks in `user_number` (a register
// line may have them around its digits) are left out.
std::string HeldPacketBaseName(std::string_view user_number, int month, int day);
// The extension for a new packet, given the names (without directory) of the existing
// files that match base + ".qw*": ".qwk" when base + ".qwk" is not among them, else
// ".QW" + (highest number after ".QW" + 1).
std::string NextHeldPacketExtension(std::string_view base, const std::vector<std::string>& existing);
// The pattern the mail-holding menu lists a caller's packets with.
std::string HeldPacketPattern(std::string_view dir, std::string_view user_number);

// ---- File access --------------------------------------------------------------------

// dir + base + the next free extension, looking in `dir` (e.g. "packet\").
Result<std::string> NextHeldPacketName(Env& env, std::string_view dir, std::string_view base);

// Whether the register holds the record number; false when the register cannot be opened.
Result<bool> RegisterContains(Env& env, std::string_view register_name, int32_t record_number);
// Appends the line unless present; creates a missing register. A last line without its
// line end gets one first, so that the new line stands on its own.
Status RegisterAdd(Env& env, std::string_view register_name, int32_t record_number);
// Copies every other line to `temp_name`, deletes the register and renames the copy to it.
// A register that cannot be opened is left alone (Ok).
Status RegisterRemove(Env& env, std::string_view register_name, std::string_view temp_name,
                      int32_t record_number);

}  // namespace brivo
