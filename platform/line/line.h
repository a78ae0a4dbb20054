// The caller's line: one connection to the caller's terminal, whatever carries it.
//
// A door talks to its caller through one Line. MakeLine picks the back end from a short
// description (the value of BRIVO_COM<n> for port n):
//   "stdio"   the door's standard input and output are the connection (telnet, rlogin and
//             ssh front ends run doors this way); the default when nothing is set.
//   "fd:N"    an inherited, connected socket on descriptor N (socket doors).
//   a path    a serial device or a pseudo-terminal, put in raw mode at the line speed;
//             carrier detect is read from the modem lines where there are any.
//   "none"    no line: Open() reports that nothing answers; the door runs locally only.
//   "telnet", "telnet:fd:N"
//             the standard input and output, or the socket on descriptor N, speak telnet
//             (front ends that hand over a raw TCP connection): Open() offers binary both
//             ways, suppress go-ahead and echo by the door; negotiation is answered and
//             taken out of what the caller sends, as are the NUL or LF after his CR; 0xFF
//             is doubled in what the door sends (see telnet.h). HandOver() gives the child
//             one end of a socket pair and relays it, escaped and unescaped, until
//             TakeBack(): the child sees a plain binary stream both ways.
//
// Other lines pass bytes unchanged in both directions (8-bit PC text). Output is queued and written
// in blocks: when the queue fills, on Flush(), and before every Wait(), HandOver() and Close().
// Carrier loss is sticky and cheap to ask for: end of file, a hang-up, a broken pipe, a
// write error, a dropped DCD, or SIGHUP/SIGTERM received by the process (see
// InstallLineSignals) all make Carrier() false from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brivo {

inline constexpr int64_t kWriteTimeoutMs = 60000;

// What woke a Wait().
struct LineReady {
  bool line = false;    // bytes (or a hang-up) arrived on the line
  bool key = false;     // the other descriptor became readable
  bool signal = false;  // SIGHUP or SIGTERM was received
  bool timeout() const { return !line && !key && !signal; }
};

class Line {
 public:
  virtual ~Line() = default;

  // Opens the connection; false when nothing answers (no such device, "none", a closed
  // descriptor). After a false Open the line stays closed, but Wait() still works.
  virtual bool Open() = 0;
  virtual bool is_open() const = 0;
  // Programs the line speed in bits per second where the line has one (a serial device or
  // pseudo-terminal); a speed the host cannot set leaves the speed as it was.
  virtual void SetSpeed(int bps) = 0;

  // Queues bytes for the caller. Never blocks unless the queue is full.
  virtual void Send(std::string_view bytes) = 0;
  // Writes everything queued; a failed write is carrier loss, and so is a line that takes
  // no byte for the write timeout (a caller who stopped reading).
  virtual void Flush() = 0;
  // The write timeout; kWriteTimeoutMs unless set.
  virtual void SetWriteTimeout(int64_t ms) { (void)ms; }

  // False once the caller is gone. Costs no system call: it reports what the last
  // operation saw and whether a hang-up signal arrived.
  virtual bool Carrier() const = 0;
  // Reads the modem lines (DCD) and notes a hang-up; then Carrier() tells the result.
  virtual void ReadStatus() = 0;

  // True when a received byte can be taken without waiting.
  virtual bool DataWaiting() = 0;
  // The next received byte, or -1 when none is waiting. Never blocks.
  virtual int Receive() = 0;

  // Flushes, then waits until a byte arrives on the line, other_fd becomes readable (-1:
  // none), a hang-up signal comes, or timeout_ms passes; at once (as `line`) when the line
  // is lost, whatever queued output is still unsent. Works on a closed line too (then only
  // other_fd and the signals are watched).
  virtual LineReady Wait(int other_fd, int64_t timeout_ms) = 0;

  // Flushes and hands the connection to a child program: returns the descriptor for
  // ProcessSpec::line_fd (-1 when the child should keep the door's own standard input and
  // output) and restores the line's original terminal modes. TakeBack() undoes it, and
  // drops what the child's partner still sends once the child has ended (until the line is
  // quiet for 200 ms, at most a second), so that a transfer's tail is never read as keys.
  virtual int HandOver() = 0;
  virtual void TakeBack() = 0;

  // Flushes (when the carrier is still there), restores the terminal modes, closes.
  virtual void Close() = 0;
};

// The back end named by `backend` (see above); an empty name is "stdio".
std::unique_ptr<Line> MakeLine(std::string_view backend);

// Installs handlers that turn SIGHUP and SIGTERM into carrier loss (a flag plus a
// self-pipe that wakes every Wait) and ignores SIGPIPE. Called by every line's Open, and by
// the door at start-up after its local console is open, so that a local session ends the
// same way and the door's exit path (not a signal handler) restores the console.
void InstallLineSignals();
// True once SIGHUP or SIGTERM has arrived.
bool HangupSignalled();
// For tests: forget a received hang-up signal.
void ResetHangupSignal();

// Waits until fd becomes readable, a hang-up signal arrives, or timeout_ms passes; the
// building block of Wait() for code that has no line.
LineReady WaitForInput(int fd, int64_t timeout_ms);

}  // namespace brivo
