// SPDX-License-Identifier: MIT
// Time specifications as other schedulers read them, down to the minute, and the proof that a
// time specification here allows exactly the same minutes. Advice offers a replacement only
// when the proof holds, so a wrong guess is never shown as a fix.
//
// The readings: five fields as cron reads them (month and day names, weekday 7 for Sunday,
// "N/S" for every S from N, "?" for any, a backwards name range wrapping around the week or
// year, and either the day or the weekday passing when neither starts with "*"); six fields
// with seconds first (where "?" is written, weekdays count 1 = Sunday to 7); six fields with
// seconds last; seven fields with seconds first and a year last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/time_spec.h"

namespace velmora::inspect {

struct ForeignReading {
  std::string name;           // "seconds first", "seconds last", "cron" ...
  std::uint64_t seconds = 1;  // second 0, where the notation has no seconds
  std::uint64_t minutes = 0;
  std::uint64_t hours = 0;
  std::uint64_t days = 0;      // 1..31
  std::uint64_t months = 0;    // 1..12
  std::uint64_t weekdays = 0;  // 0 = Sunday .. 6
  bool either = false;         // the day or the weekday passes (cron, both restricted)
  // Why no time specification here allows the same minutes ("it runs every second").
  std::optional<std::string> noEquivalent;

  bool allowsDay(int month, int day, int sundayWeekday) const;
};

// The readings of a text of five, six or seven fields that other schedulers accept; none
// when no reading accepts it (then it is no other scheduler's notation known here).
std::vector<ForeignReading> ForeignReadings(std::string_view text);

// The five fields that allow what the reading allows, with weekdays counted from firstWeekday;
// nullopt when one time specification cannot (the day or the weekday, both restricted).
std::optional<std::string> FiveFieldsOf(const ForeignReading& reading, int firstWeekday);

// Whether the time specification allows exactly the minutes the reading allows, and some:
// the minutes and hours alike, and every day of a whole 400-year cycle of the calendar
// (146,097 days, whole weeks) alike. Zone-free: the minutes are those of the wall clock.
bool SameMinutes(const ForeignReading& reading, const TimeSpec& spec, int firstWeekday);

}  // namespace velmora::inspect
