/*
 * Turns message headers, dates and file names into their stored forms and back. Numbers and
 * spellings read from existing names can be fed to MessageFileName to name a new file, and
 * EncodeMessageFile joins header and text into its contents.
 */
#include "door/storage/msg_file.h"

#include <algorithm>
#include <cstdio>

#include "door/storage/storage_common.h"

namespace brivo::storage {

void MsgHeader::PutChars(BytesField f, std::string_view s) {
  // Starting from all NULs wipes the rest of a longer old value; a 40-byte name in a 36-byte field
  // keeps 36 bytes and no NUL.
  std::string bytes(f.size, '\0');
  std::copy_n(s.data(), std::min(s.size(), f.size), bytes.begin());
  PutField(raw_, f, bytes);
}

std::string_view MonthAbbreviation(int month) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kMonths[month - 1];
}

std::string FormatMsgDateTime(const DateTime& t) {
  char buf[32];
  // Year 2024 gives "24"; the 19 characters leave one NUL in the 20-byte field.
  std::snprintf(buf, sizeof buf, "%02d %.3s %02d  %02d:%02d:%02d", t.day % 100,
                MonthAbbreviation(t.month).data(), t.year % 100, t.hour % 100, t.minute % 100,
                t.second % 100);
  return buf;
}

int32_t MessageNumberFromName(std::string_view file_name) {
  return DecimalOrZero(file_name.substr(0, std::min(file_name.find('.'), file_name.size())));
}

std::string MessageFileName(int32_t number, MessageNameCase spelling) {
  return std::to_string(number) + (spelling == MessageNameCase::kUpper ? ".MSG" : ".msg");
}

MessageNameCase MessageNameCaseOf(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // The npos test must come first, since substr(npos) throws; "7.Msg" counts as kLower.
  return dot != std::string_view::npos && file_name.substr(dot) == ".MSG" ? MessageNameCase::kUpper
                                                                          : MessageNameCase::kLower;
}

std::string EncodeMessageFile(const MsgHeader& header, std::string_view text) {
  std::string out;
  out.reserve(MsgHeader::kSize + text.size());
  // The text is appended as given, with no closing NUL added.
  out.append(header.bytes());
  out.append(text);
  return out;
}

}  // namespace brivo::storage
