// A door session for unit tests: the caller's line is a FakeLine (line_, made when the test
// opens a port), the local screen a RecordingScreen, the clock a ManualClock, and the Env a
// FaultEnv over the disk whose own current directory the test sets (usually dir_). Fixtures
// derive from it and add what their part needs.
#pragma once

#include <memory>

#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/session_context.h"
#include "door/session/terminal.h"
#include "platform/fault_env.h"

namespace brivo {

class FakeLineSession {
 protected:
  explicit FakeLineSession(DateTime start)
      : clock_(start),
        env_(Env::Default()),
        port_(env_, screen_,
              [this](int) {
                auto l = std::make_unique<FakeLine>(clock_);
                line_ = l.get();
                return l;
              }),
        term_(clock_, port_, screen_),
        session_(env_, term_) {
    env_.SetClock(&clock_);
  }

  TempDir dir_;
  ManualClock clock_;
  FaultEnv env_;
  RecordingScreen screen_;
  FakeLine* line_ = nullptr;
  SerialPort port_;
  Terminal term_;
  Session session_;
};

}  // namespace brivo
