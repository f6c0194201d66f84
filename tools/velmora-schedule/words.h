// SPDX-License-Identifier: MIT
// Time specifications in plain words: the values each field allows, the whole as a sentence
// ("every 30 minutes from 08:00 to 18:30, on Monday to Friday"); the normal form and the
// field helpers are in schedule/normal_form.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil.h"
#include "schedule/normal_form.h"
#include "schedule/time_spec.h"

namespace velmora::inspect {

// The text in double quotes, escaped as the scheduler's log escapes it.
std::string Quoted(std::string_view text);
// "1 job", "3 jobs".
std::string Plural(std::size_t n, std::string_view noun);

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

}  // namespace velmora::inspect
