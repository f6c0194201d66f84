// SPDX-License-Identifier: MIT
// The local wall clock, with the weekday counted from the first day of the locale's week.
#pragma once

#include <time.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix_variables.h"

namespace velmora::platform {

// Day of the week of a date written as the number YYYYMMDD, 0 = Sunday (proleptic Gregorian);
// -1 when the number is no valid date.
int WeekdayOfDate(long yyyymmdd);

// The weekday (0 = Sunday) on which the locale's week starts, from the two values a locale
// gives: a reference date (YYYYMMDD) and the first weekday counted from it, 1 = the reference
// date's own weekday. Sunday (0) when either value is out of range.
int FirstWeekdayIndex(long referenceDate, int firstWeekday);

// A weekday (0 = Sunday, as in tm_wday) counted from the week start firstIndex instead: 0 is
// the first day of the week, 6 the last.
int WeekdayFromWeekStart(int tmWeekday, int firstIndex);

// The variable that governs the locale of time: the first of LC_ALL, LC_TIME and LANG that is
// set and not empty, with its value; nullopt when none is.
struct TimeLocaleSetting {
  std::string variable;
  std::string value;
};
std::optional<TimeLocaleSetting> TimeLocaleVariable(const Variables& variables = OwnVariables());
// Its value alone; empty when none is set.
std::string TimeLocaleName(const Variables& variables = OwnVariables());

// The weekday (0 = Sunday) on which weeks start in the territory of a locale name of the form
// language_TERRITORY.codeset@modifier ("de_DE.UTF-8" is Monday, "en_US" Sunday, "ar_EG.UTF-8"
// Saturday), after the Unicode CLDR week data. A territory the data does not list starts on
// Monday, as most do; a name without a territory ("C", "POSIX", "C.UTF-8", "en", "") counts
// as the C locale, Sunday. What the week start is taken from where the C library cannot say.
int TerritoryFirstWeekday(std::string_view localeName);

// The week start of the locale the C library resolves from LC_ALL, LC_TIME and LANG right now
// (the process's own setlocale is not consulted: the scheduler never calls it). A locale that
// cannot be loaded counts as "C". Without glibc's week data, the territory of the locale name
// decides (TerritoryFirstWeekday). Of another process's variables, the locale they name is
// looked for where this process's LOCPATH says.
int LocaleFirstWeekdayIndex(const Variables& variables = OwnVariables());

// The file the C library reads the time zone from for a TZ value: a leading ':' dropped, a
// relative name looked up under TZDIR (when set and not empty) or /usr/share/zoneinfo. Empty
// for an empty value, which means UTC.
std::string ZoneFilePath(std::string_view tz, const Variables& variables = OwnVariables());

// Makes the C library read the time zone afresh from this call on. Where TZ names a file
// whose identity (device, inode, size, modification time) changed since the last call, glibc
// would keep the zone it read before, as it re-reads only when the TZ text changes; it is
// made to forget it. With TZ unset glibc notices a changed /etc/localtime by itself. Changes
// the environment for a moment: call it only where no other thread reads it.
void RefreshTimeZone();

// The fields of t in the current time zone (read afresh) and the current locale's week.
LocalTime LocalTimeAt(time_t t);

// The fields of t in the zone the C library read last, with the week starting on firstWeekday
// (0 = Sunday): LocalTimeAt without the look at the zone and the locale, for a walk over many
// instants after one RefreshTimeZone().
LocalTime LocalTimeIn(time_t t, int firstWeekday);

// The zone as the clock sees it at t, and the locale's week start.
ClockInfo ClockInfoAt(time_t t);

class PosixClock final : public Clock {
 public:
  LocalTime now() override;
  void sleep(double seconds) override;
  ClockInfo describe() override;
};

}  // namespace velmora::platform
