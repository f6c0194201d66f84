// SPDX-License-Identifier: MIT
// Time specifications in plain words: the values each field allows, the whole as a sentence
// ("every 30 minutes from 08:00 to 18:30, on Monday to Friday"), and its normalized form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil.h"
#include "schedule/time_spec.h"

namespace velmora::inspect {

// The values a mask allows, ascending.
std::vector<int> MaskValues(std::uint64_t mask);
// "0-5", "0,15,30,45", "1-5,7": the values as a field text that allows exactly them; "" for
// none.
std::string CompactValues(std::uint64_t mask);

// "Sunday"... for a weekday counted from the locale's first day (0 = that day).
std::string_view WeekdayName(int weekday, int firstWeekday);
std::string_view MonthName(int month);

// The weekdays of a mask by name: "Monday to Friday", "Sunday and Saturday".
std::string WeekdayWords(std::uint64_t mask, int firstWeekday);

// Months by name and days as ordinals: "April, June, September and November", "31st".
std::string MonthWords(std::uint64_t mask);
std::string OrdinalWords(std::uint64_t mask);

// 1 to 5 when the days are exactly one week of the month (1-7, 8-14, 15-21, 22-28, 29-31),
// which with one weekday names "the second Monday" and the like.
std::optional<int> WeekOfMonth(std::uint64_t days);

// The whole time specification in plain words, as the scheduler runs it (day and weekday must
// both pass); the weekday names are those of a week that starts on firstWeekday (0 = Sunday).
// "never: ..." when a field allows nothing or no month has the day.
std::string DescribeSpec(const TimeSpec& spec, int firstWeekday);

// The shortest plain text that means the same here: each field's values as "*", "*/15",
// "8-18/2" or a list of runs ("0 12 * * *" for "00 12 * * *", "*/15 * * * *" for
// "0,15,30,45 * * * *"). nullopt when it never runs by its fields (fewer than five, or one
// that allows nothing).
std::optional<std::string> NormalForm(const TimeSpec& spec);
std::optional<std::string> NormalForm(std::string_view text);

}  // namespace velmora::inspect
