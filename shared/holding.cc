/*
 * Builds and recognises held-packet names from strings alone; directory listings come in from the
 * caller. Base names and IsHeldPacketOf drop blanks before padding, so " 12 " and "12" both give
 * 0012. Existing names are compared in upper case, making .qwk and .QWK the same.
 */
#include "shared/holding.h"

#include "shared/codec.h"

namespace brivo {
namespace {

// A register line may carry blanks around its digits.
std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

}  // namespace

std::string RegisterLine(int32_t record_number) { return std::to_string(record_number); }

std::string HeldPacketBaseName(std::string_view user_number, int month, int day) {
  return ZeroPad4(WithoutBlanks(user_number)) + ZeroPad2(month) + ZeroPad2(day);
}

std::string NextHeldPacketExtension(std::string_view base,
                                    const std::vector<std::string>& existing) {
  std::string qwk = UpperAscii(std::string(base) + ".qwk");
  std::string prefix = UpperAscii(std::string(base) + ".QW");
  bool taken = false;
  int32_t highest = 0;
  for (const std::string& name : existing) {
    std::string up = UpperAscii(name);
    if (up == qwk) taken = true;
    if (up.compare(0, prefix.size(), prefix) != 0) continue;
    int32_t n = DecimalOrZero(std::string_view(up).substr(prefix.size()));
    if (n > highest) highest = n;
  }
  // A free .qwk wins even when numbered files such as .QW5 exist.
  if (!taken) return ".qwk";
  // Widened to 64 bits so that adding 1 to the largest int32_t cannot overflow.
  return ".QW" + std::to_string(static_cast<int64_t>(highest) + 1);
}

std::string HeldPacketPattern(std::string_view dir, std::string_view user_number) {
  return std::string(dir) + ZeroPad4(user_number) + "*.qw*";
}

bool IsHeldPacketOf(std::string_view file_name, std::string_view user_number) {
  std::string number = ZeroPad4(WithoutBlanks(user_number));
  std::string up = UpperAscii(std::string(file_name));
  // The 7 is four date digits plus ".QW". For user 1234, "123450307.qwk" passes the digit test
  // with 5030 but then shows "7.Q", so it is refused.
  if (up.size() < number.size() + 7 || up.compare(0, number.size(), number) != 0) return false;
  for (size_t i = number.size(); i < number.size() + 4; ++i)
    if (up[i] < '0' || up[i] > '9') return false;
  return up.compare(number.size() + 4, 3, ".QW") == 0;
}

}  // namespace brivo
