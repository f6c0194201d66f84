// SPDX-License-Identifier: MIT
// Other schedulers' notations: their shorthands, six and seven fields with seconds, the day's
// and the weekday's marks, and cron's reading of names, weekday 7 and "N/S"; each replacement
// proven before it is offered (lint_readings.h).
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "tools/velmora-schedule/lint_parts.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect::lint {

namespace {

// The shorthands of other schedulers, as five fields (a weekly one on Sunday).
struct Shorthand {
  std::string_view name;
  std::array<std::string_view, 5> fields;  // "S": Sunday's number here
  std::string_view words;
};

constexpr Shorthand kShorthands[] = {
    {"@yearly", {"0", "0", "1", "1", "*"}, "every year on 1 January at 00:00"},
    {"@annually", {"0", "0", "1", "1", "*"}, "every year on 1 January at 00:00"},
    {"@monthly", {"0", "0", "1", "*", "*"}, "on the 1st of every month at 00:00"},
    {"@weekly", {"0", "0", "*", "*", "S"}, "every Sunday at 00:00"},
    {"@daily", {"0", "0", "*", "*", "*"}, "every day at 00:00"},
    {"@midnight", {"0", "0", "*", "*", "*"}, "every day at 00:00"},
    {"@hourly", {"0", "*", "*", "*", "*"}, "every hour at minute 0"},
};

// The day field's and the weekday field's marks of other schedulers ("1#2", "5L", "L", "15W"):
// what works here where something does, and plainly where nothing does. Tells the fields it
// spoke of, so they are not spoken of again as plain text.
class OtherMarkAdvice {
 public:
  OtherMarkAdvice(const TimeText& parsed, const LintSetting& setting, std::vector<Warning>& out)
      : parsed_(parsed), setting_(setting), out_(out) {}

  std::array<bool, 5> run() {
    const Field& weekday = parsed_.fields[4];
    const Field& day = parsed_.fields[2];
    if (HasOtherMarks(weekday.text)) weekdayMarks(weekday);
    if (HasOtherMarks(day.text) && !said_[2]) dayMarks(day);
    return said_;
  }

 private:
  // A weekday by name or number as written (the number counted from the written week
  // start); 0 = Sunday.
  std::optional<int> dayName(std::string_view text) const {
    if (const std::optional<int> named = NameValue(text, TimeField::Weekday)) return named;
    const NumberText n = ReadNumberText(text);
    if (n.verdict != NumberText::Verdict::Number || n.value < 0 || n.value > 7) return std::nullopt;
    return static_cast<int>((n.value + setting_.writtenWeekStart.value_or(0)) % 7);
  }

  void nothing(const Field& field, std::string_view mark, const std::string& meaning) {
    said_[static_cast<std::size_t>(field.field)] = true;
    Add(out_, setting_, WarningCode::OtherNotation,
        Quoted(field.text) + " in the " + std::string(Info(field.field).name) + " field means " +
            meaning + " in other schedulers, but \"" + std::string(mark) +
            "\" is not read here, so the field allows " +
            AllowsWords(FieldMask(field), field.field, setting_.firstWeekday) +
            "; nothing here means " + meaning +
            ", so no time specification can say it: choose days or weekdays that every month "
            "has, or start the job another way");
  }

  void weekdayMarks(const Field& weekday) {
    const std::string upper = Upper(weekday.text);
    const std::string_view text = upper;
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
      const std::optional<int> named = dayName(text.substr(0, hash));
      const NumberText n = ReadNumberText(text.substr(hash + 1));
      if (named && n.verdict == NumberText::Verdict::Number && n.value >= 1 && n.value <= 5) {
        nthWeekday(weekday, *named, n.value);
      } else {
        nothing(weekday, "#", "a weekday of the month by its number");
      }
    } else if (!text.empty() && text.back() == 'L') {
      const std::string_view before = text.substr(0, text.size() - 1);
      const std::optional<int> named = before.empty() ? std::nullopt : dayName(before);
      nothing(weekday, "L",
              named ? "the last " + std::string(DayName(*named)) + " of the month"
                    : std::string("the last day of the week"));
    } else if (text.size() > 1 && text.front() == 'L') {
      const std::optional<int> named = dayName(text.substr(1));
      nothing(weekday, "L",
              named ? "the last " + std::string(DayName(*named)) + " of the month"
                    : std::string("the last day of the week"));
    }
  }

