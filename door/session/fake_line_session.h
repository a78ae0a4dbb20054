// A door session for unit tests: the caller's line is a FakeLine (line_, made when the test
// opens a port), the local screen a RecordingScreen, the clock a ManualClock, and the Env a
// FaultEnv over the files, whose own current directory the test sets (usually dir_).
// Fixtures derive from it and add what their part needs. The files are in memory
// (MemLineSession: a MemEnv, dir_ a MemDir of it) unless the fixture runs programs, which
// need them on the disk (FakeLineSession: a HostEnv, dir_ a TempDir).
#pragma once

#include <memory>

#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/session_context.h"
#include "door/session/terminal.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo {

struct FilesInMemory {
  MemEnv below;
  MemDir dir{below};
};

struct FilesOnDisk {
  HostEnv below;
  TempDir dir;
};

template <class Files>
class FakeLineSessionOn {
 protected:
  explicit FakeLineSessionOn(DateTime start)
      : clock_(start),
        env_(files_.below),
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

  // The files below the session's FaultEnv (below), and dir_ of them.
  Files files_;
  decltype(Files::dir)& dir_ = files_.dir;
  ManualClock clock_;
  FaultEnv env_;
  RecordingScreen screen_;
  FakeLine* line_ = nullptr;
  SerialPort port_;
  Terminal term_;
  Session session_;
};

using FakeLineSession = FakeLineSessionOn<FilesOnDisk>;
using MemLineSession = FakeLineSessionOn<FilesInMemory>;

}  // namespace brivo
