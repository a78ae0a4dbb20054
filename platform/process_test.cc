// The process runner and the whole-file locks, with real child processes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo {
namespace {

using namespace std::chrono_literals;

// Output is captured, so a test can compare what the script printed. Tests that hand the child a
// line descriptor build their own spec instead, because there the output has to go to that
// descriptor.
ProcessSpec Shell(const std::string& script) {
  ProcessSpec child;
  child.argv = {"/bin/sh", "-c", script};
  child.capture_output = true;
  return child;
}

TEST(RunTest, ReturnsTheExitCodeAndCapturedOutput) {
  // Standard output and standard error must come back in one string, in the order written.
  // Collecting them separately and joining them afterwards could not keep that order.
  Result<ProcessResult> r = Env::Default().Run(Shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->output, "out\nerr\n");
}

TEST(RunTest, PassesArgumentsWithoutAShell) {
  ProcessSpec child;
  // printf repeats its format for each remaining argument, so the brackets show where every
  // argument starts and ends. A shell in between would split "a b" into two, expand $HOME and *.*,
  // and end the command at the semicolon.
  child.argv = {"printf", "[%s]", "a b", "$HOME", "*.*", "x;y"};
  child.capture_output = true;
  Result<ProcessResult> r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->output, "[a b][$HOME][*.*][x;y]");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunTest, KilledChildReportsTheSignal) {
  // $$ is the shell's own process id, so the child dies of the signal and never exits by itself.
  // Such a death is reported as 128 plus the signal number, here 128 + 15 = 143.
  Result<ProcessResult> r = Env::Default().Run(Shell("kill -TERM $$"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 128 + 15);
}

TEST(RunTest, ChildThatCannotStartGivesTheDosError) {
  TempDir dir;
  dir.WriteFile("notexec.sh", "#!/bin/sh\nexit 0\n");
  // This file gets execute permission below, so the start fails on its contents. Without that
  // permission it would give the same access error as notexec.sh and the bad-format case would go
  // untested.
  dir.WriteFile("garbage", "\x01\x02\x03 no program");
  ::chmod(dir.Path("garbage").c_str(), 0755);
  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
    int code;
  };
  // The /bin/true row names a program that exists, so the error must come from the missing
  // directory. The host reports "no such entry" for a missing program and a missing directory
  // alike, yet the two need different DOS codes. The last row has no argv[0] at all and must fail
  // with a status.
  const Case cases[] = {
      {{"/nonexistent/program"}, "", dos_error::kFileNotFound},
      {{"no-such-program-on-path"}, "", dos_error::kFileNotFound},
      {{dir.Path("notexec.sh")}, "", dos_error::kAccessDenied},
      {{dir.Path("garbage")}, "", dos_error::kBadFormat},
      {{"/bin/true"}, dir.Path("missing"), dos_error::kPathNotFound},
      {{}, "", dos_error::kFileNotFound},
  };
  for (const Case& c : cases) {
    ProcessSpec child;
    child.argv = c.argv;
    child.cwd = c.cwd;
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_FALSE(r.ok()) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(r.status().code(), c.code) << (c.argv.empty() ? "" : c.argv[0]);
  }
}

TEST(RunTest, RunsInTheGivenDirectory) {
  TempDir dir;
  ProcessSpec child = Shell("pwd");
  child.cwd = dir.path();
  Result<ProcessResult> r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok());
  // The comparison is textual, so it needs the directory's path spelled exactly as the shell
  // prints it.
  EXPECT_EQ(r->output, dir.path() + "\n");
}

TEST(RunTest, LineDescriptorBecomesStandardInputAndOutput) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // The seven bytes wait in the socket's buffer until the child reads them, so no second thread is
  // needed to play the caller.
  ASSERT_EQ(write(sv[1], "caller\n", 7), 7);
  ProcessSpec child;
  child.argv = {"/bin/sh", "-c", "read x; echo \"got $x\""};
  child.line_fd = sv[0];
  Result<ProcessResult> r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
  char buf[64] = {};
  // Run returns after the child has ended, so its whole reply is already buffered. A failed read
  // gives -1, which the check on n turns into an empty string instead of a huge length.
  ssize_t n = read(sv[1], buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "got caller\n");
  close(sv[0]);
  close(sv[1]);
}

