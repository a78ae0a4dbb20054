// storage_append_helper: appends messages the way a node's reply tosser does, so that tests
// can run several nodes against one message base and one message directory at once.
//
//   storage_append_helper WRITER COUNT BASE_DIR MSG_DIR USER_DIR [--no-sync]
//
// For k = 1..COUNT it stages message "WRITER/k" as TMP<WRITER>.msg in the current
// directory and appends it to board 1 of the base, then stages it again and appends it to
// the directory (an echomail board with echo tag "ECHO<WRITER>"). Exit code 0 when every
// append succeeded; otherwise 1 with the error on standard error.
#include <cstdio>
#include <string>

#include "door/storage/append_helper.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  brivo::storage::AppendJob job;
  std::string error;
  if (!brivo::storage::ParseAppendJob(argc, argv, &job, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  brivo::Status s = brivo::storage::RunAppendJob(brivo::Env::Default(), job);
  if (!s.ok()) {
    std::fprintf(stderr, "storage_append_helper: %s\n", s.ToString().c_str());
    return 1;
  }
  return 0;
}
