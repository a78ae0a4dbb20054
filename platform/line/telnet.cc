/*
 * Turns telnet bytes into plain data and back, keeping the negotiation state between calls. Decode
 * runs a state machine byte by byte and passes each finished option command to Negotiate, which
 * updates the on and asked flags and appends an answer where one is due. Greeting sets the asked
 * flags beforehand, so that the client's agreement counts as an answer and not as a new request.
 * The two binary flags then steer how Decode and Encode treat CR.
 */
#include "platform/line/telnet.h"

namespace brivo {

using namespace telnet;

namespace {

void Command(std::string* out, uint8_t command, uint8_t option) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(command));
  out->push_back(static_cast<char>(option));
}

}  // namespace

bool TelnetCodec::WantLocal(uint8_t option) {
  return option == kBinary || option == kEcho || option == kSuppressGoAhead;
}

bool TelnetCodec::WantRemote(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

std::string TelnetCodec::Greeting() {
  std::string out;
  for (uint8_t o : {kEcho, kSuppressGoAhead, kBinary}) {
    // A fresh codec emits five commands, 15 bytes; a second call before the answers arrive emits
    // nothing.
    if (!local_on_[o] && !local_asked_[o]) {
      Command(&out, kWill, o);
      local_asked_[o] = true;
    }
  }
  for (uint8_t o : {kSuppressGoAhead, kBinary}) {
    if (!remote_on_[o] && !remote_asked_[o]) {
      Command(&out, kDo, o);
      remote_asked_[o] = true;
    }
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t command, uint8_t o, std::string* reply) {
  switch (command) {
    case kDo:
      if (!WantLocal(o)) {
        Command(reply, kWont, o);
      } else if (!local_on_[o]) {
        // After the greeting, DO BINARY turns the option on silently; without it the answer is
        // WILL BINARY. A repeated DO finds the option on and gets no answer.
        local_on_[o] = true;
        if (!local_asked_[o]) Command(reply, kWill, o);
      }
      local_asked_[o] = false;
      break;
    case kDont:
      if (local_on_[o]) {
        local_on_[o] = false;
        if (!local_asked_[o]) Command(reply, kWont, o);
      }
      local_asked_[o] = false;
      break;
    case kWill:
      if (!WantRemote(o)) {
        Command(reply, kDont, o);
      } else if (!remote_on_[o]) {
        remote_on_[o] = true;
        if (!remote_asked_[o]) Command(reply, kDo, o);
      }
      remote_asked_[o] = false;
      break;
    case kWont:
      if (remote_on_[o]) {
        remote_on_[o] = false;
        if (!remote_asked_[o]) Command(reply, kDont, o);
      }
      remote_asked_[o] = false;
      break;
    default:
      break;
  }
}

void TelnetCodec::Decode(std::string_view in, bool typed_input, std::string* data,
                         std::string* reply) {
  for (char ch : in) {
    uint8_t b = static_cast<uint8_t>(ch);
    switch (state_) {
      case State::kAfterCr:
        // Set first, because a kept byte falls through and may itself be CR or IAC: typed CR CR
        // NUL yields CR CR.
        state_ = State::kData;
        if (b == 0 && (typed_input || !client_sends_binary())) break;
        if (b == '\n' && typed_input) break;
        [[fallthrough]];
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data->push_back(ch);
          if (b == '\r') state_ = State::kAfterCr;
        }
        break;
      case State::kIac:
        if (b == kIac) {
          data->push_back(ch);
          state_ = State::kData;
        } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
          command_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSb;
        } else {
          state_ = State::kData;  // NOP, GA, AYT and the other two-byte commands
        }
        break;
      case State::kOption:
        Negotiate(command_, b, reply);
        state_ = State::kData;
        break;
      case State::kSb:
        if (b == kIac) state_ = State::kSbIac;
        break;
      case State::kSbIac:
        // A doubled IAC goes back to kSb, so in IAC IAC SE the last byte is content and does not
        // end the subnegotiation.
        state_ = b == kSe ? State::kData : State::kSb;
        break;
    }
  }
}

// Keeps no state between calls: before binary is agreed, a CR ending one block gets its NUL even
// if the next block starts with LF, so CR LF must be passed in one call to stay intact.
void TelnetCodec::Encode(std::string_view data, std::string* out) const {
  bool nvt = !client_receives_binary();
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    out->push_back(c);
    if (static_cast<uint8_t>(c) == kIac) {
      out->push_back(c);
    } else if (c == '\r' && nvt && (i + 1 >= data.size() || data[i + 1] != '\n')) {
      out->push_back('\0');
    }
  }
}

}  // namespace brivo
