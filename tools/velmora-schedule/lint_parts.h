// SPDX-License-Identifier: MIT
// What the three parts of the warnings share: the traps of this notation (lint_notation.cpp),
// other schedulers' notations (lint_foreign.cpp) and what the runs show (lint_runs.cpp), put
// together by lint.cpp. Only the warnings' own files include it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/notation.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/lint_readings.h"

namespace velmora::inspect::lint {

// ---------------------------------------------------------------------------------------------
// Shared words and numbers (lint.cpp)

// Whether a text reads here with no warning of its own (notes allowed): the first half of
// the proof that a replacement may be offered.
bool ReadsClean(std::string_view text, const LintSetting& setting);

std::string Lower(std::string_view text);

bool IsLetter(char c);

// A month or day name, or its first three letters: 1..12, or 0..6 from Sunday.
std::optional<int> NameValue(std::string_view text, TimeField field);

// The weekday here (0 = the locale's first day) of a day counted from Sunday: the pass's own
// arithmetic.
int LocaleWeekday(int sundayWeekday, int firstWeekday);

// The same days as numbers of this locale's week.
std::uint64_t LocaleDays(std::uint64_t days, int firstWeekday);

// The field text with its names as the numbers that mean them here; nullopt without names, or
// with letters that are no name.
std::optional<std::string> NamesAsNumbers(std::string_view text, TimeField field, int firstWeekday);

std::string WhitespaceName(char c);

// "a", "a and b", "a, b and c"
std::string JoinAnd(const std::vector<std::string>& parts);

// The five fields as one time specification.
std::string Join(const std::array<std::string, 5>& fields);

void Add(std::vector<Warning>& out, const LintSetting& setting, WarningCode code,
         const std::string& sentence, std::optional<std::string> replacement = std::nullopt);

// "it runs at 09:00, on Monday", "it never runs (the month field allows no value)".
std::string RunsWords(const TimeSpec& spec, int firstWeekday);

// What a mask allows, in words: "no weekday at all", "every day", "only Friday", "only day 15".
std::string AllowsWords(std::uint64_t mask, TimeField field, int firstWeekday);

// "#", or an "L" or "W" of either case ("l" is as much the last day as "L").
bool HasOtherMarks(std::string_view text);

std::string Upper(std::string_view text);

std::string Nth(std::int64_t n);

// The field text with every month or day name replaced by number(its value) (months 1..12,
// days 0..6 from Sunday); nullopt when a run of letters is no name.
template <class Number>
std::optional<std::string> ReplaceNames(std::string_view text, TimeField field, Number number) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsLetter(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsLetter(text[end])) ++end;
    const std::optional<int> value = NameValue(text.substr(i, end - i), field);
    if (!value) return std::nullopt;
    out += std::to_string(number(*value));
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The traps of this notation (lint_notation.cpp)

// The text with each look-alike character replaced by what it stands for, and the warning
// that names them when there are any.
std::string PlainText(std::string_view original, const LintSetting& setting,
                      std::vector<Warning>& out);
// Fewer than five fields: that, and a whitespace that is not a space among them.
void TooFewFields(std::string_view text, const TimeText& parsed, const LintSetting& setting,
                  std::vector<Warning>& out);
// An empty field, and what follows the fifth: more fields, or a trailing space.
void EmptyAndExtra(std::string_view text, const TimeText& parsed, const LintSetting& setting,
                   std::vector<Warning>& out);
// The warnings of one field; cron: the whole text as cron reads it, when it does.
void FieldWarnings(const Field& field, const LintSetting& setting, const ForeignReading* cron,
                   std::vector<Warning>& out);
void DayAndWeekday(const TimeText& parsed, const TimeSpec& spec, const LintSetting& setting,
                   std::vector<Warning>& out);
void WeekdayOrigin(const TimeText& parsed, const TimeSpec& spec, const LintSetting& setting,
                   std::vector<Warning>& out);

// ---------------------------------------------------------------------------------------------
// Other schedulers' notations (lint_foreign.cpp)

// The five fields that mean what the reading means, when they read here with no warning and
// allow exactly its minutes.
std::optional<std::string> ProvenFiveFields(const ForeignReading& reading,
                                            const LintSetting& setting);

// "@daily" and its kind: what they mean, as five fields.
bool Shorthands(std::string_view text, const LintSetting& setting, std::vector<Warning>& out);

// Six fields with seconds first ("0 0 12 * * ?") or last, or seven with a year last, as
// schedulers that count seconds write them: each reading that accepts the text, with the five
// fields that mean the same here where the proof finds them.
bool SecondsFirst(const TimeText& parsed, const LintSetting& setting, std::vector<Warning>& out);

// The day field's and the weekday field's marks of other schedulers; the fields spoken of.
std::array<bool, 5> OtherMarks(const TimeText& parsed, const LintSetting& setting,
                               std::vector<Warning>& out);
// Where cron reads the text as five fields and one time specification here allows exactly the
// same minutes, that one is the replacement of each warning about a field cron reads otherwise.
void OfferCronEquivalent(std::string_view text, const ForeignReading& cron,
                         const LintSetting& setting, std::vector<Warning>& out);

}  // namespace velmora::inspect::lint
