/*
 * Feeds ParseDropFile line lists held in memory, with no file read, and checks the two name
 * helpers directly. Lines builds a full twelve-line list in which a test varies the values it
 * cares about. Tests of missing lines pass shorter lists themselves.
 */
#include "shared/drop_file.h"

#include <gtest/gtest.h>

namespace brivo {
namespace {

std::vector<std::string> Lines(std::string port, std::string speed, std::string first,
                               std::string last, std::string graphics = "1",
                               std::string security = "50", std::string minutes = "45") {
  return {"Brivo Test BBS", "SAM",    "SYSOP",  port,   speed, "-1", first, last,
          "Utrecht",        graphics, security, minutes};
}

TEST(DropFileTest, ExampleLines) {
  Result<DropFileInfo> d =
      ParseDropFile(Lines("COM0", "19200 BAUD", "joHN", "o'brien", "1", "50", "3"));
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  EXPECT_EQ(d->BbsName, "Brivo Test BBS");
  EXPECT_EQ(d->DropSysopName, "Sam Sysop");
  EXPECT_EQ(d->PortNumber, 0);
  EXPECT_EQ(d->PortSpeed, 19200u);
  EXPECT_EQ(d->CallerName, "John O'brien");
  EXPECT_TRUE(d->AnsiOn);
  EXPECT_EQ(d->SecurityLevel, 50);
  EXPECT_EQ(d->MinutesLeftAtStart, 3);
}

// "COM" and "COMX" have no digit in fourth place and give port 0. "BAUD" has no leading digits and
// gives speed 0. Graphics is compared whole, so "1 " with a trailing blank is off.
TEST(DropFileTest, PortSpeedAndGraphics) {
  struct Case {
    std::string port, speed, graphics;
    int want_port;
    uint32_t want_speed;
    bool want_ansi;
  } cases[] = {
      {"COM1", "300 BAUD", "1", 1, 300, true},   {"COM2", "9600 BAUD", "0", 2, 9600, false},
      {"COM4", "2400", "2", 4, 2400, false},     {"COM1", "BAUD", "1", 1, 0, true},
      {"COM1", "", "", 1, 0, false},             {"COM12", "38400 BAUD", "1", 1, 38400, true},
      {"COM", "1200 BAUD", "1", 0, 1200, true},  {"COMX", "1200 BAUD", "1 ", 0, 1200, false},
  };
  for (const Case& c : cases) {
    Result<DropFileInfo> d = ParseDropFile(Lines(c.port, c.speed, "a", "b", c.graphics));
    ASSERT_TRUE(d.ok()) << c.port;
    EXPECT_EQ(d->PortNumber, c.want_port) << c.port;
    EXPECT_EQ(d->PortSpeed, c.want_speed) << c.speed;
    EXPECT_EQ(d->AnsiOn, c.want_ansi) << c.graphics;
  }
}

TEST(DropFileTest, LineFourMustBeginWithCom) {
  for (std::string port : {"com1", "LPT1", " COM1", ""}) {
    Result<DropFileInfo> d = ParseDropFile(Lines(port, "2400 BAUD", "a", "b"));
    EXPECT_FALSE(d.ok()) << port;
  }
  EXPECT_FALSE(ParseDropFile({}).ok());
}

TEST(DropFileTest, MissingLinesReadAsEmpty) {
  Result<DropFileInfo> d = ParseDropFile({"BBS", "JOHN", "SMITH", "COM1", "2400 BAUD"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->CallerName, " ");
  EXPECT_FALSE(d->AnsiOn);
  EXPECT_EQ(d->SecurityLevel, 0);
  EXPECT_EQ(d->MinutesLeftAtStart, 0);
  EXPECT_EQ(d->DropSysopName, "John Smith");
}

// The split literal ends the hex escape, which would otherwise take in the b and e. That b stays
// lower case because no blank precedes it.
TEST(DropFileTest, ProperCase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"JOHN SMITH", "John Smith"}, {"mcDONALD", "Mcdonald"}, {"joHN o'brien", "John O'brien"},
      {"", ""},                     {" x", " X"},             {"a  b", "A  B"},
      {"\x81" "ber ALLES", "\x81" "ber Alles"}, {"1ST PLACE", "1st Place"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProperCase(c.in), c.want) << c.in;
}

TEST(DropFileTest, Names) {
  EXPECT_EQ(DropFileName("C:\\TAG", "1"), "C:\\TAG\\Dorinfo1.def");
  EXPECT_EQ(DropFileName("C:\\TAG\\", "12"), "C:\\TAG\\Dorinfo12.def");
}

}  // namespace
}  // namespace brivo
