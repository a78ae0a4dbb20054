// Bytes a telnet client sends, decoded by the door's side of the protocol. Properties: the
// decoding does not depend on how the bytes are split into reads; the data never holds
// more bytes than came in; answers are whole three-byte negotiation commands, never more
// bytes than the commands they answer; and the door's own escaping of any data decodes to
// that data again.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz_support.h"
#include "platform/line/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool typed : {true, false}) {
    TelnetCodec whole, split;
    std::string d1, r1, d2, r2;
    whole.Decode(in, typed, &d1, &r1);
    for (size_t i = 0; i < in.size(); ++i) split.Decode(in.substr(i, 1), typed, &d2, &r2);
    FUZZ_CHECK(d1 == d2 && r1 == r2, "decoding depends on how the bytes are split into reads");
    FUZZ_CHECK(d1.size() <= in.size(), "more data than came in");
    FUZZ_CHECK(r1.size() % 3 == 0 && r1.size() <= in.size(),
               "answers are not whole commands or outnumber the bytes");
    for (size_t i = 0; i < r1.size(); i += 3) {
      FUZZ_CHECK(static_cast<uint8_t>(r1[i]) == telnet::kIac,
                 "an answer that does not begin with IAC");
      uint8_t c = static_cast<uint8_t>(r1[i + 1]);
      FUZZ_CHECK(c == telnet::kWill || c == telnet::kWont || c == telnet::kDo || c == telnet::kDont,
                 "an answer that is no negotiation");
    }
  }
  // The input as data: escaped by a door whose client agreed to binary both ways, then
  // decoded as a transfer stream, it comes back unchanged.
  TelnetCodec door;
  std::string unused;
  door.Greeting();
  const std::string agree("\xff\xfd\x00\xff\xfb\x00", 6);  // DO BINARY, WILL BINARY
  std::string reply;
  door.Decode(agree, false, &unused, &reply);
  FUZZ_CHECK(door.client_sends_binary() && door.client_receives_binary(),
             "binary not agreed both ways");
  std::string wire, back;
  door.Encode(in, &wire);
  door.Decode(wire, false, &back, &reply);
  FUZZ_CHECK(back == in, "escaped data does not decode to itself");
  return 0;
}
