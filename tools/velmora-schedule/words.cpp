// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/words.h"

#include <cstdio>

#include "base/civil.h"
#include "base/escape.h"

namespace velmora::inspect {

std::string Quoted(std::string_view text) {
  return "\"" + EscapeForLog(text) + "\"";
}

// Only exactly 1 takes the singular: Plural(0, "job") is "0 jobs".
std::string Plural(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

namespace {

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

// "a", "a and b", "a, b and c"
std::string JoinWords(const std::vector<std::string>& words) {
  // An empty list gives "", and only the last pair is joined by " and ".
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// The values in words, each through name: "0 and 30", "8 to 18", "1 to 5 and 7", or
// "0 to 55 in steps of 5" for many evenly spaced values.
template <class Name>
std::string ValueWords(std::uint64_t mask, Name name, bool steps = true) {
  // With steps, more than four values at one gap above 1 read as a stepped range, e.g. 0,5,…,55 as
  // "0 to 55 in steps of 5"; 0,15,30,45 has only four and reads "0, 15, 30 and 45"; gap 1 falls
  // through to runs.
  const std::vector<int> values = MaskValues(mask);
  if (steps && values.size() > 4) {
    const int step = values[1] - values[0];
    bool even = step > 1;
    for (std::size_t i = 2; even && i < values.size(); ++i)
      even = values[i] - values[i - 1] == step;
    if (even) {
      return name(values.front()) + " to " + name(values.back()) + " in steps of " +
             std::to_string(step);
    }
  }
  std::vector<std::string> parts;
  for (const auto& [first, last] : MaskRuns(mask)) {
    if (first == last) {
      parts.push_back(name(first));
    } else if (last == first + 1) {
      parts.push_back(name(first));
      parts.push_back(name(last));
    } else {
      parts.push_back(name(first) + " to " + name(last));
    }
  }
  return JoinWords(parts);
}

std::string Number(int v) {
  return std::to_string(v);
}

std::string Ordinal(int v) {
  // The teens keep "th" by their last two digits: 12 and 112 give "12th" and "112th", 22 gives
  // "22nd".
  const int lastTwo = v % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    if (v % 10 == 1) suffix = "st";
    if (v % 10 == 2) suffix = "nd";
    if (v % 10 == 3) suffix = "rd";
  }
  return std::to_string(v) + suffix;
}

bool Single(std::uint64_t mask) {
  // mask - 1 clears the lowest set bit, so the AND is zero only when exactly one bit is set.
  return mask != 0 && (mask & (mask - 1)) == 0;
}

// "minute " for one value, "minutes " for several.
std::string NounFor(std::uint64_t mask, std::string_view noun) {
  return std::string(noun) + (Single(mask) ? " " : "s ");
}

}  // namespace

std::string_view WeekdayName(int weekday, int firstWeekday) {
  return DayName(weekday + firstWeekday);
}

std::string_view MonthName(int month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view("?");
}

std::string WeekdayWords(std::uint64_t mask, int firstWeekday) {
  return ValueWords(
      mask, [&](int v) { return std::string(WeekdayName(v, firstWeekday)); }, false);
}

std::string MonthWords(std::uint64_t mask) {
  return ValueWords(
      mask, [](int v) { return std::string(MonthName(v)); }, false);
}

std::string OrdinalWords(std::uint64_t mask) {
  return ValueWords(mask, Ordinal);
}

namespace {

std::string Clock(int hour, int minute) {
  char clock[8];
  // Eight bytes hold "HH:MM" and its terminator; larger numbers are cut off by snprintf.
  std::snprintf(clock, sizeof clock, "%02d:%02d", hour, minute);
  return clock;
}

// The minutes and hours of a day in words: "at 06:00 and 18:00", "every 10 minutes",
// "every 15 minutes from 08:00 to 18:45", "every 2 hours from 00:30 to 22:30".
std::string TimesWords(std::uint64_t minutes, std::uint64_t hours) {
  const std::vector<int> m = MaskValues(minutes);
  const std::vector<int> h = MaskValues(hours);
  const bool allMinutes = minutes == FullMask(TimeField::Minute);
  const bool allHours = hours == FullMask(TimeField::Hour);
  if (allMinutes && allHours) return "every minute";
  // Up to six times are listed in full: hours 6 and 18 with minute 0 give "at 06:00 and 18:00".
  if (!allMinutes && m.size() * h.size() <= 6) {
    std::vector<std::string> times;
    for (int hour : h)
      for (int minute : m) times.push_back(Clock(hour, minute));
    return "at " + JoinWords(times);
  }
  const auto runs = MaskRuns(hours);
  // The stretch of the day the hours cover, from the first minute to the last.
  std::string during;
  if (!allHours) {
    // One run of hours is shown as a clock span from the first hour and minute to the last: hours
    // 8–18 with minutes 0,15,30,45 give "from 08:00 to 18:45".
    during = runs.size() == 1
                 ? " from " + Clock(h.front(), m.front()) + " to " + Clock(h.back(), m.back())
                 : " in hours " + ValueWords(hours, Number);
  }
  if (allMinutes) return "every minute" + during;
  // Evenly through every hour from minute 0: two values are enough ("0,30").
  const int minuteStep = m.size() >= 2 ? m[1] - m[0] : 0;
  if (m.front() == 0 && minuteStep > 1 && 60 % minuteStep == 0 &&
      m.size() == static_cast<std::size_t>(60 / minuteStep) &&
      (m.size() < 3 || EvenStep(m) == minuteStep)) {
    return "every " + std::to_string(minuteStep) + " minutes" + during;
  }
  // One minute: each hour gives "at minute 5 past every hour", one run of hours "every hour from
  // 08:05 to 17:05", and evenly spaced hours "every 2 hours from …".
  if (m.size() == 1) {
    if (allHours) return "at minute " + std::to_string(m[0]) + " past every hour";
    if (runs.size() == 1) return "every hour" + during;
    if (const int hourStep = EvenStep(h)) {
      return "every " + std::to_string(hourStep) + " hours from " + Clock(h.front(), m[0]) +
             " to " + Clock(h.back(), m[0]);
    }
  }
  // Anything else lists both fields, e.g. "at minutes 5 and 35 past hours 1 and 4".
  std::string when = "at " + NounFor(minutes, "minute") + ValueWords(minutes, Number);
  return when + (allHours ? " past every hour"
                          : " past " + NounFor(hours, "hour") + ValueWords(hours, Number));
}

// "the 1st and the 15th", "the 1st to the 7th", "every 2nd day from the 1st to the 31st".
std::string TheOrdinals(std::uint64_t mask) {
  const std::vector<int> values = MaskValues(mask);
  // The stepped form needs more than four days at one nonzero step; fewer fall back to a list of
  // "the …" ordinals.
  if (const int step = EvenStep(values); step > 0 && values.size() > 4) {
    return "every " + Ordinal(step) + " day from the " + Ordinal(values.front()) + " to the " +
           Ordinal(values.back());
  }
  return ValueWords(mask, [](int v) { return "the " + Ordinal(v); });
}

// "a Friday", "a Saturday or a Sunday", "one of Monday to Friday".
std::string AWeekday(std::uint64_t mask, int firstWeekday) {
  const std::vector<int> values = MaskValues(mask);
  if (values.size() == 1) return "a " + std::string(WeekdayName(values[0], firstWeekday));
  if (values.size() == 2) {
    return "a " + std::string(WeekdayName(values[0], firstWeekday)) + " or a " +
           std::string(WeekdayName(values[1], firstWeekday));
  }
  // When the runs are as many as the values, no two weekdays are adjacent, so each is named with
  // its own "a".
  if (MaskRuns(mask).size() ==
      values.size()) {  // none next to another: "a Monday, a Wednesday or a Friday"
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      out += (i == 0                   ? ""
              : i + 1 == values.size() ? " or "
                                       : ", ") +
             std::string("a ") + std::string(WeekdayName(values[i], firstWeekday));
    }
    return out;
  }
  return "one of " + WeekdayWords(mask, firstWeekday);
}

}  // namespace

std::optional<int> WeekOfMonth(std::uint64_t days) {
  for (int week = 1; week <= 5; ++week) {
    const int first = (week - 1) * 7 + 1;
    const int last = week == 5 ? 31 : first + 6;
    // (2 << last) - 1 sets bits 0 to last, and the second mask clears bits below first; for week 2
    // that is exactly bits 8–14, and the days must equal it.
    if (days == (((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1)))
      return week;
  }
  return std::nullopt;
}

std::string DescribeSpec(const TimeSpec& spec, int firstWeekday) {
  const std::uint64_t minutes = spec.mask(TimeField::Minute);
  const std::uint64_t hours = spec.mask(TimeField::Hour);
  const std::uint64_t days = spec.mask(TimeField::Day);
  const std::uint64_t months = spec.mask(TimeField::Month);
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  // Any field with no value at all makes the spec never run, and this is reported before anything
  // else.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (spec.mask(static_cast<TimeField>(i)) == 0)
      return "never: the " + std::string(kFields[i].name) + " field allows no value";
  }
  bool dateExists = false;
  for (int month : MaskValues(months))
    dateExists = dateExists || (days & ((std::uint64_t{2} << DaysInMonth(2000, month)) - 1)) != 0;
  if (!dateExists) {
    return "never: " + MonthWords(months) + (Single(months) ? " has" : " have") + " no " +
           OrdinalWords(days);
  }
  const bool allDays = days == FullMask(TimeField::Day);
  const bool allMonths = months == FullMask(TimeField::Month);
  const bool allWeekdays = weekdays == FullMask(TimeField::Weekday);

  std::string on;
  if (allDays && allWeekdays) {
    on = "every day";
  } else if (allWeekdays) {
    on = "on " + TheOrdinals(days);
  } else if (allDays) {
    on = "on " + WeekdayWords(weekdays, firstWeekday);
  } else if (WeekOfMonth(days) && Single(weekdays)) {
    static constexpr const char* kNth[] = {"first", "second", "third", "fourth", "fifth"};
    on = std::string("on the ") + kNth[*WeekOfMonth(days) - 1] + " " +
         WeekdayWords(weekdays, firstWeekday) + " of the month";
  } else {
    // Both must pass: the day is the one that counts, when it falls on the weekday.
    on = "on " + TheOrdinals(days) + ", when that day is " + AWeekday(weekdays, firstWeekday);
  }
  // The comma separates the months from a clause that ends in a weekday, as in "…, when that day
  // is a Friday, in March".
  if (!allMonths) on += (allWeekdays || allDays ? " in " : ", in ") + MonthWords(months);
  // The times of day always come first, then the days, e.g. "every 10 minutes, every day".
  return TimesWords(minutes, hours) + ", " + on;
}

}  // namespace velmora::inspect
