// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/lint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "platform/posix_clock.h"
#include "tools/velmora-schedule/lint_parts.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace lint {

// Whether a text reads here with no warning of its own (notes allowed): the first half of
// the proof that a replacement may be offered.
bool ReadsClean(std::string_view text, const LintSetting& setting) {
  LintSetting quiet = setting;
  quiet.writtenWeekStart = setting.firstWeekday;  // the replacement is written for this week
  quiet.prove = false;                            // its own advice is not looked for
  return CountWarnings(LintTimeText(text, quiet)) == 0;
}

std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A month or day name, or its first three letters: 1..12, or 0..6 from Sunday.
std::optional<int> NameValue(std::string_view text, TimeField field) {
  const std::string word = Lower(text);
  if (word.size() < 3) return std::nullopt;
  const int count = field == TimeField::Month ? 12 : 7;
  for (int i = 0; i < count; ++i) {
    const std::string name = Lower(field == TimeField::Month ? MonthName(i + 1) : DayName(i));
    if (word == name || word == name.substr(0, 3)) return field == TimeField::Month ? i + 1 : i;
  }
  return std::nullopt;
}

// The weekday here (0 = the locale's first day) of a day counted from Sunday: the pass's own
// arithmetic.
int LocaleWeekday(int sundayWeekday, int firstWeekday) {
  return platform::WeekdayFromWeekStart(sundayWeekday, firstWeekday);
}

// The same days as numbers of this locale's week.
std::uint64_t LocaleDays(std::uint64_t days, int firstWeekday) {
  std::uint64_t mask = 0;
  for (int d : MaskValues(days)) mask |= std::uint64_t{1} << LocaleWeekday(d, firstWeekday);
  return mask;
}

// The field text with its names as the numbers that mean them here; nullopt without names, or
// with letters that are no name.
std::optional<std::string> NamesAsNumbers(std::string_view text, TimeField field,
                                          int firstWeekday) {
  if (std::none_of(text.begin(), text.end(), IsLetter)) return std::nullopt;
  return ReplaceNames(text, field, [&](int value) {
    return field == TimeField::Weekday ? LocaleWeekday(value, firstWeekday) : value;
  });
}

std::string WhitespaceName(char c) {
  switch (c) {
    case '\t':
      return "tab";
    case '\n':
      return "line break";
    case '\r':
      return "carriage return";
    case '\v':
      return "vertical tab";
    default:
      return "form feed";
  }
}

// "a", "a and b", "a, b and c"
std::string JoinAnd(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

// The five fields as one time specification.
std::string Join(const std::array<std::string, 5>& fields) {
  return fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4];
}

void Add(std::vector<Warning>& out, const LintSetting& setting, WarningCode code,
         const std::string& sentence, std::optional<std::string> replacement) {
  out.push_back(Warning{code, setting.subject + ": " + sentence + ".", std::move(replacement)});
}

// "it runs at 09:00, on Monday", "it never runs (the month field allows no value)".
std::string RunsWords(const TimeSpec& spec, int firstWeekday) {
  const std::string words = DescribeSpec(spec, firstWeekday);
  constexpr std::string_view kNever = "never: ";
  if (words.compare(0, kNever.size(), kNever) == 0)
    return "it never runs (" + words.substr(kNever.size()) + ")";
  return "it runs " + words;
}

// What a mask allows, in words: "no weekday at all", "every day", "only Friday", "only day 15".
std::string AllowsWords(std::uint64_t mask, TimeField field, int firstWeekday) {
  const std::string name(Info(field).name);
  if (mask == 0) return "no " + name + " at all";
  if (mask == FullMask(field)) return "every " + name;
  if (field == TimeField::Weekday) return "only " + WeekdayWords(mask, firstWeekday);
  return "only " + name + " " + CompactValues(mask);
}

// "#", or an "L" or "W" of either case ("l" is as much the last day as "L").
bool HasOtherMarks(std::string_view text) {
  return text.find_first_of("#LWlw") != std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Nth(std::int64_t n) {
  static constexpr std::string_view kNth[] = {"first", "second", "third", "fourth", "fifth"};
  return n >= 1 && n <= 5 ? std::string(kNth[n - 1]) : std::to_string(n) + "th";
}

}  // namespace lint

std::size_t CountWarnings(const std::vector<Warning>& warnings) {
  return static_cast<std::size_t>(std::count_if(
      warnings.begin(), warnings.end(),
      [](const Warning& w) { return w.level() == Warning::Level::Warning && !w.ignored; }));
}

void MarkIgnored(std::vector<Warning>& warnings, const std::vector<IgnoreRule>& rules,
                 const std::string* job) {
  for (Warning& w : warnings) {
    for (const IgnoreRule& rule : rules) {
      const bool code = std::find(rule.codes.begin(), rule.codes.end(), w.code) != rule.codes.end();
      if (code && (!rule.job || (job != nullptr && *rule.job == *job))) w.ignored = true;
    }
  }
}

std::vector<Warning> LintTimeText(std::string_view original, const LintSetting& setting) {
  std::vector<Warning> out;
  const std::string corrected = lint::PlainText(original, setting, out);
  // The rest is said of the text as it should be written.
  const std::string_view text = corrected;
  if (lint::Shorthands(text, setting, out)) return out;
  const TimeText parsed = ReadTimeText(text);
  if (lint::SecondsFirst(parsed, setting, out)) return out;
  if (!parsed.complete()) {
    lint::TooFewFields(text, parsed, setting, out);
    return out;
  }
  lint::EmptyAndExtra(text, parsed, setting, out);
  // The five fields as cron reads them (names, weekday 7, "N/S", "?"), when it does.
  const std::vector<ForeignReading> readings =
      parsed.rest ? std::vector<ForeignReading>{} : ForeignReadings(text);
  const ForeignReading* cron =
      readings.empty() || readings.front().noEquivalent ? nullptr : &readings.front();
  const std::array<bool, 5> said = lint::OtherMarks(parsed, setting, out);
  for (const Field& field : parsed.fields) {
    if (!said[static_cast<std::size_t>(field.field)])
      lint::FieldWarnings(field, setting, cron, out);
  }
  if (said[2] || said[4]) return out;
  const TimeSpec spec = TimeSpec::compile(parsed);
  // A "?" is said above as what it is; the day and weekday as read then say nothing true.
  const bool question = parsed.fields[2].text.find('?') != std::string_view::npos ||
                        parsed.fields[4].text.find('?') != std::string_view::npos;
  if (!question) lint::DayAndWeekday(parsed, spec, setting, out);
  lint::WeekdayOrigin(parsed, spec, setting, out);
  if (cron != nullptr) lint::OfferCronEquivalent(text, *cron, setting, out);
  return out;
}

}  // namespace velmora::inspect
