// Fuzz target of the mail-holding register: any file as BRIVOHOL.DAT, then one add or
// remove. Input: byte 0 chooses the change (even: add, odd: remove), byte 1 the record
// number (1-256); the rest is the register.
//
// Properties: a change keeps every line a reader saw before and brings back none it did
// not see (what follows a Ctrl-Z); an add is seen by the next read, once; a remove takes
// exactly that number's lines; no copy is left beside the register.
//
// The register lives in a MemEnv: an execution touches no disk.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/holding.h"
#include "shared/record_file.h"

namespace {

std::vector<int32_t> ReaderSees(brivo::Env& env, const std::string& name) {
  std::vector<int32_t> numbers;
  brivo::Result<std::vector<std::string>> lines = brivo::ReadTextLines(env, name);
  if (!lines.ok()) return numbers;
  for (const std::string& l : *lines) numbers.push_back(brivo::DecimalOrZero(l));
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool add = (data[0] & 1) == 0;
  const int32_t number = static_cast<int32_t>(data[1]) + 1;
  brivo::MemEnv env;
  const std::string reg = "C:\\DOOR\\BRIVOHOL.DAT";
  const std::string tmp = "C:\\DOOR\\BRIVOHOL.TMP";
  FUZZ_CHECK(
      env.WriteFile(reg, std::string(reinterpret_cast<const char*>(data) + 2, size - 2)).ok(),
      "writing the register");
  std::vector<int32_t> before = ReaderSees(env, reg);
  std::vector<int32_t> want;
  bool present = false;
  for (int32_t n : before) present = present || n == number;
  if (add) {
    want = before;
    if (!present) want.push_back(number);
    FUZZ_CHECK(brivo::RegisterAdd(env, reg, number).ok(), "an add failed");
  } else {
    for (int32_t n : before)
      if (n != number) want.push_back(n);
    FUZZ_CHECK(brivo::RegisterRemove(env, reg, tmp, number).ok(), "a remove failed");
  }
  FUZZ_CHECK(ReaderSees(env, reg) == want, "a reader sees other lines than the change makes");
  FUZZ_CHECK(brivo::RegisterContains(env, reg, number).value() == add,
             "RegisterContains disagrees with the change");
  FUZZ_CHECK(!env.FileExists(tmp), "the temporary file was left behind");
  return 0;
}
