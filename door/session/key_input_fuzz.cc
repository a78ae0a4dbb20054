// Keys a caller's terminal sends, read by the line editor. Properties: the edited text holds
// only printable characters, at most limit - 1 of them; what the door echoed, played on a
// terminal (BS moves back, BEL only sounds), shows exactly that text; and a cursor or
// function key sent first changes nothing at all (it is read whole and dropped).
//
// The door's environment is an in-memory Env, so that no variable of the host (such as the
// line's character set) changes what is echoed, no local screen records what it shows, and
// the line is the smallest one that plays the typed bytes: everything arrives at once, every
// byte sent reaches the caller, and a wait with nothing left lets the clock run to its end.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "platform/dos_time.h"
#include "platform/fuzz_support.h"
#include "platform/line/line.h"
#include "platform/mem_env.h"

namespace {

using namespace brivo;

constexpr int kLimit = 20;

class TypedLine : public Line {
 public:
  TypedLine(ManualClock& clock, std::string typed) : clock_(clock), typed_(std::move(typed)) {}
  const std::string& written() const { return written_; }

  bool Open() override {
    open_ = true;
    return true;
  }
  bool is_open() const override { return open_; }
  void SetSpeed(int) override {}
  void Send(std::string_view bytes) override {
    if (open_) written_ += bytes;
  }
  void Flush() override {}
  bool Carrier() const override { return open_ && !HangupSignalled(); }
  void ReadStatus() override {}
  bool DataWaiting() override { return open_ && next_ < typed_.size(); }
  int Receive() override {
    return DataWaiting() ? static_cast<unsigned char>(typed_[next_++]) : -1;
  }
  LineReady Wait(int, int64_t timeout_ms) override {
    LineReady r;
    r.line = DataWaiting();
    if (!r.line) clock_.Advance(timeout_ms < 0 ? 0 : timeout_ms);
    return r;
  }
  int HandOver() override { return -1; }
  void TakeBack() override {}
  void Close() override { open_ = false; }

 private:
  ManualClock& clock_;
  std::string typed_;
  size_t next_ = 0;
  bool open_ = false;
  std::string written_;
};

// The edited text and the echo, or nothing when no Enter came (the caller was cut off).
std::optional<std::pair<std::string, std::string>> Edit(const std::string& typed) {
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  MemEnv env;
  NoLocalScreen screen;
  TypedLine* line = nullptr;
  SerialPort port(env, screen, [&](int) {
    auto l = std::make_unique<TypedLine>(clock, typed + "\r");
    line = l.get();
    return l;
  });
  Terminal term(clock, port, screen);
  port.OpenPort(1);
  FUZZ_CHECK(line != nullptr, "no line was made");
  term.set_current_foreground(0);
  InputBuffer buf;
  try {
    term.InputLine(buf, kLimit, false);
  } catch (const SessionEnd&) {
    return std::nullopt;
  }
  return std::make_pair(buf.text, line->written());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string typed(reinterpret_cast<const char*>(data), size);
  auto edited = Edit(typed);
  if (!edited) return 0;
  const auto& [text, echo] = *edited;
  FUZZ_CHECK(text.size() <= kLimit - 1, "the text is longer than the limit");
  for (char c : text) FUZZ_CHECK(c >= 32 && c <= 126, "a character outside 32-126 in the text");
  // The echo played on a screen: a character fills the cell at the cursor and moves it on.
  std::string cells;
  size_t cursor = 0;
  for (char c : echo) {
    if (c == '\x07') continue;
    if (c == '\b') {
      if (cursor > 0) --cursor;
      continue;
    }
    if (cursor < cells.size())
      cells[cursor] = c;
    else
      cells.push_back(c);
    ++cursor;
  }
  FUZZ_CHECK(cursor == text.size(), "the cursor is not at the end of the text");
  FUZZ_CHECK(cells.substr(0, text.size()) == text, "the echo does not show the text");
  for (size_t i = text.size(); i < cells.size(); ++i)
    FUZZ_CHECK(cells[i] == ' ', "a cell past the text is not blank");
  for (const char* key : {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5D"}) {
    auto again = Edit(key + typed);
    FUZZ_CHECK(again.has_value() && *again == *edited,
               "a cursor or function key sequence changed the edit");
  }
  return 0;
}
