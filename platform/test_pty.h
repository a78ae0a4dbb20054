// A pseudo-terminal for tests: this side (the master) stays with the test, which types
// into it and reads back what reached the terminal; the terminal side is named by its
// path, for the code under test to open as a device, or opened here for a child.
//
// Link brivo_platform_testing.
#pragma once

#include <string>
#include <string_view>

namespace brivo {

class TestPty {
 public:
  // Opens a new pseudo-terminal (master O_RDWR | O_NOCTTY, close-on-exec); ok() tells
  // whether that worked, error() why not.
  TestPty();
  ~TestPty();
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& error() const { return error_; }
  // The master descriptor (-1 once closed or released).
  int master() const { return master_; }
  // The terminal side's device path ("/dev/pts/N").
  const std::string& slave_path() const { return slave_path_; }

  // A descriptor of the terminal side (O_RDWR | O_NOCTTY, close-on-exec) that the caller
  // owns; -1 on failure.
  int OpenSlave() const;
  // Sets the terminal's rows and columns; false on failure.
  bool SetSize(int rows, int cols);
  // Everything the terminal side has written, read until `quiet_ms` pass without more.
  std::string Drain(int quiet_ms = 100);
  // Writes all of `bytes` as typed keys; false when they could not all be written.
  bool Type(std::string_view bytes);
  // Closes the master: the terminal side sees a hang-up.
  void CloseMaster();
  // Hands the master descriptor to the caller, who closes it.
  int ReleaseMaster();

 private:
  int master_ = -1;
  std::string slave_path_;
  std::string error_;
};

}  // namespace brivo
