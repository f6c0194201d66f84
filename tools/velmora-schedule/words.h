// Time specifications in plain words: the values each field allows, and the whole as a
// sentence ("at minute 0 and 30 past hours 8 to 18, on weekdays 0 to 4 (Monday to Friday in
// this locale)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/time_spec.h"

namespace velmora::inspect {

// The values a mask allows, ascending.
std::vector<int> MaskValues(std::uint64_t mask);
// "0-5", "0,15,30,45", "1-5,7": the values as a field text that allows exactly them; "" for
// none.
std::string CompactValues(std::uint64_t mask);

// "Sunday"... for a weekday counted from the locale's first day (0 = that day).
std::string_view WeekdayName(int weekday, int firstWeekday);
// "Sunday" for 0 (tm_wday counting).
std::string_view DayName(int tmWeekday);
std::string_view MonthName(int month);

// The weekdays of a mask by name: "Monday to Friday", "Sunday and Saturday".
std::string WeekdayWords(std::uint64_t mask, int firstWeekday);

// Months by name and days as ordinals: "April, June, September and November", "31st".
std::string MonthWords(std::uint64_t mask);
std::string OrdinalWords(std::uint64_t mask);

// The whole time specification in plain words; the weekday names are those of a week that starts
// on firstWeekday (0 = Sunday).
std::string DescribeSpec(const TimeSpec& spec, int firstWeekday);

}  // namespace velmora::inspect
