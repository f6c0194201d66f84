// SPDX-License-Identifier: MIT
// Calendar arithmetic on local wall-clock dates and minutes, with no time zone in it, for every
// layer (the clock, the property-list reader, the schedule and the inspector): a wall
// clock reading is counted in "wall seconds", the seconds since 1970-01-01 00:00 on a clock
// that never changes, so that the instants it occurs at are wall seconds minus the UTC offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct LocalMinute {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  bool operator==(const LocalMinute&) const = default;
};

inline constexpr std::int64_t kSecondsPerDay = 86400;

// Every fourth year, except centuries not divisible by 400 (proleptic Gregorian).
bool IsLeapYear(std::int64_t year);
// Days since 1970-01-01 of a date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);
int DaysInMonth(std::int64_t year, int month);
// 0 = Sunday, as tm_wday.
int WeekdayOfDays(std::int64_t days);
// "Sunday" .. "Saturday" for 0 = Sunday .. 6, as tm_wday; any other number counts modulo 7.
std::string_view DayName(int weekday);

// Floor division, for days and minutes before 1970.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t WallSeconds(const LocalMinute& minute);
LocalMinute WallMinute(std::int64_t wallSeconds);  // the minute that holds it

// "+02:00", "-03:30", "+05:45"; seconds are added only when the offset has some ("+00:19:32").
std::string FormatOffset(long utcOffset);
// "2027-10-31T02:30:00+02:00": the instant in local time, to the second.
std::string FormatIso(std::int64_t epoch, long utcOffset);
// "2027-10-31 02:30"
std::string FormatMinute(const LocalMinute& minute);
// "2027-10-31"
std::string FormatDate(const LocalMinute& minute);
// "02:30"
std::string FormatClock(int hour, int minute);

// A local minute as given on the command line: "YYYY-MM-DDTHH:MM" (a space may stand for the
// "T"), optionally followed by ":00" and by the UTC offset ("Z", "+02:00", "+0200") that tells
// apart the two occurrences of a minute in a repeated hour. nullopt when it is none.
struct MinuteArgument {
  LocalMinute local;
  std::optional<long> utcOffset;
};
std::optional<MinuteArgument> ParseMinuteArgument(std::string_view text);

}  // namespace velmora
