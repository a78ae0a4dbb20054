/*
 * Checks the error texts, the two ways a failure ends a program, and the helpers that pass a
 * Status along. Steps and Closable count their calls, so the tests see how often an expression or
 * a close ran as well as which status came back. The table-driven tests send each row through the
 * same assertions.
 */
#include "platform/status.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace brivo {
namespace {

TEST(DosErrorTextTest, NamesTheErrorsTheProgramsReport) {
  EXPECT_EQ(DosErrorText(2), "File not found");
  EXPECT_EQ(DosErrorText(5), "File access denied");
  EXPECT_EQ(DosErrorText(100), "Disk read error, read past eof on Typed File");
  EXPECT_EQ(DosErrorText(101), "Disk write error");
  EXPECT_EQ(DosErrorText(162), "Hardware failure");
  EXPECT_EQ(DosErrorText(203), "Heap overflow (Not enough memory to run)");
  // Neither 18 nor 0 has a text, so these two lines cover the fallback to decimal digits.
  EXPECT_EQ(DosErrorText(18), "18");
  EXPECT_EQ(DosErrorText(0), "0");
}

TEST(CheckTest, ThrowsTheErrorNumberAndPassesValuesThrough) {
  EXPECT_NO_THROW(Check(Status::Ok()));
  EXPECT_EQ(Check(Result<int>(7)), 7);
  try {
    Check(Result<int>(Status::Error(3, "C:\\TAG\\X")));
    // Without this line the test would pass when nothing is thrown, because the checks sit in the
    // handler.
    FAIL() << "no throw";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_NE(std::string(e.what()).find("C:\\TAG\\X"), std::string::npos);
  }
}

// Were the ok status kept, ok() would be false while status() reported success, and Check() would
// run on into the abort instead of throwing.
TEST(ResultTest, MadeFromAnOkStatusIsAnErrorNotAnEmptyValue) {
  Result<int> r{Status::Ok()};
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dos_error::kInvalidPointer);
  EXPECT_THROW(Check(std::move(r)), RunError);
}

// Every way to the value of a failed Result ends the program, naming the status, in every
// build (not only where the library's assertions are on).
TEST(ResultDeathTest, ValueOfAFailedResultEndsTheProgram) {
  const Result<std::string> failed{Status::Error(dos_error::kFileNotFound, "C:\\TAG\\X")};
  // The death test matches this as a regular expression, so each dot stands in for a backslash of
  // the path.
  const char* kNamed = "value of a failed Result: error 2: C:.TAG.X";
  EXPECT_DEATH((void)failed.value(), kNamed);
  EXPECT_DEATH((void)failed->size(), kNamed);
  EXPECT_DEATH((void)*failed, kNamed);
  // The copy is a temporary, which selects the && overload; the three calls above use the const
  // ones. Each death statement runs in a child process, so `failed` stays usable here.
  EXPECT_DEATH((void)Result<std::string>(failed).value(), kNamed);
  EXPECT_DEATH((void)*Result<std::string>(failed), kNamed);
  Result<std::string> mutable_failed = failed;
  EXPECT_DEATH((void)mutable_failed.value().size(), kNamed);
}

// Each step runs its expression through BRIVO_RETURN_IF_ERROR and counts how far it got.
struct Steps {
  // Counted as the argument is evaluated: a macro that expanded its expression twice would show 2
  // here.
  int evaluated = 0;
  int passed = 0;
  Status Give(Status s) {
    ++evaluated;
    return s;
  }
  Result<int> GiveResult(Result<int> r) {
    ++evaluated;
    return r;
  }
  Status FromStatus(Status s) {
    BRIVO_RETURN_IF_ERROR(Give(std::move(s)));
    ++passed;
    // An error, not ok, so that going on (101) differs from a macro that wrongly returned an ok
    // status early (0).
    return Status::Error(dos_error::kDiskWrite, "after");
  }
  Status FromResult(Result<int> r) {
    BRIVO_RETURN_IF_ERROR(GiveResult(std::move(r)));
    ++passed;
    return Status::Error(dos_error::kDiskWrite, "after");
  }
  Result<std::string> IntoResult(Status s) {
    BRIVO_RETURN_IF_ERROR(Give(std::move(s)));
    ++passed;
    return std::string("value");
  }
};

TEST(ReturnIfErrorTest, ReturnsTheFirstErrorAndGoesOnWhenOk) {
  struct Case {
    const char* what;
    Status (*run)(Steps& steps, Status given);
  } cases[] = {
      {"a Status into a Status", [](Steps& st, Status g) { return st.FromStatus(std::move(g)); }},
      {"a Result into a Status",
       [](Steps& st, Status g) {
         return g.ok() ? st.FromResult(Result<int>(5)) : st.FromResult(Result<int>(std::move(g)));
       }},
      {"a Status into a Result",
       [](Steps& st, Status g) {
         Result<std::string> r = st.IntoResult(std::move(g));
         // A successful Result has no "after" status to compare, so success is mapped to the one
         // the other two cases return.
         return r.ok() ? Status::Error(dos_error::kDiskWrite, "after") : r.status();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Steps failing;
    Status s = c.run(failing, Status::Error(dos_error::kAccessDenied, "C:\\TAG\\X"));
    EXPECT_EQ(s.code(), 5);
    EXPECT_EQ(s.context(), "C:\\TAG\\X");
    EXPECT_EQ(failing.evaluated, 1);
    EXPECT_EQ(failing.passed, 0);

    Steps passing;
    s = c.run(passing, Status::Ok());
    EXPECT_EQ(s.code(), 101);
    EXPECT_EQ(s.context(), "after");
    EXPECT_EQ(passing.evaluated, 1);
    EXPECT_EQ(passing.passed, 1);
  }
}

// A file whose close answers as told and is counted.
struct Closable {
  // The tests brace-initialize only this member, which leaves the count at 0.
  Status close_answer;
  int closed = 0;
  Status Close() {
    ++closed;
    return close_answer;
  }
};

TEST(CloseAfterTest, ClosesOnceAndTheFirstErrorWins) {
  const Status ok = Status::Ok();
  const Status body_error = Status::Error(dos_error::kReadPastEof, "body");
  const Status close_error = Status::Error(dos_error::kDiskWrite, "close");
  struct Case {
    Status body;
    Status close;
    int code;
  };
  // In the last row both fail, with 100 from the body and 101 from the close, and 100 is expected.
  const Case cases[] = {
      {ok, ok, dos_error::kNone},
      {ok, close_error, dos_error::kDiskWrite},
      {body_error, ok, dos_error::kReadPastEof},
      {body_error, close_error, dos_error::kReadPastEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.code()) + " " + std::to_string(c.close.code()));
    Closable file{c.close};
    Status s = CloseAfter(file, [&](Closable& f) {
      // Shows that the close comes after the body, not before it.
      EXPECT_EQ(f.closed, 0);
      return c.body;
    });
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(file.closed, 1);

    Closable again{c.close};
    // The same row again with a body that returns a Result. The lambda needs its return type
    // spelled out because its two returns differ in type.
    Result<int> r = CloseAfter(again, [&](Closable&) -> Result<int> {
      if (!c.body.ok()) return c.body;
      return 7;
    });
    EXPECT_EQ(r.status().code(), c.code);
    // The value is read only in the row where both succeed; on a failed Result, * would abort the
    // test program.
    if (c.code == dos_error::kNone) {
      EXPECT_EQ(*r, 7);
    }
    EXPECT_EQ(again.closed, 1);
  }
}

}  // namespace
}  // namespace brivo
