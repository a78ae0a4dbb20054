#include "platform/status.h"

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
  EXPECT_EQ(DosErrorText(18), "18");
  EXPECT_EQ(DosErrorText(0), "0");
}

TEST(CheckTest, ThrowsTheErrorNumberAndPassesValuesThrough) {
  EXPECT_NO_THROW(Check(Status::Ok()));
  EXPECT_EQ(Check(Result<int>(7)), 7);
  try {
    Check(Result<int>(Status::Error(3, "C:\\TAG\\X")));
    FAIL() << "no throw";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_NE(std::string(e.what()).find("C:\\TAG\\X"), std::string::npos);
  }
}

TEST(ResultTest, MadeFromAnOkStatusIsAnErrorNotAnEmptyValue) {
  Result<int> r{Status::Ok()};
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dos_error::kInvalidPointer);
  EXPECT_THROW(Check(std::move(r)), RunError);
}

}  // namespace
}  // namespace brivo
