// Realistic message texts for test and demo installations, made deterministically from a
// seed: FidoNet control lines (SOH + "MSGID:", "INTL", "PATH:" ...), CR line ends, quoted
// lines in replies, a tear line ("--- ") and, for echomail, an origin line
// (" * Origin: ... (zone:net/node)") and SEEN-BY lines.
//
// The same seed and inputs give the same bytes on every machine: nothing here uses the
// standard library's distributions, whose results differ between implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::testbbs {

// A small, fast pseudo-random generator (SplitMix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Seeded from several values mixed together, so that message k of board b has a
  // generator of its own (texts can be made again in any order).
  static Rng For(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0);
  uint64_t Next();
  // 0 <= result < n (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // lo <= result <= hi.
  int Between(int lo, int hi) {
    return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1)));
  }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

// A FidoNet address (zone:net/node).
struct NodeAddress {
  uint16_t zone = 1;
  uint16_t net = 234;
  uint16_t node = 5;
  std::string ToString() const;  // "1:234/5"
  std::string NetNode() const;   // "234/5"
  bool operator==(const NodeAddress&) const = default;
};

enum class TextKind { kLocal, kEchomail, kNetmail };

struct TextRequest {
  TextKind kind = TextKind::kLocal;
  std::string from;            // sender, as it signs
  std::string to;              // addressee ("All" for a public message)
  NodeAddress from_address;    // where the message was written
  NodeAddress to_address;      // netmail destination
  NodeAddress system_address;  // this BBS (SEEN-BY and PATH of echomail)
  std::string origin_text;     // text of the origin line before the address
  uint32_t msgid_serial = 0;   // the serial of the MSGID line
  std::string quote_from;      // when not empty, the text answers a message of this sender
  uint32_t reply_serial = 0;   // the MSGID serial of the message answered (REPLY line)
  size_t target_size = 900;    // approximate length of the whole text in bytes
  std::string tear_line = "--- TAG 2.6d";
};

// The text of one message. Lines end with CR (13) and no LF; control lines begin with
// SOH (1). The length is target_size give or take one paragraph (and never less than the
// control lines, greeting, tear and origin lines need).
std::string MakeMessageText(Rng& rng, const TextRequest& request);

// A subject for a new thread.
std::string MakeSubject(Rng& rng);

// A poster's name from a pool of invented names (upper and lower case, as people sign).
std::string MakePosterName(Rng& rng);

// An address from a pool of systems of the demo network.
NodeAddress MakeSystemAddress(Rng& rng);

}  // namespace brivo::testbbs
