// A fixture for the end-to-end tests of the sysop's tools that run on a whole installation
// (brivomnt, usrlift): the builder's demo, two nodes and drive C: mapped, written without
// messages into a scratch directory; the program runs with the door's directory as its
// current directory, as the sysop starts it. Header only: a test that includes it links
// brivo_e2e and brivo_testbbs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

namespace brivo::e2e {

class DemoProgramTest : public ::testing::Test {
 protected:
  explicit DemoProgramTest(std::string program_name) : program_name_(std::move(program_name)) {}

  // A derived SetUp calls this first and returns when it failed (HasFatalFailure).
  void SetUp() override {
    program_ = ProgramPath(program_name_);
    ASSERT_FALSE(program_.empty()) << program_name_ << " is not built";
    testbbs::BuildOptions o;
    o.messages_per_board = 0;
    o.long_message_size = 0;
    o.nodes = 2;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), o);
    ASSERT_TRUE(testbbs::WriteInstallation(Env::Default(), inst_).ok());
  }

  // The scratch-relative path of a DOS name of the installation.
  std::string Rel(std::string_view dos_name) const {
    return inst_.HostPath(dos_name).substr(dir_.path().size() + 1);
  }

  // The program with `args`, in the door's directory, drive C: mapped.
  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = dir_.Path(Rel(inst_.DoorDir()));
    o.env = {inst_.DriveSetting()};
    return RunProgram(program_, o);
  }

  std::string program_;
  ScratchDir dir_;
  testbbs::Installation inst_;

 private:
  std::string program_name_;
};

}  // namespace brivo::e2e
