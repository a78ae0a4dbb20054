// The program runner with real child processes: a recording doit.sh in the door's
// directory, the session on a scripted line whose hand-over gives the child a real socket.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/packet/runner.h"
#include "door/packet/runner_fixture.h"

namespace brivo {
namespace {

TEST_F(PacketDoor, ArchiverGetsTheCommandWordsTheArchiveAndTheWorkFilesSortedByName) {
  // The work directory is spelled otherwise on disk; an archive of an earlier build lies
  // there too and is never packed into itself.
  dir_.WriteFile("work1/MESSAGES.DAT", "m");
  dir_.WriteFile("work1/control.dat", "c");
  dir_.WriteFile("work1/001.NDX", "n");
  dir_.WriteFile("work1/Demo.QWK", "old");
  dir_.WriteFile("work1/sub/inner.dat", "not a file of the packet");
  // The door's own standard input is a pipe here (the caller's line in a stdio session):
  // the archiver must not get it.
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  const int saved_stdin = dup(0);
  ASSERT_EQ(dup2(keys[0], 0), 0);
  const bool packed = RunArchiver(session_, "zip -a   ", "WORK1\\", "DEMO");
  dup2(saved_stdin, 0);
  for (int fd : {saved_stdin, keys[0], keys[1]}) close(fd);
  EXPECT_TRUE(packed);
  EXPECT_EQ(Args(), (Words{"doit.sh", "zip", "-a", "work1/Demo.QWK", "work1/001.NDX",
                           "work1/MESSAGES.DAT", "work1/control.dat"}));
  EXPECT_EQ(dir_.ReadFile("stdin.txt"), "/dev/null\n");
  EXPECT_EQ(dir_.ReadFile("pwd.txt"), dir_.path() + "\n");
  // The program's output goes to the local screen, then the exit code.
  EXPECT_EQ(screen_.log(), "<clear>output of zip\r\n<clear>process exit code = 0\r\n");
  EXPECT_EQ(Log(), " # Exit archive prg. at level : 0\r\n");
}

TEST_F(PacketDoor, ArchiverThatFailsOrCannotStart) {
  OpenPort();
  dir_.WriteFile("work1/MESSAGES.DAT", "m");
  dir_.WriteFile("exit.txt", "3");
  EXPECT_FALSE(RunArchiver(session_, "zip", "WORK1\\", "DEMO"));
  EXPECT_NE(screen_.log().find("process exit code = 3\r\n"), std::string::npos) << screen_.log();
  EXPECT_NE(line_->written().find(" Creating QWK packet"), std::string::npos);

  env_.SetEnvVar("COMSPEC", dir_.path() + "/no-such-interpreter");
  screen_.TakeLog();
  line_->TakeWritten();
  EXPECT_FALSE(RunArchiver(session_, "zip", "WORK1\\", "DEMO"));
  EXPECT_EQ(screen_.log().rfind("<clear>Dos error #2\r\n", 0), 0u) << screen_.log();
  EXPECT_NE(line_->written().find(" Creating QWK packet"), std::string::npos);
  EXPECT_EQ(Log(),
            " # Exit archive prg. at level : 3\r\n"
            " *** Error swapping to archive prg. : 2\r\n");
}

TEST_F(PacketDoor, BatchFileIsFoundWhateverItsCaseOrReportedMissing) {
  ASSERT_EQ(rename(dir_.Path("doit.sh").c_str(), dir_.Path("DOIT.SH").c_str()), 0);
  dir_.WriteFile("work1/MESSAGES.DAT", "m");
  EXPECT_TRUE(RunArchiver(session_, "zip", "WORK1\\", "DEMO"));
  EXPECT_EQ(Args().at(0), "DOIT.SH");
  std::remove(dir_.Path("DOIT.SH").c_str());
  screen_.TakeLog();
  EXPECT_FALSE(RunArchiver(session_, "zip", "WORK1\\", "DEMO"));
  EXPECT_EQ(screen_.log().rfind("<clear>Dos error #2\r\n", 0), 0u) << screen_.log();
  EXPECT_EQ(Log(),
            " # Exit archive prg. at level : 0\r\n"
            " *** Error swapping to archive prg. : 2\r\n");
}

TEST_F(PacketDoor, ComspecNamesTheInterpreter) {
  // An interpreter of the sysop's own that notes it ran, then runs the batch file.
  dir_.WriteFile("mysh", "#!/bin/sh\necho mysh > comspec.txt\nexec /bin/sh \"$@\"\n");
  ASSERT_EQ(chmod(dir_.Path("mysh").c_str(), 0755), 0);
  env_.SetEnvVar("COMSPEC", dir_.Path("mysh"));
  dir_.WriteFile("upld1/x", "");
  EXPECT_TRUE(RunExpander(session_, "unzip", "UPLD1\\", "DEMO"));
  EXPECT_EQ(dir_.ReadFile("comspec.txt"), "mysh\n");
  // The reply archive does not exist yet: its folder's spelling and the name as given.
  EXPECT_EQ(Args(), (Words{"doit.sh", "unzip", "upld1/DEMO.REP", "upld1"}));
  EXPECT_EQ(screen_.log(), "<clear>output of unzip\r\nprocess exit code = 0\r\n");
  EXPECT_EQ(clock_.MonotonicMillis(), 2000);
}

TEST_F(PacketDoor, ExpanderReportsWithoutTheCallerSeeingIt) {
  OpenPort();
  dir_.WriteFile("exit.txt", "1");
  EXPECT_FALSE(RunExpander(session_, "arj e", "", "DEMO"));
  EXPECT_EQ(Args(), (Words{"doit.sh", "arj", "e", "DEMO.REP", "."}));
  env_.SetEnvVar("COMSPEC", "/nonexistent/sh");
  EXPECT_FALSE(RunExpander(session_, "arj e", "", "DEMO"));
  EXPECT_EQ(Log(),
            " # Exit archive prg. at level : 1\r\n"
            "*** Error swaping to archive prg.: 2\r\n");
  EXPECT_EQ(line_->written(), "");
  EXPECT_EQ(clock_.MonotonicMillis(), 4000);
}

TEST_F(PacketDoor, ProtocolCommandGetsThePortNumber) {
  dir_.WriteFile("work1/DEMO.qwk", "packet");
  struct Case {
    std::string command;
    bool remote;
    Words words;
  };
  const Case cases[] = {
      {"dsz port %1 sz", true, {"dsz", "port", "1", "sz"}},
      {"sz %1 %2", true, {"sz", "1", "%2"}},  // only the first "%"
      {"sz -b", true, {"sz", "-b"}},
      {"dsz port %1 sz", false, {"dsz", "port", "0", "sz"}},  // a local caller: port 0
      // Cut to 40 characters after the substitution.
      {"sz %1 aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd",
       true,
       {"sz", "1", "aaaaaaaaa", "bbbbbbbbb", "ccccccccc", "ddddd"}},
      {"x%", true, {"x1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (c.remote && !port_.RemoteActive()) OpenPort();
    if (!c.remote) port_.ClosePort(1);
    EXPECT_TRUE(
        RunProtocol(session_, TransferDirection::kDownload, c.command, "WORK1\\", "DEMO.QWK"));
    Words want = {"doit.sh"};
    want.insert(want.end(), c.words.begin(), c.words.end());
    want.push_back("work1/DEMO.qwk");  // the archive as zip wrote it
    EXPECT_EQ(Args(), want);
  }
}

TEST_F(PacketDoor, ProtocolTalksOnTheCallersLineAndReports) {
  OpenPort();
  dir_.WriteFile("doit.sh",
                 "read x; echo \"sent $x\"; exit $(cat exit.txt 2>/dev/null || echo 0)\n");
  ASSERT_EQ(write(sv_[1], "ready\n", 6), 6);
  EXPECT_TRUE(RunProtocol(session_, TransferDirection::kHeld, "sz", "packet\\", "x.qwk"));
  char buf[64] = {};
  EXPECT_EQ(read(sv_[1], buf, sizeof buf - 1), 11);
  EXPECT_STREQ(buf, "sent ready\n");
  EXPECT_EQ(line_->handovers(), 1);
  EXPECT_EQ(screen_.TakeLog(), "<clear>[Sysop process exit code =0\r\nTransfer succesfull ]");

  dir_.WriteFile("exit.txt", "1");
  ASSERT_EQ(write(sv_[1], "again\n", 6), 6);
  line_->TakeWritten();
  EXPECT_FALSE(RunProtocol(session_, TransferDirection::kUpload, "rz", "UPLD1\\", "DEMO.REP"));
  EXPECT_NE(line_->written().find(" during the transfer"), std::string::npos);
  EXPECT_EQ(screen_.TakeLog().rfind("<clear>[Sysop process exit code =1\r\n<clear>", 0), 0u);

  env_.SetEnvVar("COMSPEC", "/nonexistent/sh");
  EXPECT_FALSE(RunProtocol(session_, TransferDirection::kDownload, "sz", "", "DEMO.QWK"));
  EXPECT_EQ(screen_.TakeLog().rfind("<clear>[Sysop Dos error\r\n<clear>", 0), 0u);
  EXPECT_EQ(Log(),
            " # Exit DSZ with an exitcode of : 0\r\n"
            " # Exit DSZ with an exitcode of : 1\r\n"
            "*** Error swapping to DSZ : 2\r\n");
}

// A receiver that has the reply packet in and closed and then only waits for the sender's
// sign-off (lrzsz's rz waits 30 s for a closing "OO" that may never come) is ended, and the
// upload succeeds; the caller's line gets no abort.
TEST_F(PacketDoor, UploadWhoseFileIsInIsEndedInTheWaitForTheSignOff) {
  OpenPort();
  dir_.WriteFile("UPLD1/.keep", "");
  dir_.WriteFile("doit.sh",
                 "printf 'the packet' > \"$2\"\n"
                 "sleep 60 & trap 'kill $!; exit 143' TERM\nwait\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunProtocol(session_, TransferDirection::kUpload, "rz", "UPLD1\\", "DEMO.REP"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(dir_.ReadFile("UPLD1/DEMO.REP"), "the packet");
  EXPECT_EQ(line_->written().find('\x18'), std::string::npos) << "the caller was sent an abort";
  EXPECT_EQ(Log(),
            " # Transfer complete: the protocol was ended in its wait for the sender's sign-off\r\n"
            " # Exit DSZ with an exitcode of : 0\r\n");
}

TEST_F(PacketDoor, ChildStillRunningWhenTheCallerHangsUpIsEndedAndTheSessionEnds) {
  OpenPort();
  // A protocol program blocked on the line that ignores SIGTERM; the caller hangs up once
  // it runs.
  dir_.WriteFile("doit.sh", "trap '' TERM\necho > started.txt\nexec sleep 60\n");
  line_->dead_after_child = true;
  std::thread caller([this] {
    while (!dir_.Exists("started.txt")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(sv_[1]);
  });
  auto start = std::chrono::steady_clock::now();
  try {
    RunProtocol(session_, TransferDirection::kDownload, "sz", "", "DEMO.QWK");
    ADD_FAILURE() << "the session went on without its caller";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitCarrierLost);
  }
  caller.join();
  sv_[1] = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(Log(), " # Exit DSZ with an exitcode of : 137\r\n");  // SIGKILL
}

}  // namespace
}  // namespace brivo
