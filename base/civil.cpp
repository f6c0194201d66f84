// SPDX-License-Identifier: MIT
#include "base/civil.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so a leap day falls last in its year. January and February
  // belong to the year before, and the month maps March to 0 through February to 11; (153*m+2)/5
  // gives the day on which each such month starts (January: 306).
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Worked check: 1970-01-01 gives y 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra
  // 135080, and 4*146097+135080-719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  // Undoes the sum above: taking away the leap days the era holds so far leaves whole years of 365
  // days. For day 0, (135080-92+3)/365 = 369.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // mp counts months from March, so January and February move the year on by one: day 0 gives mp
  // 10, month 1 and year 369+1600+1 = 1970.
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, since it indexes kDays directly.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int WeekdayOfDays(std::int64_t days) {
  // Adding 7 undoes the negative remainder of days before 1970: day -1 gives (-1+11)%7 = 3, a
  // Wednesday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::string_view DayName(int weekday) {
  static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  return kDays[(weekday % 7 + 7) % 7];
}

std::int64_t WallSeconds(const LocalMinute& m) {
  return DaysFromCivil(m.year, m.month, m.day) * kSecondsPerDay + m.hour * 3600 + m.minute * 60;
}

LocalMinute WallMinute(std::int64_t wallSeconds) {
  LocalMinute m;
  // FloorDiv keeps times before 1970 in the day that holds them: -60 gives day -1 and second
  // 86340, which is 1969-12-31 23:59.
  const std::int64_t days = FloorDiv(wallSeconds, kSecondsPerDay);
  CivilFromDays(days, m.year, m.month, m.day);
  const std::int64_t second = wallSeconds - days * kSecondsPerDay;
  m.hour = static_cast<int>(second / 3600);
  m.minute = static_cast<int>(second / 60 % 60);
  return m;
}

std::string FormatOffset(long utcOffset) {
  const long magnitude = utcOffset < 0 ? -utcOffset : utcOffset;
  char text[32];
  // An offset of -12600 gives "-03:30"; one of 1172 has seconds, so it gives "+00:19:32".
  if (magnitude % 60 != 0) {
    std::snprintf(text, sizeof text, "%c%02ld:%02ld:%02ld", utcOffset < 0 ? '-' : '+',
                  magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  } else {
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", utcOffset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
  }
  return text;
}

std::string FormatMinute(const LocalMinute& m) {
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(m.year),
                m.month, m.day, m.hour, m.minute);
  return text;
}

std::string FormatDate(const LocalMinute& m) {
  std::string text = FormatMinute(m);
  // Drops " HH:MM", the last six characters.
  text.resize(text.size() - 6);
  return text;
}

std::string FormatClock(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

std::string FormatIso(std::int64_t epoch, long utcOffset) {
  const std::int64_t wall = epoch + utcOffset;
  std::string text = FormatMinute(WallMinute(wall));
  text[text.size() - 6] = 'T';
  char seconds[8];
  // The seconds come from a floor remainder, so a wall time before 1970 still gives 0 to 59. Epoch
  // 0 at offset 7200 reads "1970-01-01T02:00:00+02:00".
  std::snprintf(seconds, sizeof seconds, ":%02d", static_cast<int>(wall - FloorDiv(wall, 60) * 60));
  return text + seconds + FormatOffset(utcOffset);
}

namespace {

// Reads exactly n digits at text[at...]; advances at.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += n;
  return value;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<MinuteArgument> ParseMinuteArgument(std::string_view text) {
  std::size_t at = 0;
  MinuteArgument out;
  const std::optional<int> year = Digits(text, at, 4);
  if (!year || !Expect(text, at, '-')) return std::nullopt;
  const std::optional<int> month = Digits(text, at, 2);
  if (!month || !Expect(text, at, '-')) return std::nullopt;
  const std::optional<int> day = Digits(text, at, 2);
  if (!day || !(Expect(text, at, 'T') || Expect(text, at, ' '))) return std::nullopt;
  const std::optional<int> hour = Digits(text, at, 2);
  if (!hour || !Expect(text, at, ':')) return std::nullopt;
  const std::optional<int> minute = Digits(text, at, 2);
  if (!minute) return std::nullopt;
  if (at < text.size() && text[at] == ':') {
    ++at;
    const std::optional<int> second = Digits(text, at, 2);
    if (!second || *second != 0) return std::nullopt;  // the tool works in whole minutes
  }
  // Checked once all fields are read. The month is tested first, so DaysInMonth only sees 1 to 12,
  // and "2027-02-29" fails because February then has 28 days.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59)
    return std::nullopt;
  out.local = LocalMinute{*year, *month, *day, *hour, *minute};
  if (at == text.size()) return out;
  // Z must be all that is left; "Z+01" falls through and then fails because 'Z' is no sign.
  if (text.substr(at) == "Z") {
    out.utcOffset = 0;
    return out;
  }
  // at is below the size here, since the return above handled the case of no text left.
  const char sign = text[at++];
  if (sign != '+' && sign != '-') return std::nullopt;
  const std::optional<int> offsetHours = Digits(text, at, 2);
  if (!offsetHours) return std::nullopt;
  // The colon is optional, so "+02:00" and "+0200" both give 7200 seconds.
  Expect(text, at, ':');
  const std::optional<int> offsetMinutes = Digits(text, at, 2);
  if (!offsetMinutes || at != text.size() || *offsetMinutes > 59) return std::nullopt;
  const long magnitude = *offsetHours * 3600L + *offsetMinutes * 60L;
  out.utcOffset = sign == '-' ? -magnitude : magnitude;
  return out;
}

}  // namespace velmora
