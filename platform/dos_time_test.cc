/*
 * Checks the packed DOS stamp against known values and back, the carries of ManualClock, and the
 * basic ranges of SystemClock. DateTime's == leaves out hundredths and day_of_week, so the tests
 * that care about those compare them on their own.
 */
#include <gtest/gtest.h>

#include "platform/dos_time.h"

namespace brivo {
namespace {

TEST(PackDosDateTimeTest, PacksAndUnpacksAsDosDoes) {
  struct Case {
    DateTime t;
    uint32_t packed;
  };
  // The first and last rows are the ends of the range: year offset 0 and year offset 127, which
  // fills all seven year bits.
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{1994, 6, 15, 13, 45, 30}, (14u << 9 | 6u << 5 | 15u) << 16 | (13u << 11 | 45u << 5 | 15u)},
      {{2026, 12, 22, 23, 59, 58},
       (46u << 9 | 12u << 5 | 22u) << 16 | (23u << 11 | 59u << 5 | 29u)},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.t), c.packed) << c.t.year;
    EXPECT_EQ(UnpackDosDateTime(c.packed), c.t) << c.t.year;
  }
}

TEST(PackDosDateTimeTest, OddSecondsRoundDownToTheTwoSecondStep) {
  DateTime t{2000, 2, 29, 12, 0, 59};
  DateTime back = UnpackDosDateTime(PackDosDateTime(t));
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.day, 29);
}

TEST(ManualClockTest, AdvancesThroughMidnightMonthsAndLeapDays) {
  ManualClock clock(DateTime{2024, 2, 28, 23, 59, 59, 50});
  clock.Advance(600);  // 0.6 s
  DateTime t = clock.Now();
  // 59.50 s plus 0.60 s is 60.10 s, which carries through minute, hour and day into the leap day
  // and leaves 10 hundredths.
  EXPECT_EQ(t, (DateTime{2024, 2, 29, 0, 0, 0}));
  EXPECT_EQ(t.hundredths, 10);
  EXPECT_EQ(t.day_of_week, 4);  // Thursday
  clock.Advance(int64_t{24} * 3600 * 1000);
  EXPECT_EQ(clock.Now(), (DateTime{2024, 3, 1, 0, 0, 0}));
  clock.Set(DateTime{2026, 12, 31, 23, 0, 0});
  clock.Advance(int64_t{3600} * 1000);
  EXPECT_EQ(clock.Now(), (DateTime{2027, 1, 1, 0, 0, 0}));
  // Set moves only the wall clock, so the monotonic count is just the sum of the steps: 600 ms, 24
  // hours and 1 hour.
  EXPECT_EQ(clock.MonotonicMillis(), 600 + int64_t{25} * 3600 * 1000);
}

TEST(ManualClockTest, KeepsMillisecondsBelowAHundredth) {
  ManualClock clock(DateTime{2026, 1, 1, 0, 0, 0});
  // Each step is less than a hundredth, so the result depends on the remainder being carried from
  // call to call.
  for (int i = 0; i < 10; ++i) clock.SleepMillis(1);
  EXPECT_EQ(clock.Now().hundredths, 1);
  EXPECT_EQ(clock.MonotonicMillis(), 10);
}

TEST(SystemClockTest, GivesAPlausibleLocalTime) {
  DateTime t = SystemClock().Now();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LT(t.hundredths, 100);
  int64_t a = SystemClock().MonotonicMillis();
  // Equal is allowed, as both calls may fall in the same millisecond.
  EXPECT_LE(a, SystemClock().MonotonicMillis());
}

}  // namespace
}  // namespace brivo