  // "1#2": the second Monday, which is here the day from the 8th to the 14th that is a Monday
  // when the day field is "*".
  void nthWeekday(const Field& weekday, int named, std::int64_t nth) {
    const Field& day = parsed_.fields[2];
    const std::string meaning =
        "the " + Nth(nth) + " " + std::string(DayName(named)) + " of the month";
    if (!day.star() && day.text != "?") {
      nothing(weekday, "#", meaning + " together with the day " + Quoted(day.text));
      return;
    }
    said_[4] = said_[2] = true;
    const std::int64_t from = (nth - 1) * 7 + 1;
    const std::int64_t to = nth == 5 ? 31 : nth * 7;
    const std::array<std::string, 5> fields = {
        std::string(parsed_.fields[0].text), std::string(parsed_.fields[1].text),
        std::to_string(from) + "-" + std::to_string(to), std::string(parsed_.fields[3].text),
        std::to_string(LocaleWeekday(named, setting_.firstWeekday))};
    const std::string replacement = Join(fields);
    if (!ReadsClean(replacement, setting_)) {
      said_[2] = false;
      nothing(weekday, "#", meaning);
      return;
    }
    Add(out_, setting_, WarningCode::OtherNotation,
        Quoted(weekday.text) + " in the weekday field means " + meaning +
            " in other schedulers, but \"#\" is not read here, so the field allows " +
            AllowsWords(FieldMask(weekday), TimeField::Weekday, setting_.firstWeekday) + "; here " +
            meaning + " is the day from the " + OrdinalWords(std::uint64_t{1} << from) +
            " to the " + OrdinalWords(std::uint64_t{1} << to) + " that is a " +
            std::string(DayName(named)) + ", as day and weekday must both pass: write " +
            Quoted(replacement),
        replacement);
  }

  void dayMarks(const Field& day) {
    const std::string upper = Upper(day.text);
    const std::string_view text = upper;
    if (text == "LW") {
      nothing(day, "LW", "the last working day of the month");
    } else if (text.back() == 'W') {
      const NumberText n = ReadNumberText(text.substr(0, text.size() - 1));
      nothing(day, "W",
              n.verdict == NumberText::Verdict::Number && n.value >= 1 && n.value <= 31
                  ? "the working day nearest the " + OrdinalWords(std::uint64_t{1} << n.value)
                  : std::string("the working day nearest a day"));
    } else if (text == "L") {
      nothing(day, "L", "the last day of the month");
    } else if (text.substr(0, 2) == "L-") {
      nothing(day, "L", "a day counted back from the last day of the month");
    }
  }

  const TimeText& parsed_;
  const LintSetting& setting_;
  std::vector<Warning>& out_;
  std::array<bool, 5> said_{};
};

}  // namespace

// The five fields that mean what the reading means, when they read here with no warning and
// allow exactly its minutes.
std::optional<std::string> ProvenFiveFields(const ForeignReading& reading,
                                            const LintSetting& setting) {
  if (!setting.prove) return std::nullopt;
  std::optional<std::string> five = FiveFieldsOf(reading, setting.firstWeekday);
  if (five) five = NormalForm(*five);
  if (!five || !ReadsClean(*five, setting)) return std::nullopt;
  if (!SameMinutes(reading, TimeSpec::compile(*five), setting.firstWeekday)) return std::nullopt;
  return five;
}

