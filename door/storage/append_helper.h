// The work of storage_append_helper (see append_helper_main.cc), and the message it
// writes, so that the test that starts it can recognise every message.
#pragma once

#include <string>

#include "platform/env.h"
#include "platform/status.h"

namespace brivo::storage {

struct AppendJob {
  int writer = 0;
  int count = 0;
  std::string base_dir;
  std::string msg_dir;
  std::string user_dir;
  bool sync = true;
};

bool ParseAppendJob(int argc, char** argv, AppendJob* job, std::string* error);
// The subject and the text of message k of a writer.
std::string AppendJobSubject(int writer, int k);
std::string AppendJobText(int writer, int k);
Status RunAppendJob(Env& env, const AppendJob& job);

}  // namespace brivo::storage
