// Test doubles for the door's terminal: a caller's line driven by a ManualClock, and a local
// screen that records what the door shows and hands out queued keys.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/session/local_screen.h"
#include "platform/dos_time.h"
#include "platform/line/line.h"

namespace brivo {

// A line whose caller types scripted bytes at given times. Wait() moves the ManualClock on
// to the next arrival or the end of the timeout, so nothing ever really waits.
class FakeLine : public Line {
 public:
  explicit FakeLine(ManualClock& clock) : clock_(clock) {}

  // -- the script
  // The caller sends `bytes` once the monotonic clock reaches at_ms.
  void TypeAt(int64_t at_ms, std::string bytes) { arrivals_.push_back({at_ms, std::move(bytes)}); }
  void Type(std::string bytes) { TypeAt(clock_.MonotonicMillis(), std::move(bytes)); }
  // The carrier drops once the clock reaches at_ms.
  void HangUpAt(int64_t at_ms) { hangup_at_ = at_ms; }
  // The carrier drops after this many more bytes have been sent.
  void HangUpAfterBytes(size_t n) { hangup_after_bytes_ = sent_total_ + n; }
  void set_answers(bool a) { answers_ = a; }
  // Off: what the door sends is counted (for HangUpAfterBytes) but not kept, for a caller
  // that never reads it back (a fuzzer running many sessions).
  void set_keep_written(bool keep) { keep_written_ = keep; }
  // Wait() reports the other descriptor readable at once whenever it is given one.
  void set_other_fd_always_ready(bool r) { other_fd_always_ready_ = r; }
  // As the real line: a queue of this many bytes is written at once (0: never full).
  void set_queue_limit(size_t bytes) { queue_limit_ = bytes; }
  // Called before each write of queued bytes to the caller.
  void set_on_write(std::function<void()> f) { on_write_ = std::move(f); }

  // -- what happened
  const std::string& written() const { return written_; }  // flushed bytes
  std::string TakeWritten() { return std::exchange(written_, {}); }
  size_t queued() const { return queue_.size(); }
  int write_calls() const { return write_calls_; }
  int waits() const { return waits_; }
  int speed() const { return speed_; }
  int handovers() const { return handovers_; }

  // -- Line
  bool Open() override {
    open_ = answers_;
    return open_;
  }
  bool is_open() const override { return open_; }
  void SetSpeed(int bps) override { speed_ = bps; }
  void Send(std::string_view bytes) override {
    if (!open_ || lost_) return;
    size_t n = bytes.size();
    if (hangup_after_bytes_) {
      const size_t room =
          sent_total_ < *hangup_after_bytes_ ? *hangup_after_bytes_ - sent_total_ : 0;
      if (n > room) {
        n = room;  // the carrier drops before the rest
        lost_ = true;
      }
    }
    if (keep_written_) queue_.append(bytes.substr(0, n));
    sent_total_ += n;
    if (queue_limit_ != 0 && queue_.size() >= queue_limit_) Flush();
  }
  void Flush() override {
    if (queue_.empty()) return;
    if (on_write_) on_write_();
    if (open_ && !lost_) {
      written_ += queue_;
      ++write_calls_;
    }
    queue_.clear();
  }
  bool Carrier() const override { return open_ && !lost_ && !HangupSignalled(); }
  void ReadStatus() override {
    Deliver();
    if (hangup_at_ && clock_.MonotonicMillis() >= *hangup_at_) lost_ = true;
  }
  bool DataWaiting() override {
    Deliver();
    return open_ && !lost_ && !rx_.empty();
  }
  int Receive() override {
    if (!DataWaiting()) return -1;
    unsigned char c = static_cast<unsigned char>(rx_.front());
    rx_.pop_front();
    return c;
  }
  LineReady Wait(int other_fd, int64_t timeout_ms) override {
    Flush();
    ++waits_;
    LineReady r;
    if (other_fd >= 0 && other_fd_always_ready_) {
      r.key = true;  // at once, the clock standing still
      return r;
    }
    int64_t now = clock_.MonotonicMillis();
    int64_t until = now + (timeout_ms < 0 ? 0 : timeout_ms);
    for (const auto& a : arrivals_)
      if (a.at_ms < until) until = a.at_ms < now ? now : a.at_ms;
    if (hangup_at_ && *hangup_at_ < until) until = *hangup_at_ < now ? now : *hangup_at_;
    clock_.Advance(until - now);
    Deliver();
    if (!rx_.empty() || (hangup_at_ && until >= *hangup_at_)) r.line = true;
    return r;
  }
  int HandOver() override {
    Flush();
    ++handovers_;
    return 99;
  }
  void TakeBack() override {}
  void Close() override {
    Flush();
    open_ = false;
  }

 private:
  struct Arrival {
    int64_t at_ms;
    std::string bytes;
  };
  void Deliver() {
    int64_t now = clock_.MonotonicMillis();
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
      if (it->at_ms <= now) {
        rx_.insert(rx_.end(), it->bytes.begin(), it->bytes.end());
        it = arrivals_.erase(it);
      } else {
        ++it;
      }
    }
  }

  ManualClock& clock_;
  bool answers_ = true;
  bool keep_written_ = true;
  bool other_fd_always_ready_ = false;
  size_t queue_limit_ = 0;
  std::function<void()> on_write_;
  bool open_ = false;
  bool lost_ = false;
  std::vector<Arrival> arrivals_;
  std::deque<char> rx_;
  std::string queue_;
  std::string written_;
  int write_calls_ = 0;
  int waits_ = 0;
  int speed_ = 0;
  int handovers_ = 0;
  size_t sent_total_ = 0;
  std::optional<int64_t> hangup_at_;
  std::optional<size_t> hangup_after_bytes_;
};

// A local screen that logs what is written and the colours it is written in, and hands out
// queued keys.
class RecordingScreen : public NoLocalScreen {
 public:
  void SetWindow(int l, int t, int r, int b) override { window_ = {l, t, r, b}; }
  void ClearWindow() override {
    log_ += "<clear>";
    x_ = y_ = 1;
  }
  void GotoXY(int column, int row) override {
    x_ = column;
    y_ = row;
  }
  int CursorX() const override { return x_; }
  int CursorY() const override { return y_; }
  void SetTextColour(int c) override { fg_ = c; }
  void SetTextBackground(int c) override { bg_ = c; }
  void Write(std::string_view text) override {
    log_ += text;
    for (char c : text) {
      if (c == '\n') ++y_;
      else if (c == '\r') x_ = 1;
      else ++x_;
    }
  }
  bool KeyPressed() override { return !keys_.empty(); }
  int ReadKey() override {
    if (keys_.empty()) return 0;
    int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void PressKeys(std::initializer_list<int> keys) { keys_.insert(keys_.end(), keys); }
  int key_fd() const override { return key_fd_; }
  void set_key_fd(int fd) { key_fd_ = fd; }

  const std::string& log() const { return log_; }
  std::string TakeLog() { return std::exchange(log_, {}); }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  struct Window {
    int left, top, right, bottom;
  };
  Window window() const { return window_; }

 private:
  std::string log_;
  std::deque<int> keys_;
  int key_fd_ = -1;
  int x_ = 1, y_ = 1;
  int fg_ = 7, bg_ = 0;
  Window window_{1, 1, 80, 25};
};

}  // namespace brivo
