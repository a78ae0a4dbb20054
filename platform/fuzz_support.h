// Helpers of the fuzz targets (link brivo_platform_testing): an input cut into the files of
// one installation, and the check that reports a broken property by aborting, so that the
// fuzzer and the seed replay of the tests stop exactly there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mem_env.h"

namespace brivo::fuzz {

// The parts of an input are separated by this line; missing parts are empty.
inline constexpr std::string_view kPartSeparator = "\n@@\n";

inline std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t parts) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    size_t at = in.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    out.emplace_back(in.substr(0, at));
    in.remove_prefix(at + kPartSeparator.size());
  }
  out.emplace_back(in);
  out.resize(parts);
  return out;
}

[[noreturn]] inline void PropertyBroken(const char* file, int line, const char* what,
                                        const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s %s\n", file, line, what, detail.c_str());
  std::abort();
}

}  // namespace brivo::fuzz

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, detail string).
#define FUZZ_CHECK(cond, ...)                                                        \
  do {                                                                               \
    if (!(cond)) ::brivo::fuzz::PropertyBroken(__FILE__, __LINE__, #cond,            \
                                               std::string(__VA_ARGS__));            \
  } while (0)

namespace brivo::fuzz {

// A fixture file written into, or read whole from, a target's in-memory Env; a failure
// breaks the property where it happens.
inline void WriteOrFail(MemEnv& env, std::string_view name, std::string_view bytes) {
  FUZZ_CHECK(env.WriteFile(name, bytes).ok(), std::string(name));
}
inline std::string ReadOrFail(MemEnv& env, std::string_view name) {
  Result<std::string> bytes = env.ReadFile(name);
  FUZZ_CHECK(bytes.ok(), std::string(name) + ": " + bytes.status().ToString());
  return std::move(bytes).value();
}

}  // namespace brivo::fuzz
