/*
 * Carries the door's traffic to and from the caller's line, and does without one in a local
 * session. Until OpenPort succeeds, and again after ClosePort, sends are dropped and reads report
 * nothing. The carrier is checked after sends and flushes and in the two watch calls; a loss
 * closes the port and leaves as SessionEnd, so code that sends must expect an exception. The
 * capture file is independent of the line.
 */
#include "door/session/serial.h"

#include <utility>

#include "platform/console/cp437.h"

namespace brivo {

SessionEnd::SessionEnd(int code)
    : code_(code), what_("session ended with code " + std::to_string(code)) {}

SerialPort::SerialPort(Env& env, LocalScreen& screen, LineOpener opener)
    : env_(env), screen_(screen), opener_(std::move(opener)), line_(MakeLine("none")) {
  if (!opener_) {
    // The default opener keeps a pointer to this object, which stays good because a SerialPort can
    // be neither copied nor assigned.
    opener_ = [this](int port) {
      auto backend = env_.GetEnvVar("BRIVO_COM" + std::to_string(port));
      return MakeLine(backend ? *backend : "stdio");
    };
  }
  std::optional<std::string> charset = env_.GetEnvVar("BRIVO_CHARSET");
  if (charset) {
    // Case and hyphens are dropped before comparing, so "UTF-8", "utf8" and "Utf-8" all turn
    // translation on.
    std::string c;
    for (char ch : *charset)
      if (ch != '-') c.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
    utf8_ = c == "utf8";
  }
}

SerialPort::~SerialPort() {
  if (line_) line_->Close();
}

void SerialPort::OpenPort(int port) {
  if (port < 1 || port > 9) return;
  // The old line is closed before the new one is tried, so a failed open leaves no port active.
  if (remote_active_) ClosePort(port_);
  std::unique_ptr<Line> line = opener_(port);
  if (line && line->Open()) {
    line_ = std::move(line);
    port_ = port;
    remote_active_ = true;
  }
}

void SerialPort::SetPortSpeed(int /*port*/, int speed) {
  if (remote_active_) line_->SetSpeed(speed);
}

void SerialPort::ClosePort(int /*port*/) {
  if (line_) line_->Close();
  remote_active_ = false;
}

void SerialPort::SendChars(std::string_view text) {
  if (!remote_active_) return;
  if (utf8_) {
    std::string out;
    // Each pass copies a run below 0x80 and translates the run of high characters after it. For
    // "ab", two 0xC4 and "c", the first pass ends at index 4 and the second copies "c" with
    // nothing to translate.
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
      out.append(text.substr(i, j - i));
      size_t k = j;
      while (k < text.size() && static_cast<unsigned char>(text[k]) >= 0x80) ++k;
      if (k > j) out += console::Cp437ToUtf8(text.substr(j, k - j));
      i = k;
    }
    line_->Send(out);
  } else {
    line_->Send(text);
  }
  if (!line_->Carrier()) LoseCarrier(true);
}

void SerialPort::Flush() {
  if (!remote_active_) return;
  line_->Flush();
  if (!line_->Carrier()) LoseCarrier(true);
}

bool SerialPort::CharWaiting() { return remote_active_ && line_->DataWaiting(); }

int SerialPort::ReceiveChar() { return remote_active_ ? line_->Receive() : -1; }

bool SerialPort::ReadPortStatus() {
  if (remote_active_) {
    line_->ReadStatus();
    return line_->Carrier();
  }
  // With no port there is no carrier to read, so a hang-up signal stands in for its loss.
  return !HangupSignalled();
}

void SerialPort::WatchCarrier() {
  if (!ReadPortStatus()) LoseCarrier(true);
}

void SerialPort::CheckCarrier() {
  if (remote_active_) line_->Flush();  // progress output reaches the caller during long work
  if (!ReadPortStatus()) LoseCarrier(false);
}

LineReady SerialPort::Wait(int key_fd, int64_t timeout_ms) {
  if (remote_active_) return line_->Wait(key_fd, timeout_ms);
  return WaitForInput(key_fd, timeout_ms);
}

int SerialPort::HandOverLine() { return remote_active_ ? line_->HandOver() : -1; }

void SerialPort::TakeBackLine() {
  if (remote_active_) line_->TakeBack();
}

void SerialPort::LoseCarrier(bool warn) {
  if (warn) {
    screen_.Write(kLostCarrierWarning);
    screen_.Write("\r\n");
  }
  // Closing before the throw clears remote_active_, so text sent while the session is being wound
  // up is dropped instead of raising a second SessionEnd.
  ClosePort(port_);
  throw SessionEnd(kExitCarrierLost);
}

void SerialPort::StartCapture(std::string_view node) {
  StopCapture();
  auto f = env_.Create("scren" + std::string(node) + ".sav");
  if (f.ok()) capture_ = std::move(f).value();
}

void SerialPort::StopCapture() {
  if (capture_) {
    // The capture only feeds the scan's "?" listing: a file that cannot be written or
    // closed costs the caller that listing, never his session.
    (void)capture_->Close();
    capture_.reset();
  }
}

void SerialPort::Capture(std::string_view text) {
  if (!capture_ || text.empty()) return;
  if (!capture_->Write(text).ok()) capture_.reset();
}

}  // namespace brivo
