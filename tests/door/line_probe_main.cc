// brivo_line_probe PROGRAM [ARGS...]: the door's way of giving the caller's line to a
// transfer program, without the rest of the door. Port 1 is opened as the door opens it
// (BRIVO_COM1 names the line), handed over to PROGRAM through ProcessSpec::line_fd, taken back
// when PROGRAM ends; then the probe says on the line how PROGRAM ended and echoes the first
// key the caller sends afterwards, to show that the line is the door's again (and that no
// tail of the transfer was read as a key).
//
// Exit code: 0 when all of that happened, 2 when the line did not open, 3 when PROGRAM could
// not be started, 4 when no key came within 20 seconds.
#include <string>
#include <vector>

#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "platform/env.h"
#include "platform/line/line.h"

int main(int argc, char** argv) {
  using namespace brivo;
  Env& env = Env::Default();
  NoLocalScreen screen;
  SerialPort port(env, screen);
  port.OpenPort(1);
  if (!port.RemoteActive() || argc < 2) return 2;
  ProcessSpec child;
  child.argv.assign(argv + 1, argv + argc);
  child.line_fd = port.HandOverLine();
  Result<ProcessResult> r = env.Run(child);
  port.TakeBackLine();
  if (!r.ok()) return 3;
  try {
    port.SendChars("probe: child ended with " + std::to_string(r->exit_code) + "\r\n");
    for (int i = 0; i < 200; ++i) {
      port.Wait(-1, 100);
      int c = port.ReceiveChar();
      if (c >= 0) {
        port.SendChars("probe: got " + std::string(1, static_cast<char>(c)) + "\r\n");
        port.Flush();
        port.ClosePort(1);
        return 0;
      }
      port.WatchCarrier();
    }
  } catch (const SessionEnd&) {
  }
  return 4;
}
