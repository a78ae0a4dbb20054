/*
 * Reads the sysop's environment variables into the limits a session runs under. Each number goes
 * through one local reader, which parses the text, checks it against that setting's maximum and
 * stores it over the default; the on/off setting comes last. The first bad value ends the work:
 * the numeric settings after it are passed over, the message names that one, and the result is
 * nullopt, not a half-filled set.
 */
#include "door/session/limits.h"

#include <limits>

namespace brivo {

std::optional<uint64_t> ParseSizeSetting(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int shift = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      break;
  }
  if (shift != 0) text.remove_suffix(1);
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the loop cannot wrap. Leading
  // zeros count towards the nineteen.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The bound is shifted down, as shifting v up first could overflow unseen. With G the largest
  // number is 2^33 - 1 = 8589934591.
  if (v > (std::numeric_limits<uint64_t>::max() >> 1) >> shift) return std::nullopt;
  return v << shift;
}

std::optional<DoorLimits> ReadDoorLimits(Env& env, std::string* error) {
  DoorLimits l;
  bool ok = true;
  // `unit` is empty for a size, else what a plain number counts.
  auto read = [&](std::string_view name, uint64_t max, std::string_view unit, auto set) {
    if (!ok) return;
    std::optional<std::string> value = env.GetEnvVar(name);
    if (!value || value->empty()) return;
    std::optional<uint64_t> v = ParseSizeSetting(*value);
    // The parser has already taken a suffix as a multiplier, so "5k" seconds arrives here as 5120
    // and must be dropped.
    if (v && !unit.empty() && (value->back() < '0' || value->back() > '9')) v.reset();
    if (!v || *v > max) {
      ok = false;
      if (error) {
        *error =
            "brivo: " + std::string(name) + "=" + *value + " is not " +
            (unit.empty() ? std::string("a size (a number of bytes, or with K, M or G after it)")
                          : "a number of " + std::string(unit)) +
            ": set it right or leave it unset for the default";
      }
      return;
    }
    set(*v);
  };
  constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kSeconds = 365ull * 24 * 3600;
  read("BRIVO_MAX_REP_SIZE", kAny, "", [&](uint64_t v) { l.reply_packet_bytes = v; });
  read("BRIVO_MAX_UNPACKED", kAny, "", [&](uint64_t v) { l.unpacked_bytes = v; });
  read("BRIVO_MAX_REPLY", kAny, "", [&](uint64_t v) { l.reply_bytes = v; });
  // This maximum keeps the cast to 32 bits from cutting the count.
  read("BRIVO_MAX_KEPT", 0xFFFFFFFFu, "replies",
       [&](uint64_t v) { l.kept_replies = static_cast<uint32_t>(v); });
  read("BRIVO_MAX_KEPT_SIZE", kAny, "", [&](uint64_t v) { l.kept_bytes = v; });
  read("BRIVO_STALL_TIMEOUT", kSeconds, "seconds",
       [&](uint64_t v) { l.stall_timeout = std::chrono::seconds(v); });
  read("BRIVO_RUN_GRACE", kSeconds, "seconds",
       [&](uint64_t v) { l.run_grace = std::chrono::seconds(v); });
  if (!ok) return std::nullopt;
  if (std::optional<std::string> v = env.GetEnvVar("BRIVO_QWKE"); v && !v->empty()) {
    std::string word;
    for (char c : *v) word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (word == "on") {
      l.qwke = true;
    } else if (word == "off") {
      l.qwke = false;
    } else {
      if (error) {
        *error = "brivo: BRIVO_QWKE=" + *v +
                 " is not on or off: set it right or leave it unset for the default";
      }
      return std::nullopt;
    }
  }
  return l;
}

}  // namespace brivo
