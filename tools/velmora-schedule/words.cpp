#include "tools/velmora-schedule/words.h"

#include <cstdio>

namespace velmora::inspect {

namespace {

constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

// Runs of consecutive values: [first, last].
std::vector<std::pair<int, int>> Runs(std::uint64_t mask) {
  std::vector<std::pair<int, int>> runs;
  for (int v : MaskValues(mask)) {
    if (!runs.empty() && runs.back().second + 1 == v) {
      runs.back().second = v;
    } else {
      runs.emplace_back(v, v);
    }
  }
  return runs;
}

// "a", "a and b", "a, b and c"
std::string JoinWords(const std::vector<std::string>& words) {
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
std::string ValueWords(std::uint64_t mask, Name name) {
  const std::vector<int> values = MaskValues(mask);
  if (values.size() > 4) {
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
  for (const auto& [first, last] : Runs(mask)) {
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
  return mask != 0 && (mask & (mask - 1)) == 0;
}

std::string Plural(std::uint64_t mask, std::string_view noun) {
  return std::string(noun) + (Single(mask) ? " " : "s ");
}

}  // namespace

std::vector<int> MaskValues(std::uint64_t mask) {
  std::vector<int> values;
  for (int v = 0; v < 64; ++v)
    if (((mask >> v) & 1u) != 0) values.push_back(v);
  return values;
}

std::string CompactValues(std::uint64_t mask) {
  std::string out;
  for (const auto& [first, last] : Runs(mask)) {
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last > first) {
      out += last == first + 1 ? ',' : '-';
      out += std::to_string(last);
    }
  }
  return out;
}

std::string_view DayName(int tmWeekday) {
  return kDays[((tmWeekday % 7) + 7) % 7];
}

std::string_view WeekdayName(int weekday, int firstWeekday) {
  return DayName(weekday + firstWeekday);
}

std::string_view MonthName(int month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view("?");
}

std::string WeekdayWords(std::uint64_t mask, int firstWeekday) {
  return ValueWords(mask, [&](int v) { return std::string(WeekdayName(v, firstWeekday)); });
}

std::string MonthWords(std::uint64_t mask) {
  return ValueWords(mask, [](int v) { return std::string(MonthName(v)); });
}

std::string OrdinalWords(std::uint64_t mask) {
  return ValueWords(mask, Ordinal);
}

std::string DescribeSpec(const TimeSpec& spec, int firstWeekday) {
  const std::uint64_t minutes = spec.mask(TimeField::Minute);
  const std::uint64_t hours = spec.mask(TimeField::Hour);
  const std::uint64_t days = spec.mask(TimeField::Day);
  const std::uint64_t months = spec.mask(TimeField::Month);
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  for (int i = 0; i < 5; ++i) {
    if (spec.mask(static_cast<TimeField>(i)) == 0)
      return "never: the " + std::string(kFields[i].name) + " field allows no value";
  }
  const bool allMinutes = minutes == FullMask(TimeField::Minute);
  const bool allHours = hours == FullMask(TimeField::Hour);
  const bool allDays = days == FullMask(TimeField::Day);
  const bool allMonths = months == FullMask(TimeField::Month);
  const bool allWeekdays = weekdays == FullMask(TimeField::Weekday);

  std::string when;
  if (Single(minutes) && Single(hours)) {
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", MaskValues(hours)[0], MaskValues(minutes)[0]);
    when = std::string("at ") + clock;
  } else if (allMinutes && allHours) {
    when = "every minute";
  } else if (allMinutes) {
    when = "every minute of " + Plural(hours, "hour") + ValueWords(hours, Number);
  } else {
    when = "at " + Plural(minutes, "minute") + ValueWords(minutes, Number);
    when += allHours ? " past every hour"
                     : " past " + Plural(hours, "hour") + ValueWords(hours, Number);
  }

  auto weekdayWords = [&] {
    return Plural(weekdays, "weekday") + ValueWords(weekdays, Number) + " (" +
           WeekdayWords(weekdays, firstWeekday) + " in this locale)";
  };
  std::string on;
  if (allDays && allWeekdays) {
    on = "every day";
  } else if (allWeekdays) {
    on = "on the " + OrdinalWords(days);
  } else if (allDays) {
    on = "on " + weekdayWords();
  } else {
    on = "on days that are both the " + OrdinalWords(days) + " and " + weekdayWords();
  }
  if (!allMonths) {
    on += " in " + MonthWords(months);
  }
  return when + ", " + on;
}

}  // namespace velmora::inspect
