// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/lint_codes.h"

#include <algorithm>

namespace velmora::inspect {

namespace {

using enum WarningCode;
// Short aliases so each row of the table below fits on a few lines; the level decides whether a
// finding counts towards the exit status.
constexpr WarningLevel kWarn = WarningLevel::Warning;
constexpr WarningLevel kNote = WarningLevel::Note;

// One row per WarningCode, in the enumeration's order, because RuleOf indexes this array by the
// code's numeric value; the static_assert at the end stops the build if a row is moved or missing
// from its place. DayAndWeekday and DayAndWeekdayAsCron share the name "day-and-weekday", so one
// name can stand for a warning and a note. The notes carry an empty advice.
constexpr WarningRule kRules[] = {
    {LookalikeCharacter, "lookalike-character", kWarn,
     "a character that looks like a digit, dash, space or star but is not read as one",
     "write the plain character"},
    {OtherNotation, "other-notation", kWarn,
     "a shorthand or a mark of other schedulers (@daily, L, W, #) that is not read here",
     "write the minutes it should run at as five fields"},
    {SecondsField, "seconds-field", kWarn,
     "six or seven fields, as schedulers that count seconds or years write them",
     "write minute, hour, day, month and weekday as five fields"},
    {EmptyField, "empty-field", kWarn, "an empty field or item, which reads as 0",
     "separate the fields with single spaces and remove extra commas"},
    {WhitespaceInField, "whitespace-in-field", kWarn,
     "a tab or line break, which does not separate fields", "separate fields with single spaces"},
    {TooFewFields, "too-few-fields", kWarn, "fewer than five fields, so the job never runs",
     "write minute, hour, day, month and weekday"},
    {ExtraFields, "extra-fields", kWarn, "more than five fields; the rest is ignored",
     "remove what follows the fifth field"},
    {NameReadsZero, "name-reads-zero", kWarn,
     "a name, \"?\" or \"*\" inside a list, which is not a number and reads as 0",
     "write the number"},
    {TrailingText, "trailing-text", kWarn, "text after a number, which is ignored", "remove it"},
    {StepZero, "step-zero", kWarn, "a step of 0, which allows nothing", "use a step of 1 or more"},
    {OutOfRange, "out-of-range", kWarn,
     "a value or range outside the field's bounds, or a range that runs backwards",
     "keep values within the field's bounds"},
    {DayAndWeekday, "day-and-weekday", kWarn,
     "a day and a weekday that cron would read as either, where both must pass here",
     "make one of them \"*\", or make two jobs"},
    {WeekdayOrigin, "weekday-origin", kWarn,
     "weekday numbers in a locale whose week does not start on Sunday",
     "renumber the weekdays, or say which week they count with --week-start"},
    {NeverRuns, "never-runs", kWarn, "no run within the look-ahead",
     "correct the field that allows nothing"},
    {DstSkipped, "dst-skipped", kWarn, "minutes that a clock change skips",
     "move the job out of the skipped hour"},
    {DstRepeated, "dst-repeated", kWarn, "minutes that a clock change repeats",
     "move the job out of the repeated hour"},
    {WrongType, "wrong-type", kWarn, "a value of the wrong type, so the job never runs or starts",
     "give the value its type"},
    {DuplicateKey, "duplicate-key", kWarn, "a job key given more than once",
     "rename or remove the others"},
    {TrailingSpace, "trailing-space", kNote, "a space after the fifth field, which is ignored", ""},
    {WideStep, "wide-step", kNote, "a step wider than its range, which allows only its start", ""},
    {DayAndWeekdayAsCron, "day-and-weekday", kNote,
     "a day and a weekday that cron reads alike: both must pass", ""},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run and lists the rows in
// enumeration order.
std::span<const WarningRule> WarningRules() {
  return kRules;
}

// Constant-time lookup: the code's underlying value is its row index, which holds only while the
// rows follow the enumeration.
const WarningRule& RuleOf(WarningCode code) {
  return kRules[static_cast<std::size_t>(code)];
}

// Linear scan with an exact, case-sensitive comparison. "day-and-weekday" yields two codes, the
// warning and the note, so acknowledging it covers both; an unknown name yields an empty vector.
std::vector<WarningCode> CodesNamed(std::string_view name) {
  std::vector<WarningCode> codes;
  for (const WarningRule& rule : kRules) {
    if (rule.name == name) codes.push_back(rule.code);
  }
  return codes;
}

std::vector<std::string_view> WarningNames() {
  std::vector<std::string_view> names;
  for (const WarningRule& rule : kRules) {
    // Keeps only the first row with each name, so the shared "day-and-weekday" is listed once, at
    // the warning's place.
    if (std::find(names.begin(), names.end(), rule.name) == names.end()) names.push_back(rule.name);
  }
  return names;
}

// Splits at the first colon. Without one, substr(0, npos) takes the whole text as the code name.
// For "dst-skipped:a:b" the codes are {DstSkipped} and the job is "a:b". For "dst-skipped:" the
// job is an empty string, not nullopt.
std::optional<IgnoreRule> ParseIgnoreRule(std::string_view text) {
  const std::size_t colon = text.find(':');
  IgnoreRule rule{CodesNamed(text.substr(0, colon)), std::nullopt, std::string(text)};
  // An unknown code rejects the whole rule, whatever job follows the colon.
  if (rule.codes.empty()) return std::nullopt;
  if (colon != std::string_view::npos) rule.job = std::string(text.substr(colon + 1));
  return rule;
}

// The table is indexed by the enumeration: each row in its place.
static_assert([] {
  // Evaluated at compile time over every row: a row whose code differs from its index makes the
  // lambda return false.
  for (std::size_t i = 0; i < std::size(kRules); ++i)
    if (static_cast<std::size_t>(kRules[i].code) != i) return false;
  return true;
}());

}  // namespace velmora::inspect
