/*
 * Converts between host time, DateTime fields and the packed DOS stamp, and implements the clocks.
 * RealClock reads the host's clocks and turns seconds into fields through LocalDateTime.
 * ManualClock::Advance goes the other way round: it turns its fields into milliseconds since 1970,
 * adds the step and splits the sum again, with DaysFromCivil and CivilFromDays doing the calendar
 * part.
 */
#include "platform/dos_time.h"

#include <time.h>

#include <cerrno>

#include "platform/posix_internal.h"

namespace brivo {

// Uses the process's time zone. The hundredths stay 0 here, since time_t has whole seconds;
// RealClock::Now fills them in afterwards.
DateTime LocalDateTime(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second counts as :59
  d.day_of_week = tm.tm_wday;
  return d;
}

uint32_t PackDosDateTime(const DateTime& t) {
  // Seven bits hold the year, so 1980 to 2107 fit and 2108 would wrap to 1980. 1980-01-01 gives 0
  // | 1 << 5 | 1 = 0x21.
  uint32_t date = (static_cast<uint32_t>(t.year - 1980) & 0x7F) << 9 |
                  (static_cast<uint32_t>(t.month) & 0x0F) << 5 |
                  (static_cast<uint32_t>(t.day) & 0x1F);
  uint32_t time = (static_cast<uint32_t>(t.hour) & 0x1F) << 11 |
                  (static_cast<uint32_t>(t.minute) & 0x3F) << 5 |
                  ((static_cast<uint32_t>(t.second) / 2) & 0x1F);
  return date << 16 | time;
}

// No field is checked: a packed 0 comes back as month 0, day 0 of 1980. Hundredths and day_of_week
// keep their defaults.
DateTime UnpackDosDateTime(uint32_t packed) {
  DateTime t;
  uint32_t date = packed >> 16;
  uint32_t time = packed & 0xFFFF;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>(time & 0x1F) * 2;
  return t;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Division truncates toward zero; subtracting 399 first rounds negative years down, so that year
  // -1 falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For the era's last day, 146096, the sum is
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the last term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

class RealClock : public Clock {
 public:
  DateTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    DateTime t = LocalDateTime(ts.tv_sec);
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }
  int64_t MonotonicMillis() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void SleepMillis(int64_t ms) override {
    if (ms <= 0) return;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    // An interrupted nanosleep writes the time still left into req, so the loop sleeps only the
    // remainder.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

void ManualClock::Advance(int64_t ms) {
  if (ms <= 0) return;
  mono_ms_ += ms;
  // Whole wall-clock milliseconds since 1970, carried through days, months and years.
  int64_t days = DaysFromCivil(now_.year, now_.month, now_.day);
  int64_t in_day =
      ((static_cast<int64_t>(now_.hour) * 60 + now_.minute) * 60 + now_.second) * 1000 +
      static_cast<int64_t>(now_.hundredths) * 10 + sub_ms_;
  int64_t total = days * 86400000 + in_day + ms;
  days = total / 86400000;
  in_day = total % 86400000;
  CivilFromDays(days, &now_.year, &now_.month, &now_.day);
  now_.hour = static_cast<int>(in_day / 3600000);
  now_.minute = static_cast<int>(in_day / 60000 % 60);
  now_.second = static_cast<int>(in_day / 1000 % 60);
  now_.hundredths = static_cast<int>(in_day % 1000 / 10);
  // DateTime stops at hundredths. The 0 to 9 ms below that are kept for the next call, or many
  // short steps would never move the wall clock.
  sub_ms_ = in_day % 10;
  // 1970-01-01 was a Thursday.
  now_.day_of_week = static_cast<int>(((days % 7) + 7 + 4) % 7);
}

}  // namespace brivo