TEST(RunTest, NullInputGivesEndOfFileAtOnce) {
  // The shell's read fails at end of file, which selects the else branch; any line that did arrive
  // would print "got".
  ProcessSpec child = Shell("if read x; then echo got; else echo eof; fi");
  child.null_input = true;
  Result<ProcessResult> r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "eof\n");
}

TEST(RunTest, ChildIsEndedWhenTheWatchedLineHangsUp) {
  struct Case {
    // exec replaces the shell with sleep, so the signal reaches sleep itself and its death is the
    // status reported. An ignored signal stays ignored across exec, which is how the second script
    // makes sleep deaf to SIGTERM. The expected codes are 128 + 15 = 143 and 128 + 9 = 137.
    const char* script;
    int exit_code;
  };
  // A child that ends on SIGTERM, and one that ignores it (SIGKILL after the grace).
  const Case cases[] = {{"exec sleep 60", 128 + SIGTERM},
                        {"trap '' TERM; exec sleep 60", 128 + SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    int sv[2];
    // Close-on-exec keeps sv[1] out of the child. A copy there would hold the connection open
    // after the test closes its own end, and the hang-up would never show on sv[0].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ProcessSpec child;
    child.argv = {"/bin/sh", "-c", c.script};
    child.line_fd = sv[0];
    child.watch_fd = sv[0];
    // With the hang-up at about 200 ms, the child that ignores SIGTERM is killed at about 500 ms.
    child.kill_grace_ms = 300;
    std::thread caller([&] {
      std::this_thread::sleep_for(200ms);
      close(sv[1]);  // the caller hangs up
    });
    auto start = std::chrono::steady_clock::now();
    Result<ProcessResult> r = Env::Default().Run(child);
    // The join comes before any assertion that can leave the test, because destroying a thread
    // that is still joinable terminates the whole program.
    caller.join();
    close(sv[0]);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, c.exit_code);
    // The child would sleep for 60 seconds, so ending within 10 shows that the hang-up stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(RunTest, HangUpSignalReportedByTheCallerEndsTheChild) {
  std::atomic<bool> gone{false};
  ProcessSpec child;
  child.argv = {"sleep", "60"};
  // There is no descriptor to watch here, so the runner learns of the hang-up only by calling this
  // function. The flag is atomic because another thread sets it while Run is reading it.
  child.hung_up = [&] { return gone.load(); };
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    gone = true;  // seen at the next wake-up at the latest
  });
  Result<ProcessResult> r = Env::Default().Run(child);
  later.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 128 + SIGTERM);
}

// Whether a process still runs (a zombie that nobody reaped yet has ended).
bool Running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
         stat[paren + 2] != 'X';
}

int ReadPid(TempDir& dir, const std::string& name) {
  return dir.Exists(name) ? std::atoi(dir.ReadFile(name).c_str()) : 0;
}

// The run's bounds end the child and whatever it started: a command interpreter's program
// (a background one that ignores SIGTERM included) never outlives the run.
TEST(RunTest, TimeLimitEndsTheWholeProcessGroup) {
  struct Case {
    const char* script;
    int exit_code;
  };
  const Case cases[] = {
      {"sleep 60 & echo $! > grandchild; wait", 128 + SIGTERM},
      {"(trap '' TERM; exec sleep 60) & echo $! > grandchild; trap '' TERM; wait", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    ProcessSpec child;
    child.argv = {"/bin/sh", "-c", c.script};
    child.cwd = dir.path();
    child.time_limit = 300ms;
    child.kill_grace_ms = 300;
    auto start = std::chrono::steady_clock::now();
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->stopped, ProcessResult::Stop::kTimeLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    int grandchild = ReadPid(dir, "grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(Running(grandchild));
  }
}

// A child that ends by itself and leaves a program running in the background (holding the
// captured output open): the program is ended, the run returns. Left by the child itself or
// by a subshell that ended before it, ignoring SIGTERM or not: the orphans the run took on
// are reaped (this process has no child left), and the process is no subreaper afterwards.
// A run that leaves nothing behind leaves no child either.
TEST(RunTest, WhatAChildLeavesRunningIsEnded) {
  const char* const scripts[] = {
      "sleep 60 & echo $! > grandchild; echo started; exit 4",
      "(sleep 60 & echo $! > grandchild); echo started; exit 4",
      "(trap '' TERM; exec sleep 60) & echo $! > grandchild; echo started; exit 4",
      "sleep 0.1; echo started; exit 4",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    TempDir dir;
    ProcessSpec child = Shell(script);
    child.cwd = dir.path();
    child.kill_grace_ms = 300;
    auto start = std::chrono::steady_clock::now();
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->output, "started\n");
    EXPECT_EQ(r->stopped, ProcessResult::Stop::kNone);
    if (int grandchild = ReadPid(dir, "grandchild"); grandchild != 0) {
      EXPECT_FALSE(Running(grandchild));
    } else {
      EXPECT_EQ(std::string(script).find('&'), std::string::npos) << "no grandchild written";
    }
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    int subreaper = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 0);
  }
}

