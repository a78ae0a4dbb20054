// The door's serial port layer: the caller's line by port number, the port status and
// carrier watch, and the screen capture file.
//
// Port numbers are the drop file's 1-9 (COM1 = 1); port 0 means no port. Port n is the line
// that BRIVO_COM<n> names (platform/line/line.h); "stdio" when it is not set.
//
// The door's screens are PC text (code page 437). With BRIVO_CHARSET=utf8 the characters
// from 128 up are sent to the caller as UTF-8, for callers on UTF-8 terminals; control
// characters and colour sequences are sent as they are, the capture file keeps PC text,
// and a program that takes over the line (HandOverLine) gets it untranslated.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/session/local_screen.h"
#include "platform/env.h"
#include "platform/line/line.h"

namespace brivo {

// Exit codes of an abnormal end of the session.
inline constexpr int kExitOutOfTime = 41;
inline constexpr int kExitCarrierLost = 42;
inline constexpr int kExitInactive = 43;

// Thrown to end the session early with an exit code (41 out of time, 42 carrier lost,
// 43 caller inactive, and the other codes of the exit procedure). The door's exit path
// catches it, writes the log lines and cleans up.
class SessionEnd : public std::exception {
 public:
  explicit SessionEnd(int code);
  int code() const { return code_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int code_;
  std::string what_;
};

// Shown on the local screen only when the carrier drops while the door sends or waits.
inline constexpr std::string_view kLostCarrierWarning = "Warning lost carrier...---...===+++kjsdhg";

class SerialPort {
 public:
  // Makes the line for a port number. The default reads BRIVO_COM<n> from the Env.
  using LineOpener = std::function<std::unique_ptr<Line>(int port)>;

  SerialPort(Env& env, LocalScreen& screen, LineOpener opener = {});
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens port 1-9; RemoteActive when the line answered. Port 0 opens nothing.
  void OpenPort(int port);
  void SetPortSpeed(int port, int speed);
  // Ends remote output; the line is flushed and closed. Any port number (0 included).
  void ClosePort(int port);
  bool RemoteActive() const { return remote_active_; }
  int port_number() const { return port_; }
  bool utf8() const { return utf8_; }

  // Queues characters for the caller (only when RemoteActive) and checks the carrier after
  // them: when it is gone, the warning goes to the local screen, the port is closed and
  // SessionEnd(42) is thrown.
  void SendChar(char c) { SendChars(std::string_view(&c, 1)); }
  void SendChars(std::string_view text);
  // Writes what is queued (before a pause or anything else that lets time pass).
  void Flush();

  // Received bytes (RemoteActive only; otherwise nothing is waiting).
  bool CharWaiting();
  int ReceiveChar();  // -1 when none is waiting
  // Reads the modem status; false when the carrier is gone (or a hang-up signal came).
  bool ReadPortStatus();
  // The carrier watch while waiting: when the carrier is gone (or a hang-up signal came,
  // local sessions included), shows the warning, closes the port, throws SessionEnd(42).
  void WatchCarrier();
  // During long work: when a port is in use and the carrier is gone, throws SessionEnd(42)
  // at once, without the warning. A hang-up signal ends a local session the same way.
  void CheckCarrier();

  // Flushes and waits for a byte from the line (RemoteActive only), key_fd, a hang-up
  // signal or the timeout.
  LineReady Wait(int key_fd, int64_t timeout_ms);

  // For a child program that takes over the line: the descriptor for
  // ProcessSpec::line_fd (-1: keep the door's standard input and output).
  int HandOverLine();
  void TakeBackLine();

  // Screen capture: "scren" + node + ".sav" in the current directory.
  void StartCapture(std::string_view node);
  void StopCapture();
  bool capture_on() const { return capture_ != nullptr; }
  // Writes to the capture file while it is on; the first failure turns capture off.
  void Capture(std::string_view text);

 private:
  [[noreturn]] void LoseCarrier(bool warn);

  Env& env_;
  LocalScreen& screen_;
  LineOpener opener_;
  std::unique_ptr<Line> line_;  // the open port's line, or a "none" line
  int port_ = 0;
  bool remote_active_ = false;
  bool utf8_ = false;
  std::unique_ptr<File> capture_;
};

}  // namespace brivo