// "@daily" and its kind: what they mean, as five fields.
bool Shorthands(std::string_view text, const LintSetting& setting, std::vector<Warning>& out) {
  if (text.empty() || text[0] != '@') return false;
  std::string_view word = text.substr(0, text.find_first_of(" \t\n\r\v\f"));
  const std::string lower = Lower(word);
  if (lower == "@reboot") {
    Add(out, setting, WarningCode::OtherNotation,
        Quoted(text) +
            " is a shorthand of other schedulers for \"when the computer starts\"; it is not read "
            "here, so the job never runs, and nothing here starts a job at start-up: give it the "
            "minutes it should run at as five fields");
    return true;
  }
  for (const Shorthand& s : kShorthands) {
    if (lower != s.name) continue;
    std::array<std::string, 5> fields;
    for (std::size_t i = 0; i < 5; ++i) fields[i] = std::string(s.fields[i]);
    if (fields[4] == "S") fields[4] = std::to_string(LocaleWeekday(0, setting.firstWeekday));
    const std::string replacement = Join(fields);
    Add(out, setting, WarningCode::OtherNotation,
        Quoted(text) + " is a shorthand of other schedulers; it is not read here, so the job " +
            "never runs; for " + std::string(s.words) + " write " + Quoted(replacement),
        replacement);
    return true;
  }
  return false;
}

// Six fields with seconds first ("0 0 12 * * ?") or last, or seven with a year last, as
// schedulers that count seconds write them: each reading that accepts the text, with the five
// fields that mean the same here where the proof finds them.
bool SecondsFirst(const TimeText& parsed, const LintSetting& setting, std::vector<Warning>& out) {
  if (parsed.pieces != 6 && parsed.pieces != 7) return false;
  const std::vector<ForeignReading> readings = ForeignReadings(parsed.text);
  if (readings.empty()) return false;
  const auto all = [&](std::string_view name) {
    return std::all_of(readings.begin(), readings.end(),
                       [&](const ForeignReading& r) { return r.name == name; });
  };
  const std::string shape = parsed.pieces == 7 ? "seven fields with seconds first and a year last"
                            : all("read with seconds first") ? "six fields with seconds first"
                            : all("read with seconds last")
                                ? "six fields with seconds last"
                                : "six fields with seconds first or last";
  std::string sentence = Quoted(parsed.text) + " looks like " + shape +
                         ", as other schedulers write them; here the first five are minute, "
                         "hour, day, month and weekday and the rest is ignored, so " +
                         RunsWords(TimeSpec::compile(parsed), setting.firstWeekday);
  std::vector<std::string> offers;
  std::vector<std::string> proven;
  for (const ForeignReading& reading : readings) {
    const std::optional<std::string> five = ProvenFiveFields(reading, setting);
    if (five) {
      // The same minutes; a second other than 0 cannot be given here.
      offers.push_back(
          reading.name + ", write " + Quoted(*five) +
          (reading.seconds != 1 ? " (it starts in the first seconds of the minute)" : ""));
      if (std::find(proven.begin(), proven.end(), *five) == proven.end()) proven.push_back(*five);
    } else {
      offers.push_back(
          reading.name + ", " +
          reading.noEquivalent.value_or("no time specification here allows the same minutes"));
    }
  }
  for (const std::string& offer : offers) sentence += "; " + offer;
  // One replacement only where every reading agrees on it.
  std::optional<std::string> replacement;
  if (proven.size() == 1 && std::all_of(readings.begin(), readings.end(), [&](const auto& r) {
        return ProvenFiveFields(r, setting) == proven.front();
      }))
    replacement = proven.front();
  if (replacement && parsed.pieces == 7) sentence += " (the year is not written here)";
  Add(out, setting, WarningCode::SecondsField, sentence, replacement);
  return true;
}

std::array<bool, 5> OtherMarks(const TimeText& parsed, const LintSetting& setting,
                               std::vector<Warning>& out) {
  return OtherMarkAdvice(parsed, setting, out).run();
}

// Where cron reads the text as five fields and one time specification here allows exactly the
// same minutes, that one is the replacement of each warning about a field cron reads otherwise.
void OfferCronEquivalent(std::string_view text, const ForeignReading& cron,
                         const LintSetting& setting, std::vector<Warning>& out) {
  if (CountWarnings(out) == 0) return;
  const std::optional<std::string> five = ProvenFiveFields(cron, setting);
  if (!five || *five == text) return;
  for (Warning& w : out) {
    if (w.code == WarningCode::NameReadsZero || w.code == WarningCode::OutOfRange ||
        w.code == WarningCode::TrailingText)
      w.replacement = five;
  }
}

}  // namespace velmora::inspect::lint