// The stall timeout counts from the last byte the group read: a child fed a byte every
// 100 ms runs on; once the bytes stop, it is stopped within about the timeout.
TEST(RunTest, StallTimeoutStopsAChildOnceNoByteMoves) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ProcessSpec child;
  child.argv = {"/bin/sh", "-c", "exec cat > /dev/null"};
  child.line_fd = sv[0];
  child.stall_timeout = 600ms;
  child.progress = ProcessSpec::Progress::kReads;
  child.kill_grace_ms = 300;
  std::thread caller([&] {
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(write(sv[1], "x", 1), 1);
    }
  });
  auto start = std::chrono::steady_clock::now();
  Result<ProcessResult> r = Env::Default().Run(child);
  auto took = std::chrono::steady_clock::now() - start;
  caller.join();
  close(sv[0]);
  close(sv[1]);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->stopped, ProcessResult::Stop::kStall);
  EXPECT_EQ(r->exit_code, 128 + SIGTERM);
  EXPECT_GE(took, 1500ms + 600ms) << "stopped while bytes still came";
  EXPECT_LT(took, 10s);
}

// Writes count only for a run that watches writes: a child that writes to a file but
// reads nothing is stalled when reads are watched.
TEST(RunTest, StallTimeoutWatchesTheDirectionAsked) {
  TempDir dir;
  for (auto progress : {ProcessSpec::Progress::kReads, ProcessSpec::Progress::kWrites}) {
    ProcessSpec child;
    child.argv = {"/bin/sh", "-c", "while :; do echo x; done > out"};
    child.cwd = dir.path();
    child.null_input = true;
    child.stall_timeout = 500ms;
    child.time_limit = 1500ms;
    child.progress = progress;
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    // The shell's start-up reads a little; then only the loop's writes keep coming.
    EXPECT_EQ(r->stopped, progress == ProcessSpec::Progress::kWrites
                              ? ProcessResult::Stop::kTimeLimit
                              : ProcessResult::Stop::kStall);
  }
}

// The watched folder: the run is stopped once its files hold more than the limit; with a
// file size limit no file grows past it at all, and the writer sees the error (no signal).
TEST(RunTest, WatchedFolderAndFileSizeLimits) {
  {
    TempDir dir;
    dir.WriteFile("up/.keep", "");
    ProcessSpec child;
    child.argv = {"/bin/sh", "-c",
                  "i=0; while [ $i -lt 400 ]; do head -c 65536 /dev/zero > up/f$i; "
                  "i=$((i+1)); done; sleep 60"};
    child.cwd = dir.path();
    child.watch_dir = dir.Path("up");
    child.watch_dir_limit = 1 << 20;
    child.kill_grace_ms = 300;
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->stopped, ProcessResult::Stop::kDirLimit);
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("up")))
      total += std::filesystem::file_size(e.path());
    EXPECT_GT(total, 1u << 20);
    EXPECT_LT(total, 8u << 20) << "the folder grew far past the limit before the stop";
  }
  {
    TempDir dir;
    ProcessSpec child = Shell("head -c 5000 /dev/zero > big; echo $?");
    child.cwd = dir.path();
    child.file_size_limit = 1001;
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_NE(r->output.find("File too large"), std::string::npos) << r->output;
    EXPECT_EQ(dir.ReadFile("big").size(), 1001u);
  }
}

