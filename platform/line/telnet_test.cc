#include "platform/line/telnet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/line/line.h"

namespace brivo {
namespace {

// Takes ints because 255 would not fit a signed char in a braced list, and builds by push_back so
// that option 0 stays in the string as a NUL byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// What arrives on fd within `ms` of quiet.
std::string ReadFor(int fd, int ms = 200) {
  std::string out;
  char buf[4096];
  for (;;) {
    // The timeout starts afresh for each chunk, so ms measures silence and not the total time; a
    // steady sender keeps the loop going.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A failed ASSERT here returns from this helper alone; the calling test is marked failed but runs
// on.
void WriteAll(int fd, const std::string& s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// The door offers to echo (1), to suppress go-ahead (3) and to send binary (0), and asks the
// client for 3 and 0.
const std::string kGreeting =
    Bytes({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 3, IAC, DO, 0});
// A client that agrees to everything the door offered.
const std::string kAgree = Bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 0});

// Greeting() comes before Decode, so kAgree counts as the answer to offers already made. Each case
// then changes one agreed or unknown option: the second WONT 0 changes nothing more and so gets no
// second DONT.
TEST(TelnetCodecTest, NegotiationIsAnsweredOnceAndNeverLoops) {
  struct Case {
    std::string in;
    std::string reply;
  };
  const Case cases[] = {
      {kAgree, ""},  // answers to the door's own offers need no answer
      {Bytes({IAC, WILL, 24, IAC, WILL, 31, IAC, DO, 24}),  // terminal type, window size
       Bytes({IAC, DONT, 24, IAC, DONT, 31, IAC, WONT, 24})},
      {Bytes({IAC, DONT, 1}), Bytes({IAC, WONT, 1})},  // echo refused after it was agreed
      {Bytes({IAC, DONT, 1, IAC, DO, 1}), Bytes({IAC, WONT, 1, IAC, WILL, 1})},
      {Bytes({IAC, WONT, 0, IAC, WONT, 0}), Bytes({IAC, DONT, 0})},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    EXPECT_EQ(codec.Greeting(), kGreeting);
    std::string data, reply;
    codec.Decode(kAgree, true, &data, &reply);
    EXPECT_EQ(reply, "");
    reply.clear();
    codec.Decode(c.in, true, &data, &reply);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(data, "");
  }
  // A client that offers first is agreed with once.
  TelnetCodec fresh;
  std::string data, reply;
  // No Greeting() was called here, so DO 1 is a new request and is answered with WILL 1; the
  // repeated DO 1 finds the option on and stays unanswered.
  fresh.Decode(Bytes({IAC, DO, 1, IAC, WILL, 0, IAC, DO, 1}), true, &data, &reply);
  EXPECT_EQ(reply, Bytes({IAC, WILL, 1, IAC, DO, 0}));
  EXPECT_TRUE(fresh.door_echoes());
  EXPECT_TRUE(fresh.client_sends_binary());
}

TEST(TelnetCodecTest, CommandsLeaveTheDataAndCrFormsBecomeOneCr) {
  struct Case {
    std::string in;
    bool typed;
    bool binary;  // the client agreed to send binary
    std::string data;
  };
  // The body holds an escaped 255: of the last four bytes IAC IAC is data within the
  // subnegotiation, and just the following IAC SE ends it.
  const std::string sb = Bytes({IAC, SB, 24, 0}) + "xterm" + Bytes({IAC, IAC, IAC, SE});
  const Case cases[] = {
      {"ab\r" + std::string(1, '\0') + "c\r\nd\re", true, false, "ab\rc\rd\re"},
      {"ab\r" + std::string(1, '\0') + "c\r\nd", false, false, "ab\rc\r\nd"},
      {"ab\r" + std::string(1, '\0') + "c\r\nd", false, true,
       "ab\r" + std::string(1, '\0') + "c\r\nd"},
      {"a" + Bytes({IAC, IAC}) + "b" + Bytes({IAC, 241, IAC, 246}) + "c", false, true,
       "a\xff"
       "bc"},
      {"x" + sb + "y", true, false, "xy"},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    std::string data, reply;
    // WILL 0 yields no data, so the string compared below starts empty.
    if (c.binary) codec.Decode(Bytes({IAC, WILL, 0}), false, &data, &reply);
    // Byte by byte, as a slow line delivers them.
    for (char ch : c.in) codec.Decode(std::string_view(&ch, 1), c.typed, &data, &reply);
    EXPECT_EQ(data, c.data) << c.in;
  }
}

TEST(TelnetCodecTest, SentDataDoublesIacAndAddsNulAfterABareCrOnlyWithoutBinary) {
  TelnetCodec nvt;
  std::string out;
  // The CR before the LF goes out as it is; the one before c gets a NUL.
  nvt.Encode("a\xff\r\nb\rc", &out);
  EXPECT_EQ(out, "a\xff\xff\r\nb\r" + std::string(1, '\0') + "c");
  TelnetCodec binary;
  std::string data, reply;
  // DO 0 lets the door send binary, which is the direction Encode looks at; WILL 0 in the test
  // above concerned the client's direction.
  binary.Decode(Bytes({IAC, DO, 0}), true, &data, &reply);
  out.clear();
  binary.Encode("a\xff\r\nb\rc", &out);
  EXPECT_EQ(out, "a\xff\xff\r\nb\rc");
}

class TelnetLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHangupSignal();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    line_ = MakeLine("telnet:fd:" + std::to_string(sv_[0]));
    ASSERT_TRUE(line_->Open());
    EXPECT_EQ(ReadFor(sv_[1], 50), kGreeting);
  }
  void TearDown() override {
    // The line goes before its descriptor is closed, so it does not outlive the socket it was
    // opened on.
    line_.reset();
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  std::string ReadLine() {
    std::string s;
    line_->Wait(-1, 1000);
    // A negative value ends the input. Byte 0xFF must therefore come back as 255, which the cast
    // turns into "\xff".
    for (int c; (c = line_->Receive()) >= 0;) s.push_back(static_cast<char>(c));
    return s;
  }
  int sv_[2] = {-1, -1};
  std::unique_ptr<Line> line_;
};

TEST_F(TelnetLineTest, AnswersTheClientAndGivesOnlyWhatHeTyped) {
  WriteAll(sv_[1],
           kAgree + Bytes({IAC, WILL, 31}) + "hi\r" + std::string(1, '\0') + Bytes({IAC, IAC}));
  EXPECT_EQ(ReadLine(), "hi\r\xff");
  EXPECT_EQ(ReadFor(sv_[1], 50), Bytes({IAC, DONT, 31}));
  // A block of negotiation alone is no key.
  WriteAll(sv_[1], Bytes({IAC, 241}));
  EXPECT_EQ(ReadLine(), "");
  line_->Send("\xB3\xff.");
  line_->Flush();
  EXPECT_EQ(ReadFor(sv_[1], 50), "\xB3\xff\xff.");
}

// A child program on the handed-over line gets a plain byte stream both ways, 0xFF and
// CR NUL included; afterwards the door has its line back.
TEST_F(TelnetLineTest, HandOverRelaysAPlainByteStream) {
  WriteAll(sv_[1], kAgree);
  EXPECT_EQ(ReadLine(), "");
  std::string file;
  // 7 is odd, so i * 7 % 256 runs through all 256 byte values before it repeats.
  for (int i = 0; i < 70000; ++i) file.push_back(static_cast<char>(i * 7 % 256));
  // The length 6 is given because the NUL would otherwise end the literal after the CR.
  file += std::string("\r\0\xff\xff\r\n", 6);
  std::string escaped;
  for (char c : file) {
    // Just 0xFF is doubled: kAgree switched both directions to binary, so a CR needs no NUL after
    // it.
    escaped.push_back(c);
    if (c == '\xff') escaped.push_back(c);
  }
  ProcessSpec child;
  // head stops after the exact byte count, so the child needs no end of input before it sends the
  // copy back.
  child.argv = {"sh", "-c", "head -c " + std::to_string(file.size()) + " > got; cat got"};
  TempDir dir;
  child.cwd = dir.path();
  child.line_fd = line_->HandOver();
  ASSERT_GE(child.line_fd, 0);
  // The caller sends and reads at the same time, as a transfer program's partner does.
  std::string back;
  std::thread caller([&] {
    WriteAll(sv_[1], escaped);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (back.size() < escaped.size() && std::chrono::steady_clock::now() < end)
      back += ReadFor(sv_[1], 100);
  });
  auto r = Env::Default().Run(child);
  line_->TakeBack();
  caller.join();
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->exit_code, 0);
  // `back` belongs to the caller thread until join; the sizes are compared first and the contents
  // with EXPECT_TRUE, which keeps 70000 bytes out of a failure message.
  EXPECT_EQ(back.size(), escaped.size());
  EXPECT_TRUE(back == escaped) << "the child's copy came back changed";
  WriteAll(sv_[1], "q");
  EXPECT_EQ(ReadLine(), "q");
  EXPECT_TRUE(line_->Carrier());
}

TEST_F(TelnetLineTest, CallerHangingUpDuringTheTransferEndsTheChildAndTheLine) {
  ProcessSpec child;
  child.argv = {"cat"};
  child.line_fd = line_->HandOver();
  ASSERT_GE(child.line_fd, 0);
  WriteAll(sv_[1], "abc");
  // Closes just the caller's sending half, so cat's output still has somewhere to go.
  shutdown(sv_[1], SHUT_WR);
  auto r = Env::Default().Run(child);  // cat sees the end of its input
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  line_->TakeBack();
  EXPECT_FALSE(line_->Carrier());
}

// A caller who floods negotiation during a transfer without reading the answers is held
// back by his own connection: the relay takes his bytes only while their answers have room.
TEST_F(TelnetLineTest, FloodOfNegotiationDuringATransferIsHeldBackNotStored) {
  WriteAll(sv_[1], kAgree);
  EXPECT_EQ(ReadLine(), "");
  line_->SetWriteTimeout(500);
  ProcessSpec child;
  child.argv = {"sleep", "30"};
  child.time_limit = std::chrono::milliseconds(2500);
  child.kill_grace_ms = 300;
  child.line_fd = line_->HandOver();
  ASSERT_GE(child.line_fd, 0);
  size_t sent = 0;
  std::thread caller([&] {
    std::string flood;
    for (int i = 0; i < 4096; ++i) flood += Bytes({IAC, DO, 24});
    fcntl(sv_[1], F_SETFL, fcntl(sv_[1], F_GETFL) | O_NONBLOCK);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = send(sv_[1], flood.data(), flood.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        pollfd p{sv_[1], POLLOUT, 0};
        poll(&p, 1, 50);
      }
    }
  });
  auto r = Env::Default().Run(child);
  caller.join();
  line_->TakeBack();
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_LT(sent, 8u << 20) << "the relay took the whole flood";
  // The answers to what is left of the flood find no room: the line is lost within the
  // write timeout, not held.
  auto start = std::chrono::steady_clock::now();
  line_->Send("menu");
  line_->Flush();
  EXPECT_FALSE(line_->Carrier());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(TelnetLineNames, TelnetFormsOfTheBackEnd) {
  EXPECT_FALSE(MakeLine("telnet:fd:")->Open());
  EXPECT_FALSE(MakeLine("telnet:fd:987654")->Open());
  EXPECT_FALSE(MakeLine("telnet:/dev/ttyS0")->Open());
}

}  // namespace
}  // namespace brivo
