/*
 * Runs MatchDosPattern and SplitSearchPattern over tables of strings with the results they must
 * give. Neither function needs a directory or an Env, so a case is complete in its row, and a
 * failed row prints its input while the rows after it still run.
 */
#include <gtest/gtest.h>

#include "platform/env.h"

namespace brivo {
namespace {

struct PatternCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(MatchDosPatternTest, MatchesTheWayDosMatchesEightThreeNames) {
  // Pattern and name are split at their last dot and compared field by field. "a?c" fails on "ac"
  // because "?" uses up the "c" and the pattern's own "c" then finds the name ended, while
  // "0012*.qw*" takes "0012.qw" because a "*" also matches when nothing is left.
  const PatternCase cases[] = {
      {"*.msg", "1.MSG", true},
      {"*.MSG", "123.msg", true},
      {"*.msg", "1.msgx", false},
      {"*.msg", "msg", false},
      {"*.*", "README", true},  // names without a dot too
      {"*.*", "brivo.log", true},
      {"*", "README", true},
      {"*", "brivo.log", false},  // "*" alone is "*." : no extension
      {"*.", "README", true},
      {"*.", "a.b", false},
      {"0012*.qw*", "0012.QWK", true},
      {"0012*.qw*", "00123.qw1", true},
      {"0012*.qw*", "0012.qw", true},
      {"0012*.qw*", "0013.qwk", false},
      {"0012*.qw*", "0012.rep", false},
      {"?.msg", "1.msg", true},
      {"?.msg", "12.msg", false},
      {"??.msg", "1.msg", true},  // "?" also matches the end of the field
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"brivo.ne?", "BRIVO.NE1", true},
      {"brivo.ne?", "brivo.ne", true},
      {"brivo.ne?", "brivo.new1", false},
      {"ab*cd.txt", "abXYZ.TXT", true},  // DOS ignores what follows "*" in a field
      {"doit.bat", "DOIT.BAT", true},
      {"doit.bat", "doit.bat.bak", false},
      {"*.*", ".", false},
      {"*.*", "..", false},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace brivo

namespace brivo {
namespace {

TEST(SplitSearchPatternTest, FolderKeepsItsSeparator) {
  struct Case {
    const char* in;
    const char* folder;
    const char* pattern;
  };
  // The last "\" or "/" decides the cut, so "C:\MSGS\" has an empty pattern part. The colon counts
  // only when there is no separator, as in "C:*.*".
  const Case cases[] = {
      {"C:\\MSGS\\*.MSG", "C:\\MSGS\\", "*.MSG"},
      {"work1/DEMO.qwk", "work1/", "DEMO.qwk"},
      {"C:*.*", "C:", "*.*"},
      {"*.MSG", "", "*.MSG"},
      {"C:\\MSGS\\", "C:\\MSGS\\", ""},
      {"\\", "\\", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SearchPattern got = SplitSearchPattern(c.in);
    EXPECT_EQ(got.folder, c.folder) << c.in;
    EXPECT_EQ(got.pattern, c.pattern) << c.in;
  }
}

}  // namespace
}  // namespace brivo