// A receiver with its file: once a file of the watched folder was written and closed and
// the group has then been quiet, the run ends as complete; never while the file is still
// open, however long the writer pauses, nor while the group still reads or writes.
TEST(RunTest, CompleteEndsAQuietRunOnlyOnceItsFileIsClosed) {
  struct Case {
    const char* name;
    const char* script;
    ProcessResult::Stop stopped;
    const char* file;  // what up/f holds at the end
  };
  const Case cases[] = {
      {"closed, then waiting", "printf abc > up/f; sleep 60", ProcessResult::Stop::kComplete,
       "abc"},
      {"open through a long pause",
       "exec 3> up/f; printf abc >&3; sleep 2; printf def >&3; exec 3>&-; exit 0",
       ProcessResult::Stop::kNone, "abcdef"},
      {"closed, but the group goes on",
       "printf abc > up/f; i=0; while [ $i -lt 12 ]; do sleep 0.1; echo x; i=$((i+1)); done",
       ProcessResult::Stop::kNone, "abc"},
      {"a second file after a short pause",
       "printf abc > up/e; sleep 0.1; exec 3> up/f; sleep 2; printf def >&3; exec 3>&-",
       ProcessResult::Stop::kNone, "def"},
      {"one file closed while another stays open",
       "exec 3> up/f; printf abc >&3; printf x > up/e; sleep 2; printf def >&3; exec 3>&-",
       ProcessResult::Stop::kNone, "abcdef"},
      {"nothing written", "sleep 1", ProcessResult::Stop::kNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("up/.keep", "");
    ProcessSpec child = Shell(c.script);
    child.cwd = dir.path();
    child.watch_dir = dir.Path("up");
    child.watch_dir_limit = 1 << 20;
    child.complete_quiet = 300ms;
    child.kill_grace_ms = 300;
    auto start = std::chrono::steady_clock::now();
    Result<ProcessResult> r = Env::Default().Run(child);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->stopped, c.stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    if (c.stopped == ProcessResult::Stop::kComplete) {
      EXPECT_EQ(r->exit_code, 128 + SIGTERM);
    } else {
      EXPECT_EQ(r->exit_code, 0);
    }
    if (c.file != nullptr) {
      EXPECT_EQ(dir.ReadFile("up/f"), c.file);
    }
  }
}

TEST(RunTest, CapturedOutputIsCutAtItsLimit) {
  Result<ProcessResult> r = Env::Default().Run(Shell("head -c 300000 /dev/zero | tr '\\0' x"));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, std::string(kMaxCapturedOutput, 'x'));
}

TEST(RunTest, ChildGetsTheEnvironmentAdded) {
  ProcessSpec child = Shell("printf '%s' \"$BRIVO_TEST_VALUE\"");
  child.env = {"BRIVO_TEST_VALUE=a b"};
  Result<ProcessResult> r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "a b");
}

