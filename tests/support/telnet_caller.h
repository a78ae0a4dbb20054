// A caller over a TCP connection on the loopback interface, as a telnet front end hands the
// door its line: the connected pair of sockets, the caller's telnet client (or a raw
// connection) that can run his own lrzsz through it, and a program (the door, the line
// probe) with the door's end as its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::e2e {

namespace telnet {
inline constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251,
                               SB = 250, SE = 240;
inline constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kTermType = 24,
                               kWindowSize = 31;
// IAC, the command, the option.
std::string Cmd(unsigned char command, unsigned char option);
}  // namespace telnet

// The monotonic clock in milliseconds.
int64_t NowMs();

// Every descriptor here is a socket; a peer that is gone is an error, not a SIGPIPE.
bool WriteAll(int fd, std::string_view s);

// A connected pair of TCP sockets on 127.0.0.1: the door's end and the caller's.
struct LoopbackPair {
  int door = -1;
  int caller = -1;
  std::string error;
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
};

// The caller's end: a telnet client that agrees to what the door offers (binary both ways,
// suppress go-ahead, the door's echo), offers its terminal type and window size, and keeps
// every command it receives. With telnet off it passes bytes unchanged (a raw connection).
class Caller {
 public:
  Caller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  void Open();
  // Sends data, 0xFF doubled.
  bool Write(std::string_view data);
  bool WriteRaw(std::string_view bytes) { return WriteAll(fd_, bytes); }
  // Decodes what arrived: data goes to *data and to the transcript; commands are kept and
  // the door's offers answered once.
  void Feed(std::string_view in, std::string* data);
  // Reads until `text` is in the data that came since the last mark, or the time is up.
  bool ReadUntil(std::string_view text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs a transfer program of the caller's (rz or sz) on this connection until it ends,
  // moving bytes both ways; its exit code, or -1 when it did not end within 60 seconds.
  // With `ended_ms`, the time (NowMs) at which it was seen to end.
  int RunTransfer(const std::vector<std::string>& argv, const std::string& cwd,
                  int64_t* ended_ms = nullptr);

  const std::string& commands() const { return commands_; }
  const std::string& transcript() const { return transcript_; }
  size_t mark() const { return mark_; }

 private:
  int fd_;
  bool telnet_;
  int state_ = 0;
  unsigned char command_ = 0;
  std::string commands_;
  std::set<std::string> answered_;
  std::string transcript_;
  size_t mark_ = 0;
};

// A program with the door's end of the connection as its standard input and output and
// its standard error in a file; killed in the destructor when it still runs.
class LineProgram {
 public:
  LineProgram(const std::string& path, std::vector<std::string> args, std::string cwd,
              std::vector<std::string> env, int line_fd, const std::string& stderr_path);
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;
  bool started() const { return pid_ > 0; }
  // Its exit code, or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

}  // namespace brivo::e2e
