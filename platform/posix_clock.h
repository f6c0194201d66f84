// The local wall clock, with the weekday counted from the first day of the locale's week.
#pragma once

#include <time.h>

#include "platform/platform.h"

namespace velmora::platform {

// Day of the week of a date written as the number YYYYMMDD, 0 = Sunday (proleptic Gregorian);
// -1 when the number is no valid date.
int weekdayOfDate(long yyyymmdd);

// The weekday (0 = Sunday) on which the locale's week starts, from the two values a locale
// gives: a reference date (YYYYMMDD) and the first weekday counted from it, 1 = the reference
// date's own weekday. Sunday (0) when either value is out of range.
int firstWeekdayIndex(long referenceDate, int firstWeekday);

// A weekday (0 = Sunday, as in tm_wday) counted from the week start firstIndex instead: 0 is
// the first day of the week, 6 the last.
int weekdayFromWeekStart(int tmWeekday, int firstIndex);

// The week start of the locale the C library resolves from LC_ALL, LC_TIME and LANG right now
// (the process's own setlocale is not consulted: the scheduler never calls it). A locale
// that cannot be loaded counts as "C". Sunday wherever the C library has no such data.
int localeFirstWeekdayIndex();

// The fields of t in the current time zone (TZ read afresh) and the current locale's week.
LocalTime localTimeAt(time_t t);

class PosixClock final : public Clock {
 public:
  LocalTime now() override;
  void sleep(double seconds) override;
};

}  // namespace velmora::platform