TEST(RunTest, ChildInheritsNoOtherDescriptor) {
  // Descriptors opened without close-on-exec, as a careless library would (moved above the
  // standard three, which a test run may have closed).
  auto high = [](int fd) {
    // F_DUPFD picks the lowest free number from 10 up and leaves close-on-exec off on the copy, so
    // the descriptor would really leak if the runner did nothing.
    int moved = ::fcntl(fd, F_DUPFD, 10);
    ::close(fd);
    return moved;
  };
  int leak1 = high(::open("/dev/null", O_RDONLY));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  p[0] = high(p[0]);
  p[1] = high(p[1]);
  // A failed open or duplication gives -1 and stops the test here.
  ASSERT_GE(leak1, 10);
  // The shell tests each number with stat() only, so it opens nothing that could take one.
  std::string fds = std::to_string(leak1) + " " + std::to_string(p[0]) + " " + std::to_string(p[1]);
  // The last test in the script decides its exit code. Without it the loop would end with status 1
  // when nothing leaked, since its final check would be false.
  Result<ProcessResult> r = Env::Default().Run(
      Shell("for n in " + fds +
            "; do [ -e /proc/$$/fd/$n ] && echo \"leaked $n\"; done; [ -e /proc/$$/fd/1 ]"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "");
  EXPECT_EQ(r->exit_code, 0);  // the check itself works: descriptor 1 is seen
  close(leak1);
  close(p[0]);
  close(p[1]);
}

// The line layer ignores SIGPIPE; an archiver or protocol must not inherit that.
TEST(RunTest, ChildStartsWithDefaultSignalHandling) {
  struct sigaction ign {
  }, old{};
  // Ignored signals and the blocked mask both survive fork and exec, unlike handlers, which exec
  // resets. The runner therefore has to undo both in the child.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // exec makes grep take the shell's place, so /proc/self describes the very process the runner
  // started.
  Result<ProcessResult> r =
      Env::Default().Run(Shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status"));
  // Both settings are restored before the first assertion, so a failure cannot leave later tests
  // with SIGTERM blocked or SIGPIPE ignored.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.ok());
  // Each value is a hexadecimal bit mask in which signal n has bit n - 1. An inherited SIGPIPE
  // (13) would show as 1000 in SigIgn, and a blocked SIGTERM (15) as 4000 in SigBlk.
  EXPECT_EQ(r->output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// ---------------------------------------------------------------------------------------

class LockTest : public ::testing::Test {
 protected:
  LockTest() { dir_.WriteFile("USER.LST", std::string(585, '\0')); }
  // Each call opens the file anew and so gets a lock owner of its own; a duplicated descriptor
  // would share the first one's lock. A failed open is recorded and gives null, since a fatal
  // assertion cannot be used in a function that returns a value.
  std::unique_ptr<File> OpenIt() {
    Result<std::unique_ptr<File>> f =
        Env::Default().Open(dir_.Path("USER.LST"), OpenMode::kReadWrite);
    EXPECT_TRUE(f.ok());
    return f.ok() ? std::move(f).value() : nullptr;
  }
  TempDir dir_;
};

TEST_F(LockTest, TwoHandlesInOneProcessExcludeEachOther) {
  std::unique_ptr<File> a = OpenIt(), b = OpenIt();
  ASSERT_TRUE(a->Lock(0ms).ok());
  // A timeout of 0 means one attempt: LockFd finds the lock busy, sees no time left and returns
  // the error without sleeping.
  EXPECT_EQ(b->Lock(0ms).code(), dos_error::kAccessDenied);
  ASSERT_TRUE(a->Unlock().ok());
  EXPECT_TRUE(b->Lock(0ms).ok());
  EXPECT_EQ(a->Lock(0ms).code(), dos_error::kAccessDenied);
  ASSERT_TRUE(b->Close().ok());  // closing releases the lock
  EXPECT_TRUE(a->Lock(0ms).ok());
  // A handle opened read-only takes part too.
  Result<std::unique_ptr<File>> ro = Env::Default().Open(dir_.Path("USER.LST"), OpenMode::kRead);
  ASSERT_TRUE(ro.ok());
  EXPECT_EQ((*ro)->Lock(0ms).code(), dos_error::kAccessDenied);
  ASSERT_TRUE(a->Unlock().ok());
  EXPECT_TRUE((*ro)->Lock(0ms).ok());
}

TEST_F(LockTest, ExcludesAnotherProcessAndWaitsForIt) {
  // The two pipes put the processes in step: the child reports when it has the lock, and the
  // parent says when to release it.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the file after the fork. A handle opened before it would share one open file
    // description with the parent, and the two would not exclude each other.
    std::unique_ptr<File> f = OpenIt();
    char c = f && f->Lock(0ms).ok() ? 'L' : 'E';
    if (write(to_parent[1], &c, 1) != 1) _exit(1);
    if (read(to_child[0], &c, 1) != 1) _exit(1);  // hold the lock until told
    // _exit ends the child without running destructors or the remaining tests, which belong to the
    // parent.
    _exit(f->Unlock().ok() ? 0 : 2);
  }
  char c = 0;
  // This blocks until the child has tried to lock, so the attempt below cannot come too early.
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  std::unique_ptr<File> mine = OpenIt();
  EXPECT_EQ(mine->Lock(0ms).code(), dos_error::kAccessDenied);
  // Let the child go, then wait for the lock: it comes as soon as the child lets go.
  ASSERT_EQ(write(to_child[1], "u", 1), 1);
  // The 60 seconds are only an upper limit. LockFd tries again after pauses of 1, 2, 4 ms and so
  // on up to 50, so it returns soon after the release.
  EXPECT_TRUE(mine->Lock(60s).ok());
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST(FaultEnvTest, FailsChosenCallsAndCountsThem) {
  TempDir dir;
  dir.WriteFile("A.DAT", "abc");
  FaultEnv env(Env::Default());
  env.SetEnvVar("BRIVO_DRIVE_C", dir.path());
  // The rule covers the first open whose name matches, and the lower-case text must match A.DAT
  // too. The second open goes through to the real file.
  env.FailNth(FaultOp::kOpen, 1, dos_error::kAccessDenied, "a.dat");
  EXPECT_EQ(env.Open("C:\\A.DAT", OpenMode::kRead).status().code(), dos_error::kAccessDenied);
  EXPECT_TRUE(env.Open("C:\\A.DAT", OpenMode::kRead).ok());
  // Unlike FailNth, this keeps failing: run 1 starts the program, runs 2 and 3 return the error.
  env.FailFrom(FaultOp::kRun, 2, dos_error::kNotEnoughMemory);
  ProcessSpec child;
  child.argv = {"/bin/true"};
  EXPECT_TRUE(env.Run(child).ok());
  EXPECT_EQ(env.Run(child).status().code(), dos_error::kNotEnoughMemory);
  EXPECT_EQ(env.Run(child).status().code(), dos_error::kNotEnoughMemory);
  // Calls made to fail are counted as well, so one success and two failures make 3.
  EXPECT_EQ(env.Count(FaultOp::kRun), 3);
  env.SetEnvVar("COMSPEC", std::nullopt);
  EXPECT_FALSE(env.GetEnvVar("COMSPEC").has_value());
  ManualClock clock(DateTime{2026, 1, 1, 0, 0, 0});
  env.SetClock(&clock);
  // The manual clock moves forward by the time slept, so 1000 ms turns second 0 into second 1.
  env.clock().SleepMillis(1000);
  EXPECT_EQ(clock.Now().second, 1);
}

// The fault layer sits on an in-memory Env as well: the same faults and counts, names left
// to the Env below (its own drive mapping and directory), and faults of a FaultEnv below
// going on under one above.
TEST(FaultEnvTest, SitsOnAMemEnvAndOnAnotherFaultEnv) {
  MemEnv mem;
  mem.MapDrive('D');
  ASSERT_TRUE(mem.WriteFile("D:\\TAG\\A.DAT", "abc").ok());
  ASSERT_TRUE(mem.ChangeDir("D:\\TAG").ok());
  FaultEnv below(mem);
  FaultEnv env(below);
  below.FailNth(FaultOp::kWrite, 2, dos_error::kDiskWrite, "b.dat");
  env.FailNth(FaultOp::kOpen, 1, dos_error::kAccessDenied, "a.dat");
  EXPECT_EQ(env.Open("a.dat", OpenMode::kRead).status().code(), dos_error::kAccessDenied);
  std::string bytes;
  ASSERT_TRUE(env.ReadFile("A.DAT", &bytes).ok());
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(env.Count(FaultOp::kOpen), 2);
  EXPECT_EQ(below.Count(FaultOp::kOpen), 1) << "the failed open never reached it";

  Result<std::unique_ptr<File>> f = env.Create("B.DAT");
  ASSERT_TRUE(f.ok()) << f.status().ToString();
  ASSERT_TRUE((*f)->Write("one").ok());
  EXPECT_EQ((*f)->Write("two").code(), dos_error::kDiskWrite);
  ASSERT_TRUE((*f)->Close().ok());
  EXPECT_EQ(*mem.ReadFile("D:\\TAG\\B.DAT"), "one");
  EXPECT_EQ(*env.HostPath("b.dat"), "mem:/D/TAG/B.DAT");

  env.SetDiskSpace(2);
  f = env.Create("C.DAT");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->Write("xyz").code(), dos_error::kDiskWrite);
  ASSERT_TRUE((*f)->Close().ok());
  EXPECT_EQ(*mem.ReadFile("D:\\TAG\\C.DAT"), "xy") << "what fits is written";

  env.SetEnvVar("COMSPEC", "/bin/sh");
  EXPECT_EQ(mem.GetEnvVar("COMSPEC"), "/bin/sh") << "set on the MemEnv below";
  EXPECT_EQ(&env.clock(), &mem.manual_clock());
  ManualClock session(DateTime{2026, 3, 1, 9, 0, 0});
  env.SetClock(&session);
  EXPECT_EQ(&mem.clock(), &session) << "set on the MemEnv below";
  ASSERT_TRUE(env.Create("D.DAT").ok());
  EXPECT_EQ(*mem.GetFileTime("D:\\TAG\\D.DAT"), PackDosDateTime(session.Now()));
  EnvWrapper plain(mem);
  FaultEnv over_plain(plain);
  EXPECT_THROW(over_plain.SetEnvVar("COMSPEC", std::nullopt), std::logic_error);
}

TEST(HostEnvTest, KeepsACurrentDirectoryOfItsOwn) {
  TempDir dir;
  dir.WriteFile("TAG/MBOARDS.DAT", "boards");
  dir.WriteFile("TAG/MSGS/General/1.MSG", "one");
  dir.WriteFile("OTHER/x.dat", "x");
  Result<std::string> process_dir = Env::Default().CurrentDir();
  ASSERT_TRUE(process_dir.ok());
  HostEnv a;
  HostEnv b;
  a.SetEnvVar("BRIVO_DRIVE_C", dir.path());
  ASSERT_TRUE(a.ChangeDir("C:\\TAG").ok());
  ASSERT_TRUE(b.ChangeDir(dir.Path("OTHER")).ok());
  EXPECT_EQ(*Env::Default().CurrentDir(), *process_dir) << "the process's directory stays";
  EXPECT_EQ(*a.CurrentDir(), dir.Path("TAG"));
  EXPECT_EQ(*b.CurrentDir(), dir.Path("OTHER"));

  // Names without a drive or a leading separator are relative to each Env's directory.
  EXPECT_TRUE(a.FileExists("mboards.dat"));
  EXPECT_FALSE(b.FileExists("mboards.dat"));
  EXPECT_TRUE(b.FileExists("X.DAT"));
  EXPECT_TRUE(a.DirExists("msgs\\general"));
  // As the POSIX Env's, a relative name's host path is relative to the directory.
  EXPECT_EQ(*a.HostPath("msgs\\general\\1.msg"), "MSGS/General/1.MSG");
  EXPECT_EQ(*a.HostPath("C:\\TAG\\MBOARDS.DAT"), dir.Path("TAG/MBOARDS.DAT"));
  Result<std::vector<DirEntry>> found = a.Find("MSGS\\GENERAL\\*.msg", dos_attr::kAnyFile);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "1.MSG");
  found = b.Find("*.*", dos_attr::kAnyFile);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "x.dat");
  ASSERT_TRUE(a.Create("NEW.TMP").ok());
  EXPECT_TRUE(dir.Exists("TAG/NEW.TMP"));
  ASSERT_TRUE(a.Rename("NEW.TMP", "MSGS\\NEW.DAT").ok());
  EXPECT_TRUE(dir.Exists("TAG/MSGS/NEW.DAT"));
  ASSERT_TRUE(a.Rename("MSGS\\NEW.DAT", "BACK.DAT").ok());
  EXPECT_TRUE(dir.Exists("TAG/BACK.DAT"));
  // A drive, or a leading separator, is not relative.
  EXPECT_TRUE(b.FileExists(dir.Path("TAG/MBOARDS.DAT")));
  EXPECT_TRUE(a.FileExists("C:\\OTHER\\X.DAT"));

  // Relative and parent directories move from the Env's own; a missing one is error 3 and
  // leaves it where it was; the current directory cannot be removed.
  ASSERT_TRUE(a.ChangeDir("msgs\\general").ok());
  EXPECT_EQ(*a.CurrentDir(), dir.Path("TAG/MSGS/General"));
  ASSERT_TRUE(a.ChangeDir("..\\..").ok());
  EXPECT_EQ(*a.CurrentDir(), dir.Path("TAG"));
  EXPECT_EQ(a.ChangeDir("NOWHERE").code(), dos_error::kPathNotFound);
  EXPECT_EQ(a.ChangeDir("MBOARDS.DAT").code(), dos_error::kPathNotFound);
  EXPECT_EQ(*a.CurrentDir(), dir.Path("TAG"));
  EXPECT_EQ(b.RemoveDir(dir.Path("OTHER")).code(), dos_error::kCantRemoveCurrentDir);

  // A child starts in the Env's directory unless it is given one.
  ProcessSpec child;
  child.argv = {"/bin/pwd"};
  child.capture_output = true;
  Result<ProcessResult> r = a.Run(child);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->output, dir.Path("TAG") + "\n");
  child.cwd = dir.Path("OTHER");
  r = a.Run(child);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->output, dir.Path("OTHER") + "\n");
}

}  // namespace
}  // namespace brivo
