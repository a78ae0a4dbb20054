#include "door/driver/driver.h"

#include <new>

#include "door/session/exit_report.h"
#include "door/session/startup.h"

namespace brivo {
namespace {

constexpr int kUnknownRunError = 255;

}  // namespace

int StartDoor(Session& s, const std::vector<std::string>& args) {
  Terminal& t = s.term;
  LocalScreen& scr = t.screen();
  t.set_current_foreground(0);
  s.config.ShareLoaded = s.env.DetectShare();
  if (!ReadConfiguration(s, args)) {
    scr.Write("Invalid control file or file not found\r\n");
    // TAG takes the caller back whatever a door returns, and a session's stop is told on
    // the local screen or in the one line on standard error. A holding run that built
    // nothing failed: cron and the sysop's scripts learn it from the exit code, the number
    // of the DOS error behind the stop (2 no BRIVO.CTL here, 5 not readable, 106 a
    // setting that cannot be used).
    return HoldingRunAsked(args) ? s.stop_code : kExitNormal;
  }
  if (s.node.PortNumber != 0 && s.node.PortSpeed != 0) {
    t.port().OpenPort(s.node.PortNumber);
    t.port().SetPortSpeed(s.node.PortNumber, static_cast<int>(s.node.PortSpeed));
  }
  t.ClearScreen();
  t.SetForeground(15);
  if (s.config.ShareLoaded) scr.Write("Share detected\r\n");
  t.SendText("Brivo ");
  t.SendText(kDoorVersion);
  t.SendLine();
  RunSession(s);
  if (t.port().RemoteActive()) t.port().ClosePort(s.node.PortNumber);
  if (s.node.HoldRunMode && s.stop_code != 0) return s.stop_code;
  return kExitNormal;
}

int RunDoor(const std::vector<std::string>& args, Env& env, LocalScreen& screen,
            std::string* sysop_line) {
  SerialPort port(env, screen);
  Terminal term(env.clock(), port, screen);
  Session session(env, term);
  return RunDoor(session, args, sysop_line);
}

int RunDoor(Session& session, const std::vector<std::string>& args, std::string* sysop_line) {
  int code = kExitNormal;
  std::optional<ErrorAddress> where;
  std::string context;
  try {
    code = StartDoor(session, args);
  } catch (const SessionEnd& e) {
    // `where` stays empty, so this end does not count as a run-time error.
    code = e.code();
  } catch (const RunError& e) {
    code = e.code();
    context = e.what();
    where = AddressOf(e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so its handler must stand before the general one.
    code = dos_error::kHeapOverflow;
    where = AddressOf("heap");
  } catch (const std::exception& e) {
    // A fault of the door itself: reported and cleaned up like any run-time error.
    code = kUnknownRunError;
    where = AddressOf(e.what());
  }
  try {
    ExitProcedure(session, code, where, context);
  } catch (const SessionEnd&) {
    // The caller left while the farewell was being written; the clean-up is done.
  }
  if (sysop_line) {
    *sysop_line = session.stop_reason;
    // A reason the session recorded itself takes precedence over the line worked out here.
    if (sysop_line->empty()) *sysop_line = SysopStopLine(session, code, where.has_value(), context);
  }
  // Keeps the low eight bits: 255 stays 255, and -1 becomes 255 too.
  return code & 0xFF;
}

}  // namespace brivo
