#include "door/session/prompts.h"

#include <string>

#include <gtest/gtest.h>

#include "door/session/terminal_fixture.h"

namespace brivo {
namespace {

using PromptTest = TerminalTest;

// The local copy's folder prompt: where it is shown, how much may be typed after the offered
// path, and the separator that closes the answer.
TEST_F(PromptTest, LocalCopyFolder) {
  Remote();
  struct Case {
    PathPrompt where;
    std::string offered;
    int max_chars;
    std::string keys;
    std::string folder;
  };
  const Case cases[] = {
      {PathPrompt::kLocalScreen, "C:\\QWK", 35, "\r", "C:\\QWK\\"},
      {PathPrompt::kLocalScreen, "", 35, "OUT\\\r", "OUT\\"},
      {PathPrompt::kLocalScreen, "", 35, "/srv/qwk/\r", "/srv/qwk/"},
      {PathPrompt::kLocalScreen, "", 35, "\r", "\\"},
      {PathPrompt::kLocalScreen, "", 3, "ABCDE\r", "ABC\\"},
      {PathPrompt::kTerminal, "C:\\DOWNLOAD\\", 34, "\r", "C:\\DOWNLOAD\\"},
      {PathPrompt::kTerminal, "ABCDEFGH", 4, "\bX\r", "ABCX\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered + " " + c.keys);
    line_->Type(c.keys);
    screen_.TakeLog();
    EXPECT_EQ(AskLocalCopyFolder(term_, c.offered, c.max_chars, c.where), c.folder);
    const std::string shown = screen_.TakeLog();
    const std::string offered = c.offered.substr(0, static_cast<size_t>(c.max_chars));
    EXPECT_EQ(shown.rfind("Enter Pathname " + offered, 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
    const std::string sent = Sent();
    EXPECT_EQ(sent.find("Enter Pathname ") != std::string::npos, c.where == PathPrompt::kTerminal)
        << sent;
  }
}

// The password prompt: the answer's length bound, the case of the comparison, and the wipe
// of prompt and answer that follows; a wrong answer ends the line.
TEST_F(PromptTest, AreaPassword) {
  Remote();
  const std::string wipe_one = "\b \b";
  struct Case {
    std::string keys;
    int max_chars;
    bool passed;
    std::string echoed;
    size_t taken;  // characters of the answer
  };
  const Case cases[] = {
      {"secret\r", 16, true, "secret", 6},
      {"SeCrEt\r", 16, true, "SeCrEt", 6},
      {"secre\r", 16, false, "secre", 5},
      {"secrets\r", 6, true, "secret\x07", 6},  // the seventh key only rings the bell
      {"\r", 16, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    line_->Type(c.keys);
    EXPECT_EQ(AskAreaPassword(term_, "Password :", c.max_chars, "SECRET"), c.passed);
    std::string wipe;
    for (size_t i = 0; i < c.taken + 10; ++i) wipe += wipe_one;
    EXPECT_EQ(Sent(), "Password :" + c.echoed + wipe + (c.passed ? "" : "\r\n"));
  }
}

}  // namespace
}  // namespace brivo
