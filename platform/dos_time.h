// Local date and time, and the packed DOS date-time of file stamps and records.
#pragma once

#include <cstdint>

namespace brivo {

struct DateTime {
  int year = 1980;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int day_of_week = 0;  // 0 Sunday; filled by clocks, ignored by PackDosDateTime
  bool operator==(const DateTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour &&
           minute == o.minute && second == o.second;
  }
};

// Time in the low 16 bits (hour*2048 + minute*32 + second/2), date in the high 16
// ((year-1980)*512 + month*32 + day).
uint32_t PackDosDateTime(const DateTime& t);
DateTime UnpackDosDateTime(uint32_t packed);

// The clock the programs read. Tests inject a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time with hundredths.
  virtual DateTime Now() = 0;
  // Milliseconds from an arbitrary start, never going back; for time limits and waits.
  virtual int64_t MonotonicMillis() = 0;
  // Sleeps (or, for a test clock, advances) the given milliseconds.
  virtual void SleepMillis(int64_t ms) = 0;
};

Clock& SystemClock();

class ManualClock : public Clock {
 public:
  explicit ManualClock(DateTime start) : now_(start) {}
  DateTime Now() override { return now_; }
  int64_t MonotonicMillis() override { return mono_ms_; }
  void SleepMillis(int64_t ms) override { Advance(ms); }
  // Moves both clocks forward; the wall clock rolls over days, months and years.
  void Advance(int64_t ms);
  void Set(DateTime t) { now_ = t; }

 private:
  DateTime now_;
  int64_t mono_ms_ = 0;
  int64_t sub_ms_ = 0;
};

}  // namespace brivo
