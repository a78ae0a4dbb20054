// Helpers for end-to-end tests of the real programs: scratch directories, running a
// program with captured output, a pseudo-terminal as the caller's line (PtySession) and
// tmux for full-screen programs (TmuxSession). Link brivo_e2e.
//
// Every wait here is bounded; a test that waits for text that never comes gets what was
// seen so far, to print in its failure message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_env.h"  // TempDir

namespace brivo::e2e {

using namespace std::chrono_literals;

// A scratch directory per test, removed with its contents at the end (see TempDir).
using ScratchDir = TempDir;

// The host path of a program built into <build>/bin: BRIVO_BIN_DIR/name, or, when that is
// not set, the directory of the running test binary. Empty when there is no such file.
std::string ProgramPath(std::string_view name);

// A host file's bytes ("" when it cannot be read), and a file written whole (its folders
// made as needed).
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& data);

// One reply as an offline reader writes it into a reply file: the 128-byte header block
// (status, conference, MM-DD-YY date, HH:MM time, To, From, Subject, block count, active
// flag, conference byte) and the text in 128-byte blocks, '\n' written as the 0xE3 line
// end and the last block padded with blanks.
std::string QwkReplyBlocks(char status, int conference, const std::string& date,
                           const std::string& time, const std::string& to,
                           const std::string& from, const std::string& subject, std::string text);
// BRIVO_SOURCE_DIR + "/" + rel (the source tree, for checked-in fixtures).
std::string SourcePath(std::string_view rel);

struct RunOptions {
  std::vector<std::string> args;  // arguments after the program name
  // "NAME=value" added to (or replacing) the environment; "NAME" alone removes it.
  std::vector<std::string> env;
  std::string cwd;                          // empty = the test's own directory
  std::string stdin_data;                   // written to the program's standard input, then closed
  std::chrono::milliseconds timeout = 60s;  // then the program is killed (exit_code -1)
};

struct RunResult {
  int exit_code = -1;  // exit status, 128 + signal; -1 when not started or killed on timeout
  std::string out;     // standard output
  std::string err;     // standard error (or why the program could not be started)
  bool timed_out = false;
};

// The host path of Debian's libfaketime, to preload into a program whose clock a test
// speeds up (FAKETIME="+0 xN"; FAKETIME_ONLY_CMDS keeps the programs it starts on the real
// clock). Preloaded into the door itself: the faketime program would run it as its child,
// and a hang-up would end faketime rather than the door.
std::string FakeTimeLibrary();

// Runs program (a host path, or a name looked up on PATH) and waits for it.
RunResult RunProgram(const std::string& program, const RunOptions& options = {});

// What a bounded read returned: whether the awaited text came, and the bytes read.
struct ReadResult {
  bool found = false;
  std::string bytes;
  explicit operator bool() const { return found; }
};

// A program with a pseudo-terminal as its standard input, output and error, and as its
// controlling terminal (so that closing the master side is a hang-up it sees as SIGHUP).
class PtySession {
 public:
  struct Options {
    std::vector<std::string> env;  // as RunOptions::env
    std::string cwd;
    int rows = 25;
    int cols = 80;
    // Raw line discipline (no echo, no CR/LF translation, no signals from keys), as a
    // serial line behaves; false leaves the terminal as a new one is (cooked, echoing).
    bool raw = true;
  };

  PtySession(const std::string& program, std::vector<std::string> args);
  PtySession(const std::string& program, std::vector<std::string> args, Options options);
  ~PtySession();  // hangs up, then kills the program if it is still running
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // False (with the reason in error()) when the program could not be started.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int pid() const { return pid_; }

  // Writes all bytes to the program's line. False once hung up or on a write error.
  bool Write(std::string_view bytes);
  // Reads until `text` appears in what has come since the last ReadUntil returned, or the
  // timeout passes, or the program closes its side. Returns those bytes up to and including
  // the text (all of them when it did not come); bytes after the text stay for next time.
  ReadResult ReadUntil(std::string_view text, std::chrono::milliseconds timeout = 20s);
  // Reads whatever arrives within `quiet` of the last byte (at most `limit` in all).
  std::string ReadFor(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 10s);
  // Everything the program has written so far, including what was already returned.
  const std::string& transcript() const { return transcript_; }

