// The bases of this folder's tests. OnDisk: a FaultEnv over the disk in a fresh directory
// of its own (dir_). ScriptedSession: a FakeLineSession with port 1 open, its clock at
// 7 March 1993 09:05:07, in a fresh directory of its own.
#pragma once

#include <gtest/gtest.h>

#include "door/session/fake_line_session.h"
#include "platform/fault_env.h"

namespace brivo {

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }
  TempDir dir_;
  FaultEnv env_{Env::Default()};
};

class ScriptedSession : public ::testing::Test, protected FakeLineSession {
 protected:
  ScriptedSession() : FakeLineSession(DateTime{1993, 3, 7, 9, 5, 7}) { port_.OpenPort(1); }
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }
};

}  // namespace brivo
