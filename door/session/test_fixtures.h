// The bases of this folder's tests, their files in memory unless the disk is what a test
// is about. InMemory: a FaultEnv over a MemEnv, in a folder of its own (dir_); OnDisk: the
// same over the disk (a HostEnv, dir_ a fresh TempDir). ScriptedSession: a MemLineSession
// with port 1 open, its clock at 7 March 1993 09:05:07, in a folder of its own;
// ScriptedSessionOnDisk: the same on the disk.
#pragma once

#include <gtest/gtest.h>

#include "door/session/fake_line_session.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo {

template <class Files>
class FilesFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }

 private:
  Files files_;

 protected:
  decltype(Files::dir)& dir_ = files_.dir;
  FaultEnv env_{files_.below};
};
using InMemory = FilesFixture<FilesInMemory>;
using OnDisk = FilesFixture<FilesOnDisk>;

template <class Files>
class ScriptedSessionOn : public ::testing::Test, protected FakeLineSessionOn<Files> {
 protected:
  ScriptedSessionOn() : FakeLineSessionOn<Files>(DateTime{1993, 3, 7, 9, 5, 7}) {
    this->port_.OpenPort(1);
  }
  void SetUp() override { ASSERT_TRUE(this->env_.ChangeDir(this->dir_.path()).ok()); }
};
using ScriptedSession = ScriptedSessionOn<FilesInMemory>;
using ScriptedSessionOnDisk = ScriptedSessionOn<FilesOnDisk>;

}  // namespace brivo
