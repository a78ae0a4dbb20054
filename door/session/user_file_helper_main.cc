// session_user_file_helper: log-ons of new callers the way the door makes them, so that tests
// can run several nodes against one OFLMSG.USR at once.
//
//   session_user_file_helper USER_DIR FIRST COUNT
//
// For user numbers FIRST .. FIRST + COUNT - 1 it opens USER_DIR's OFLMSG.USR as a session
// does, appends the caller's record when he has none, chooses archiver 'A' and writes the
// record back. Exit code 0 when every log-on succeeded; otherwise 1 with the error on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "door/session/user_record.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: session_user_file_helper USER_DIR FIRST COUNT\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const int first = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  brivo::Env& env = brivo::Env::Default();
  brivo::ManualClock clock(brivo::DateTime{1996, 5, 17, 10, 30, 0});
  brivo::RecordingScreen screen;
  brivo::SerialPort port(env, screen, [&clock](int) {
    return std::make_unique<brivo::FakeLine>(clock);
  });
  brivo::Terminal term(clock, port, screen);
  try {
    for (int k = first; k < first + count; ++k) {
      brivo::Session s(env, term);
      s.config.UserDir = dir;
      s.caller.UserNumber = static_cast<uint16_t>(k);
      if (!brivo::OpenUserRecord(s)) brivo::AppendUserRecord(s);
      s.record.SetArchiverKey('A');
      brivo::SaveUserRecord(s);
      (void)s.user_file.Close();
    }
  } catch (const brivo::RunError& e) {
    std::fprintf(stderr, "session_user_file_helper: %s\n", e.what());
    return 1;
  } catch (const brivo::SessionEnd& e) {
    std::fprintf(stderr, "session_user_file_helper: session ended with %d: %s\n", e.code(),
                 screen.log().c_str());
    return 1;
  }
  return 0;
}