  // The master side, for a program of the caller's (say a ZMODEM receiver) joined to the
  // line while nothing else reads it; -1 once hung up.
  int master_fd() const { return master_; }
  // Closes the master side: the program sees a hang-up (SIGHUP, then EOF or EIO).
  void HangUp();
  bool hung_up() const { return master_ < 0; }
  // Waits for the program to end, reading (and keeping) its output meanwhile. Its exit
  // status or 128 + signal; -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout = 30s);
  // True once the program has ended (does not wait).
  bool Exited();
  // Runs `argv` on the caller's side of the line (a ZMODEM receiver or sender such as rz
  // or sz): the master side is its standard input and output while it runs, its standard
  // error goes to `err_file` (empty: discarded). Bytes the program left unread stay
  // unread. Its exit status or 128 + signal; -1 when it could not start or did not end
  // within `timeout` (it is then killed). lrzsz's rz may wait 30 s for a closing "OO" it
  // missed, and a loaded machine is slow: the default leaves room for both.
  int RunPeer(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& err_file = {}, std::chrono::milliseconds timeout = 150s);
  // RunPeer in two steps, for a test that acts on the program while it runs (stops it with
  // SIGSTOP, say): StartPeer returns its process id (-1 when it could not start), WaitPeer
  // its exit status as RunPeer does.
  int StartPeer(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& err_file = {});
  static int WaitPeer(int pid, std::chrono::milliseconds timeout = 150s);

 private:
  bool Pump(int timeout_ms);  // reads what is there; false at EOF/error
  bool Reap(bool block);
  int master_ = -1;
  int pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::string pending_;
  std::string transcript_;
  std::string error_;
};

// Back at a prompt after a transfer: the caller's rz or sz may still have been reading the
// line when the door drew its menu, and swallowed it; an empty command draws it again.
// Sends Enter and waits up to `each` for `prompt`, at most `tries` times; whether it came.
bool EnterUntil(PtySession& s, std::string_view prompt, int tries = 5,
                std::chrono::milliseconds each = 40s);

// A program in a detached tmux session on a private server (its own socket file in TMPDIR),
// in an 80x25 pane with TERM=screen and no status line. Killed with its server in the
// destructor, which also removes the socket.
class TmuxSession {
 public:
  struct Options {
    std::vector<std::string> env;  // "NAME=value" for the program
    std::string cwd;
    int cols = 80;
    int rows = 25;
  };

  TmuxSession(const std::string& program, std::vector<std::string> args);
  TmuxSession(const std::string& program, std::vector<std::string> args, Options options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // tmux key names ("Enter", "Escape", "F10", "Up", "C-c", "M-x", "BSpace", "Tab") or
  // single characters, sent in order.
  void SendKeys(const std::vector<std::string>& keys);
  // Text typed as it stands (send-keys -l).
  void SendText(std::string_view text);
  // The screen as text, one line per row, trailing blanks cut; with escapes, with the
  // colour and attribute escapes of capture-pane -e.
  std::string Capture(bool escapes = false);
  std::vector<std::string> ScreenLines();
  // Polls the screen until text appears; false (screen in last_screen()) on timeout.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = 20s);
  // Polls until text is gone from the screen.
  bool WaitForNoText(std::string_view text, std::chrono::milliseconds timeout = 20s);
  const std::string& last_screen() const { return last_screen_; }
  // Cursor position (0-based column and row).
  std::pair<int, int> Cursor();
  // True once the program has ended and its exit status is known; then exit_code() is
  // that status (exit code, or 128 + signal). -1 while it runs.
  bool Exited();
  int exit_code();
  // Waits for the program to end; its exit status, or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = 30s);
  // The host path of the server's socket.
  const std::string& socket_path() const { return socket_; }

 private:
  RunResult Tmux(std::vector<std::string> args);
  std::string status_file_;
  int exit_code_ = -1;
  std::string socket_;
  std::string config_;
  bool started_ = false;
  std::string error_;
  std::string last_screen_;
};

// A FUSE mount of host directory `backing` at `mountpoint` by Debian's bindfs, as a
// network drive stands to its server: what is changed in `backing` is changed behind the
// back of every program using `mountpoint`. Unmounted when destroyed; declare it after the
// directories it uses, so that it goes first.
class BindMount {
 public:
  BindMount(const std::string& backing, const std::string& mountpoint);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  // Why FUSE cannot be used on this machine (no /dev/fuse to open): a reason to skip.
  // Empty when mounted, or when the mount failed for another reason (error()).
  const std::string& unavailable() const { return unavailable_; }
  const std::string& error() const { return error_; }

 private:
  std::string mountpoint_;
  bool mounted_ = false;
  std::string unavailable_;
  std::string error_;
};

}  // namespace brivo::e2e
