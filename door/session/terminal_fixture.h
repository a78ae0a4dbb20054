// The test fixture of the door's terminal and of what is asked through it: a Terminal on a
// SerialPort whose line, once a test opens COM1, is a scripted FakeLine (line_); the local
// screen a RecordingScreen, the clock a ManualClock.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"

namespace brivo {

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest()
      : clock_(DateTime{1993, 3, 7, 9, 5, 7, 25, 0}),
        port_(Env::Default(), screen_,
              [this](int) {
                auto l = std::make_unique<FakeLine>(clock_);
                line_ = l.get();
                l->set_answers(line_answers_);
                return l;
              }),
        term_(clock_, port_, screen_) {}

  // A remote caller on COM1, after start-up.
  void Remote() {
    port_.OpenPort(1);
    ASSERT_TRUE(port_.RemoteActive());
    term_.set_current_foreground(0);
  }
  // What reached the caller since the last call.
  std::string Sent() {
    line_->Flush();
    return line_->TakeWritten();
  }

  ManualClock clock_;
  RecordingScreen screen_;
  FakeLine* line_ = nullptr;
  bool line_answers_ = true;
  SerialPort port_;
  Terminal term_;
};

}  // namespace brivo
