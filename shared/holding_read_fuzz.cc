// The mail-holding register BRIVOHOL.DAT as a sysop's editor or a broken disk may leave it:
// the door finds a record number exactly when a line it reads stands for it, and looking
// changes nothing. (How the register is written is checked where it is written.)
//
// Every line a reader sees is checked through ReadRegister (the number of each line, in
// order); RegisterContains, which reads the whole register on each call, is asked once for
// each number of a bounded sample of lines (every line of a short register; of a longer one
// the first, the last and lines spread over the rest, at places that move with the input so
// that every place is asked in some run), for a number above the highest held, and for a few
// fixed ones.
//
// Input: the register's bytes. The register lives in a MemEnv: an execution touches no disk.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/holding.h"
#include "shared/record_file.h"

namespace {

constexpr size_t kSampledLines = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  MemEnv env;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string name = "C:\\DOOR\\BRIVOHOL.DAT";
  FUZZ_CHECK(env.WriteFile(name, bytes).ok());
  Result<std::vector<std::string>> lines = ReadTextLines(env, name);
  FUZZ_CHECK(lines.ok());
  std::vector<int32_t> line_numbers;
  line_numbers.reserve(lines->size());
  for (const std::string& l : *lines) {
    FUZZ_CHECK(l.size() <= 255);
    line_numbers.push_back(DecimalOrZero(l));
    FUZZ_CHECK(DecimalOrZero(RegisterLine(line_numbers.back())) == line_numbers.back() ||
               line_numbers.back() < 0);
  }
  Result<std::vector<int32_t>> read = ReadRegister(env, name);
  FUZZ_CHECK(read.ok() && *read == line_numbers, read.status().ToString());
  const std::unordered_set<int32_t> held(line_numbers.begin(), line_numbers.end());

  // Each number is asked once, however many lines stand for it.
  std::vector<int32_t> numbers;
  std::unordered_set<int32_t> asked;
  auto ask = [&](int32_t n) {
    if (asked.insert(n).second) numbers.push_back(n);
  };
  for (int32_t n : {0, 1, 12, -1, 2147483647}) ask(n);
  const size_t count = line_numbers.size();
  if (count <= kSampledLines) {
    for (int32_t n : line_numbers) ask(n);
  } else {
    ask(line_numbers.front());
    ask(line_numbers.back());
    size_t seed = 0;
    for (uint8_t b : bytes) seed = seed * 131 + b;
    const size_t step = count / kSampledLines;
    for (size_t k = 0; k < kSampledLines; ++k) ask(line_numbers[k * step + seed % step]);
  }
  // And one number next to the highest held, which no line stands for.
  if (!line_numbers.empty()) {
    const int32_t top = *std::max_element(line_numbers.begin(), line_numbers.end());
    if (top < INT32_MAX) ask(top + 1);
  }
  for (int32_t n : numbers) {
    Result<bool> has = RegisterContains(env, name, n);
    FUZZ_CHECK(has.ok() && *has == held.contains(n), std::to_string(n));
    FUZZ_CHECK(DecimalOrZero(RegisterLine(n)) == n || n < 0);
  }
  Result<std::string> after = env.ReadFile(name);
  FUZZ_CHECK(after.ok() && *after == bytes);
  return 0;
}
