// The telnet protocol on a caller's connection: the door's side of the option negotiation
// and the escaping of the data stream, with no I/O of its own.
//
// The door offers (Greeting) and accepts: binary transmission (option 0) in both directions,
// suppress go-ahead (3) in both directions, and echo (1) by the door. Every other option the
// client asks for is refused; an option already in the asked state gets no answer, so that
// two sides never answer each other in a loop.
//
// Received bytes: IAC IAC is a data byte 0xFF; every other command (negotiation, NOP, GA,
// AYT, a subnegotiation IAC SB ... IAC SE of any length) is taken out of the data. Typed
// input (typed_input true) also loses the NUL or LF a client sends after CR for its Return
// key. A byte stream for a child (a transfer program) keeps CR LF; it loses the NUL after CR
// only while the client has not agreed to send binary, since only then does it add one.
//
// Sent bytes: 0xFF is doubled; while the client has not agreed to receive binary, a CR that
// is not followed by LF in the same block gets a NUL after it (as the protocol wants).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brivo {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // The door's offers, sent once when the connection opens.
  std::string Greeting();

  // Decodes received bytes (a sequence may be split across calls): data is appended to
  // *data, the answers the negotiation needs to *reply (to be sent as they are).
  void Decode(std::string_view in, bool typed_input, std::string* data, std::string* reply);
  // Appends `data` escaped for sending to *out.
  void Encode(std::string_view data, std::string* out) const;

  // Whether the client agreed to send binary (WILL BINARY answered) and to receive it.
  bool client_sends_binary() const { return remote_on_[telnet::kBinary]; }
  bool client_receives_binary() const { return local_on_[telnet::kBinary]; }
  bool door_echoes() const { return local_on_[telnet::kEcho]; }

 private:
  void Negotiate(uint8_t command, uint8_t option, std::string* reply);
  static bool WantLocal(uint8_t option);
  static bool WantRemote(uint8_t option);

  enum class State : uint8_t { kData, kIac, kOption, kSb, kSbIac, kAfterCr };
  State state_ = State::kData;
  uint8_t command_ = 0;
  bool local_on_[256] = {};      // the door does the option (WILL agreed)
  bool local_asked_[256] = {};   // the door sent WILL and waits for the answer
  bool remote_on_[256] = {};     // the client does the option (DO agreed)
  bool remote_asked_[256] = {};  // the door sent DO and waits for the answer
};

}  // namespace brivo
