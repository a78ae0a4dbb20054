// The mail-holding register BRIVOHOL.DAT as a sysop's editor or a broken disk may leave it:
// the door finds a record number exactly when a line it reads stands for it, and looking
// changes nothing. (How the register is written is checked where it is written.)
//
// Input: the register's bytes.
#include <cstdint>
#include <string>

#include "platform/fault_env.h"
#include "platform/fuzz_support.h"
#include "shared/holding.h"
#include "shared/record_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  static TempDir dir;
  Env& env = Env::Default();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dir.WriteFile("BRIVOHOL.DAT", bytes);
  const std::string name = dir.Path("BRIVOHOL.DAT");
  Result<std::vector<std::string>> lines = ReadTextLines(env, name);
  FUZZ_CHECK(lines.ok());
  std::vector<int32_t> numbers = {0, 1, 12, -1, 2147483647};
  for (const std::string& l : *lines) {
    FUZZ_CHECK(l.size() <= 255);
    numbers.push_back(DecimalOrZero(l));
  }
  for (int32_t n : numbers) {
    bool expect = false;
    for (const std::string& l : *lines) expect = expect || DecimalOrZero(l) == n;
    Result<bool> has = RegisterContains(env, name, n);
    FUZZ_CHECK(has.ok() && *has == expect, std::to_string(n));
    FUZZ_CHECK(DecimalOrZero(RegisterLine(n)) == n || n < 0);
  }
  FUZZ_CHECK(dir.ReadFile("BRIVOHOL.DAT") == bytes);
  return 0;
}
