// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/lint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "app/journal.h"
#include "platform/posix_clock.h"
#include "tools/velmora-schedule/lint_readings.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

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

// Characters that look like the notation's own but are not read as them, pasted from pages
// and word processors.
struct Lookalike {
  std::string_view bytes;
  std::string_view name;
  std::string_view meant;  // what it stands for; "" for a character that shows nothing
};
constexpr Lookalike kLookalikes[] = {
    {"\xE2\x80\x93", "an en dash (U+2013)", "-"},
    {"\xE2\x80\x94", "an em dash (U+2014)", "-"},
    {"\xE2\x80\x92", "a figure dash (U+2012)", "-"},
    {"\xE2\x80\x90", "a hyphen (U+2010)", "-"},
    {"\xE2\x80\x91", "a non-breaking hyphen (U+2011)", "-"},
    {"\xE2\x88\x92", "a minus sign (U+2212)", "-"},
    {"\xEF\xBC\x8D", "a fullwidth hyphen-minus (U+FF0D)", "-"},
    {"\xC2\xA0", "a no-break space (U+00A0)", " "},
    {"\xE2\x80\xAF", "a narrow no-break space (U+202F)", " "},
    {"\xE2\x80\x80", "an en quad (U+2000)", " "},
    {"\xE2\x80\x81", "an em quad (U+2001)", " "},
    {"\xE2\x80\x82", "an en space (U+2002)", " "},
    {"\xE2\x80\x83", "an em space (U+2003)", " "},
    {"\xE2\x80\x84", "a three-per-em space (U+2004)", " "},
    {"\xE2\x80\x85", "a four-per-em space (U+2005)", " "},
    {"\xE2\x80\x86", "a six-per-em space (U+2006)", " "},
    {"\xE2\x80\x87", "a figure space (U+2007)", " "},
    {"\xE2\x80\x88", "a punctuation space (U+2008)", " "},
    {"\xE2\x80\x89", "a thin space (U+2009)", " "},
    {"\xE2\x80\x8A", "a hair space (U+200A)", " "},
    {"\xE3\x80\x80", "an ideographic space (U+3000)", " "},
    {"\xE2\x80\x8B", "a zero-width space (U+200B)", ""},
    {"\xE2\x80\x8C", "a zero-width non-joiner (U+200C)", ""},
    {"\xE2\x80\x8D", "a zero-width joiner (U+200D)", ""},
    {"\xE2\x81\xA0", "a word joiner (U+2060)", ""},
    {"\xEF\xBB\xBF", "a zero-width no-break space (U+FEFF)", ""},
    {"\xEF\xBC\x8A", "a fullwidth asterisk (U+FF0A)", "*"},
    {"\xEF\xBC\x8C", "a fullwidth comma (U+FF0C)", ","},
    {"\xEF\xBC\x8F", "a fullwidth solidus (U+FF0F)", "/"},
    {"\xEF\xBC\x90", "a fullwidth digit zero (U+FF10)", "0"},
    {"\xEF\xBC\x91", "a fullwidth digit one (U+FF11)", "1"},
    {"\xEF\xBC\x92", "a fullwidth digit two (U+FF12)", "2"},
    {"\xEF\xBC\x93", "a fullwidth digit three (U+FF13)", "3"},
    {"\xEF\xBC\x94", "a fullwidth digit four (U+FF14)", "4"},
    {"\xEF\xBC\x95", "a fullwidth digit five (U+FF15)", "5"},
    {"\xEF\xBC\x96", "a fullwidth digit six (U+FF16)", "6"},
    {"\xEF\xBC\x97", "a fullwidth digit seven (U+FF17)", "7"},
    {"\xEF\xBC\x98", "a fullwidth digit eight (U+FF18)", "8"},
    {"\xEF\xBC\x99", "a fullwidth digit nine (U+FF19)", "9"},
};

// The text with each lookalike replaced by what it stands for, and the kinds found, in order.
std::string WithoutLookalikes(std::string_view text, std::vector<const Lookalike*>& found) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Lookalike* hit = nullptr;
    for (const Lookalike& l : kLookalikes) {
      if (text.substr(i, l.bytes.size()) == l.bytes) hit = &l;
    }
    if (hit == nullptr) {
      out += text[i++];
      continue;
    }
    if (std::find(found.begin(), found.end(), hit) == found.end()) found.push_back(hit);
    out += hit->meant;
    i += hit->bytes.size();
  }
  return out;
}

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

// The warnings of one field.
class FieldLint {
 public:
  FieldLint(const Field& field, const LintSetting& setting, const ForeignReading* cron,
            std::vector<Warning>& out)
      : cron_(cron),
        field_(field.field),
        name_(Info(field.field).name),
        lower_(Info(field.field).lower),
        upper_(Info(field.field).upper),
        parsed_(field),
        text_(field.text),
        setting_(setting),
        out_(out) {}

  void run() {
    if (parsed_.whitespaceAt) {
      add(WarningCode::WhitespaceInField,
          "the " + name_ + " field " + Quoted(text_) + " holds a " +
              WhitespaceName(text_[*parsed_.whitespaceAt]) +
              ", which does not separate fields but is read as part of this one, so it allows " +
              Allows(FieldMask(parsed_)) +
              "; remove it and separate the fields with single spaces");
    }
    // Said once above; the items are looked at as they would be without it.
    for (char c : text_) {
      if (!IsNotationSpace(c)) cleaned_ += c;
    }
    if (cleaned_ == "*") return;
    if (field_ == TimeField::Weekday || field_ == TimeField::Month) {
      if (const std::optional<std::string> numbers =
              NamesAsNumbers(cleaned_, field_, setting_.firstWeekday)) {
        names(*numbers);
      }
    }
    for (const Item& each : Items(cleaned_)) item(each);
  }

 private:
  std::string Allows(std::uint64_t mask) const {
    if (mask == 0) return "no " + name_ + " at all";
    if (mask == FullMask(field_)) return "every " + name_;
    return "only " + name_ + " " + CompactValues(mask);
  }

  void add(WarningCode code, const std::string& sentence) {
    Warning warning{code, setting_.subject + ": " + sentence + "."};
    if (std::find(out_.begin(), out_.end(), warning) == out_.end()) out_.push_back(warning);
  }

  // Every name of the field, said once, with the field as numbers that mean the same here.
  void names(const std::string& numbers) {
    namesSaid_ = true;
    std::size_t count = 0;
    for (std::size_t i = 0; i < cleaned_.size(); ++i)
      count += IsLetter(cleaned_[i]) && (i == 0 || !IsLetter(cleaned_[i - 1])) ? 1 : 0;
    const bool weekday = field_ == TimeField::Weekday;
    // As cron reads the names: a backwards range wraps around ("Sat-Sun" is 6,0).
    const std::uint64_t mask = cron_ == nullptr ? FieldMask(numbers, field_)
                               : weekday        ? LocaleDays(cron_->weekdays, setting_.firstWeekday)
                                                : cron_->months;
    const std::string written = mask == FullMask(field_) ? "*" : CompactValues(mask);
    const std::string meaning =
        weekday ? " (" + std::string(WeekdayName(0, setting_.firstWeekday)) + " here)"
                : ", which is no month";
    add(WarningCode::NameReadsZero,
        "the " + name_ + " field " + Quoted(text_) +
            (count == 1 ? " holds a name, which is not a number and reads as 0"
                        : " holds names, which are not numbers and read as 0") +
            meaning + "; write " + Quoted(written) + " for " +
            (weekday ? WeekdayWords(mask, setting_.firstWeekday) : MonthWords(mask)));
  }

  // One number of an item; role names it ("the step of"...). True when it reads as written.
  bool number(const NumberText& read, std::string_view item, const std::string& role) {
    const std::string_view piece = read.text;
    switch (read.verdict) {
      case NumberText::Verdict::Number:
        return true;
      case NumberText::Verdict::Empty:
        add(WarningCode::EmptyField, "in the " + name_ + " field " + Quoted(text_) + ", " + role +
                                         " " + Quoted(item) +
                                         " is empty and reads as 0; write the number");
        return false;
      case NumberText::Verdict::NotANumber: {
        if (namesSaid_ && std::any_of(piece.begin(), piece.end(), IsLetter)) return false;
        if (piece == "?") {
          add(WarningCode::NameReadsZero,
              "\"?\" in the " + name_ + " field " + Quoted(text_) + " means any " + name_ +
                  " in other schedulers, but here it is not a number and "
                  "reads as 0; write \"*\"");
          return false;
        }
        if (piece == "*") {
          add(WarningCode::NameReadsZero, "a \"*\" inside the " + name_ + " field " +
                                              Quoted(text_) + " reads as 0, not as every " + name_ +
                                              "; write \"*\" alone to allow every " + name_);
          return false;
        }
        std::string meaning;
        std::string fix = "write a number";
        if (field_ == TimeField::Weekday) {
          meaning = " (" + std::string(WeekdayName(0, setting_.firstWeekday)) + " here)";
          if (const std::optional<int> day = NameValue(piece, field_)) {
            const int index = LocaleWeekday(*day, setting_.firstWeekday);
            fix = "write " + std::to_string(index) + " for " + std::string(DayName(*day));
          }
        } else if (field_ == TimeField::Month) {
          meaning = ", which is no month";
          if (const std::optional<int> month = NameValue(piece, field_))
            fix = "write " + std::to_string(*month) + " for " + std::string(MonthName(*month));
        }
        add(WarningCode::NameReadsZero, Quoted(piece) + " in the " + name_ + " field " +
                                            Quoted(text_) + " is not a number and reads as 0" +
                                            meaning + "; " + fix);
        return false;
      }
      case NumberText::Verdict::Trailing: {
        const std::string value = std::to_string(read.value);
        std::string fix = "remove it";
        if (read.rest.substr(0, 1) == "/" && item == piece) {
          fix = "for every " + std::string(read.rest.substr(1)) + " " + name_ + "s from " + value +
                " write \"" + value + "-" + std::to_string(upper_) + std::string(read.rest) + "\"";
        }
        add(WarningCode::TrailingText, Quoted(piece) + " in the " + name_ + " field " +
                                           Quoted(text_) + " reads as " + value + " and the " +
                                           Quoted(read.rest) + " after it is ignored; " + fix);
        return false;
      }
    }
    return true;
  }

  void ignored(std::string_view item, std::string_view what, const std::string& where) {
    add(WarningCode::TrailingText, "in the " + name_ + " field " + Quoted(text_) + ", " +
                                       Quoted(what) + " " + where + " of " + Quoted(item) +
                                       " is ignored; remove it");
  }

  void step(std::string_view item, std::int64_t step, std::int64_t start) {
    if (step <= 0) {
      add(WarningCode::StepZero, "the step in " + Quoted(item) + " (" + name_ + " field) is " +
                                     std::to_string(step) + ", so it allows no " + name_ +
                                     "; use a step of 1 or more");
    } else if (step > upper_ - lower_) {
      // Cron reads it the same way: worth knowing, nothing to fix.
      add(WarningCode::WideStep, "the step " + std::to_string(step) + " in " + Quoted(item) + " (" +
                                     name_ + " field) is wider than the " + name_ + "s " +
                                     std::to_string(lower_) + "-" + std::to_string(upper_) +
                                     ", so only " + std::to_string(start) +
                                     " is allowed, as in cron");
    }
  }

  std::string sundayNote() const {
    const int sunday = LocaleWeekday(0, setting_.firstWeekday);
    return "weekdays run 0-6 from " + std::string(WeekdayName(0, setting_.firstWeekday)) +
           " in this locale, so Sunday is " + std::to_string(sunday);
  }

  void range(const Item& item) {
    // Names were said at once, as what they mean (a backwards name range wraps around).
    if (namesSaid_ && std::any_of(item.text.begin(), item.text.end(), IsLetter)) return;
    if (item.afterSecondDash) ignored(item.text, *item.afterSecondDash, "after the second \"-\"");
    if (item.afterSecondSlash) ignored(item.text, *item.afterSecondSlash, "after the second \"/\"");
    number(item.low, item.text, "the start of the range");
    number(item.high, item.text, "the end of the range");
    const std::int64_t low = item.low.value;
    const std::int64_t high = item.high.value;
    if (item.step) {
      number(*item.step, item.text, "the step of");
      step(item.text, item.step->value, low);
    }
    if (low > high) {
      std::string fix = "write the values it should allow";
      if (low <= upper_ && high >= lower_)
        fix = "to wrap around write \"" + std::to_string(low) + "-" + std::to_string(upper_) + "," +
              std::to_string(lower_) + "-" + std::to_string(high) + "\"";
      add(WarningCode::OutOfRange, "the range " + Quoted(item.text) + " in the " + name_ +
                                       " field runs backwards and allows nothing; " + fix);
    } else if (low < lower_ || high > upper_) {
      std::string sentence = "the range " + Quoted(item.text) + " in the " + name_ +
                             " field reaches outside " + std::to_string(lower_) + "-" +
                             std::to_string(upper_) + ", where nothing matches, so it allows " +
                             Allows(ItemMask(item, field_));
      if (field_ == TimeField::Weekday && high >= 7) sentence += " (" + sundayNote() + ")";
      add(WarningCode::OutOfRange,
          sentence + "; keep it within " + std::to_string(lower_) + "-" + std::to_string(upper_));
    }
  }

  void series(const Item& item) {
    if (item.beforeSeries != "*") ignored(item.text, item.beforeSeries, "before \"/\"");
    if (item.afterSecondSlash) ignored(item.text, *item.afterSecondSlash, "after the second \"/\"");
    number(*item.step, item.text, "the step of");
    step(item.text, item.step->value, lower_);
  }

  void single(const Item& item) {
    if (!number(item.low, item.text, "the item")) return;
    const std::int64_t value = item.low.value;
    if (value >= lower_ && value <= upper_) return;
    if (field_ == TimeField::Weekday && value == 7) {
      const int sunday = LocaleWeekday(0, setting_.firstWeekday);
      add(WarningCode::OutOfRange, "weekday 7 never matches: " + sundayNote() + "; write " +
                                       std::to_string(sunday) + " for Sunday");
      return;
    }
    add(WarningCode::OutOfRange,
        std::to_string(value) + " in the " + name_ + " field " + Quoted(text_) + " is outside " +
            std::to_string(lower_) + "-" + std::to_string(upper_) + " and never matches; write a " +
            name_ + " from " + std::to_string(lower_) + " to " + std::to_string(upper_));
  }

  void item(const Item& item) {
    if (item.text.empty()) {
      if (text_.empty()) return;  // the whole field is empty: said once for the time specification
      add(WarningCode::EmptyField,
          "the " + name_ + " field " + Quoted(text_) +
              " has an empty item (two commas in a row, or one at an end), which "
              "reads as 0; remove the extra comma");
      return;
    }
    switch (item.kind) {
      case Item::Kind::Range:
        return range(item);
      case Item::Kind::Series:
        return series(item);
      case Item::Kind::Single:
        return single(item);
    }
  }

  const ForeignReading* cron_;  // the whole text as cron reads it, when it does
  TimeField field_;
  std::string name_;
  int lower_;
  int upper_;
  const Field& parsed_;
  std::string_view text_;
  std::string cleaned_;     // text_ without white space
  bool namesSaid_ = false;  // its names were said at once by names()
  const LintSetting& setting_;
  std::vector<Warning>& out_;
};

void Add(std::vector<Warning>& out, const LintSetting& setting, WarningCode code,
         const std::string& sentence, std::optional<std::string> replacement = std::nullopt) {
  out.push_back(Warning{code, setting.subject + ": " + sentence + ".", std::move(replacement)});
}

std::string ClockOrMinute(const LocalMinute& minute, const LocalMinute& reference) {
  if (minute.year == reference.year && minute.month == reference.month &&
      minute.day == reference.day)
    return FormatClock(minute.hour, minute.minute);
  return FormatMinute(minute);
}

}  // namespace

namespace {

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

// "#", or an "L" or "W" of either case ("l" is as much the last day as "L").
bool HasOtherMarks(std::string_view text) {
  return text.find_first_of("#LWlw") != std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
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
      offers.push_back(reading.name + ", write " + Quoted(*five));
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

std::string Nth(std::int64_t n) {
  static constexpr std::string_view kNth[] = {"first", "second", "third", "fourth", "fifth"};
  return n >= 1 && n <= 5 ? std::string(kNth[n - 1]) : std::to_string(n) + "th";
}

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
    const std::string text = Upper(weekday.text);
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
      const std::optional<int> named = dayName(std::string_view(text).substr(1));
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
    const std::string text = Upper(day.text);
    if (text == "LW") {
      nothing(day, "LW", "the last working day of the month");
    } else if (text.back() == 'W') {
      const NumberText n = ReadNumberText(std::string_view(text).substr(0, text.size() - 1));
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

std::array<bool, 5> OtherMarks(const TimeText& parsed, const LintSetting& setting,
                               std::vector<Warning>& out) {
  return OtherMarkAdvice(parsed, setting, out).run();
}

void DayAndWeekday(const TimeText& parsed, const TimeSpec& spec, const LintSetting& setting,
                   std::vector<Warning>& out) {
  const std::uint64_t days = spec.mask(TimeField::Day);
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  if (days == 0 || weekdays == 0) return;
  const std::string_view dayText = parsed.fields[2].text;
  const std::string_view weekdayText = parsed.fields[4].text;
  const bool allDays = days == FullMask(TimeField::Day);
  const bool allWeekdays = weekdays == FullMask(TimeField::Weekday);
  // Cron runs on either field when neither starts with "*", and on both otherwise.
  const bool cronEither = dayText.substr(0, 1) != "*" && weekdayText.substr(0, 1) != "*";
  const std::string given = "the day " + Quoted(dayText) + " and the weekday " +
                            Quoted(weekdayText) + " are both given and neither starts with \"*\"";
  auto with = [&](std::string_view dayField, std::string_view weekdayField) {
    return Quoted(Join({std::string(parsed.fields[0].text), std::string(parsed.fields[1].text),
                        std::string(dayField), std::string(parsed.fields[3].text),
                        std::string(weekdayField)}));
  };
  if (cronEither && allDays != allWeekdays) {
    const std::string here = allDays
                                 ? "on " + WeekdayWords(weekdays, setting.firstWeekday) + " only"
                                 : "only on the " + OrdinalWords(days);
    Add(out, setting, WarningCode::DayAndWeekday,
        given +
            ", so cron would run it on either, that is every day; here both must pass, so it "
            "runs " +
            here + "; for every day write " + with("*", "*") + ", for " +
            (allDays ? WeekdayWords(weekdays, setting.firstWeekday) + " only write " +
                           with("*", weekdayText)
                     : "the " + OrdinalWords(days) + " only write " + with(dayText, "*")));
  } else if (cronEither && WeekOfMonth(days) && (weekdays & (weekdays - 1)) == 0) {
    // The only way to say "the second Monday" here; cron would read it otherwise.
    Add(out, setting, WarningCode::DayAndWeekdayAsCron,
        given + ", so cron would run it on the " + OrdinalWords(days) + " and on every " +
            WeekdayWords(weekdays, setting.firstWeekday) +
            "; here both must pass, so it runs on the " + Nth(*WeekOfMonth(days)) + " " +
            WeekdayWords(weekdays, setting.firstWeekday) + " of the month");
  } else if (cronEither && !allDays && !allWeekdays) {
    Add(out, setting, WarningCode::DayAndWeekday,
        "both the day (" + Quoted(dayText) + ") and the weekday (" + Quoted(weekdayText) +
            ") are restricted, so it runs only on days that are both, not on either as in cron; "
            "no one time specification here runs on either, and two jobs, one with the weekday "
            "\"*\" and one with the day \"*\", would both run on a day that is both");
  } else if (!cronEither && !allDays && !allWeekdays) {
    Add(out, setting, WarningCode::DayAndWeekdayAsCron,
        "the " +
            std::string(dayText.substr(0, 1) == "*" ? "day " + Quoted(dayText)
                                                    : "weekday " + Quoted(weekdayText)) +
            " starts with \"*\", so cron too runs it only on days that match both the day and "
            "the weekday, as here");
  }
}

void WeekdayOrigin(const TimeText& parsed, const TimeSpec& spec, const LintSetting& setting,
                   std::vector<Warning>& out) {
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  const std::string_view text = parsed.fields[4].text;
  const int origin = setting.writtenWeekStart.value_or(0);
  const int first = setting.firstWeekday;
  if (weekdays == 0 || weekdays == FullMask(TimeField::Weekday) || origin == first) return;
  // Names say their day whatever the week; they have advice of their own.
  if (std::any_of(text.begin(), text.end(), IsLetter)) return;
  std::uint64_t meant = 0;  // the days the numbers name where weeks start on origin
  for (int v : MaskValues(weekdays)) meant |= std::uint64_t{1} << ((v + origin) % 7);
  const std::uint64_t here = LocaleDays(meant, first);
  const std::string firstName(DayName(first));
  const std::string locale = setting.localeText.empty() ? "" : " (" + setting.localeText + ")";
  if (!setting.writtenWeekStart) {
    Add(out, setting, WarningCode::WeekdayOrigin,
        "weeks start on " + firstName + " in this locale" + locale + ", so weekday 0 is " +
            firstName + " and " + Quoted(text) + " means " + WeekdayWords(weekdays, first) +
            "; if 0 = Sunday was meant, write \"" + CompactValues(here) +
            "\"; if the numbers were written for this locale, say so with --week-start " +
            Lower(firstName));
    return;
  }
  const std::string originName(DayName(origin));
  Add(out, setting, WarningCode::WeekdayOrigin,
      "the weekday numbers were written for weeks that start on " + originName + " (--week-start " +
          Lower(originName) + "), but weeks start on " + firstName + " in this locale" + locale +
          ", where " + Quoted(text) + " means " + WeekdayWords(weekdays, first) + "; for " +
          WeekdayWords(here, first) + " write \"" + CompactValues(here) + "\"");
}

}  // namespace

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

namespace {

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

// The characters that look like plain ones, named, with the text as it should be written.
void LookalikeWarning(std::string_view original, const std::string& corrected,
                      const std::vector<const Lookalike*>& found, const LintSetting& setting,
                      std::vector<Warning>& out) {
  std::vector<std::string> kinds;
  for (const Lookalike* l : found) {
    kinds.push_back(std::string(l->name) +
                    (l->meant.empty()  ? std::string(", which shows nothing")
                     : l->meant == " " ? std::string(" where a space is meant")
                                       : " where \"" + std::string(l->meant) + "\" is meant"));
  }
  const TimeText before = ReadTimeText(original);
  const std::string now = before.complete()
                              ? RunsWords(TimeSpec::compile(before), setting.firstWeekday)
                              : "it has " + Plural(before.pieces, "field") + " and never runs";
  // The plain text, without the spaces a pasted one brought at either end.
  const std::size_t first = corrected.find_first_not_of(' ');
  const std::string plain =
      first == std::string::npos
          ? std::string()
          : corrected.substr(first, corrected.find_last_not_of(' ') - first + 1);
  std::string sentence = Quoted(original) + " holds " + JoinAnd(kinds) +
                         "; the scheduler reads only the plain characters, so " + now;
  std::optional<std::string> replacement;
  if (!setting.prove || ReadsClean(plain, setting)) {
    replacement = plain;
    sentence += "; write " + Quoted(plain);
  } else {
    sentence += "; in plain characters it is " + Quoted(plain) + ", said below";
  }
  Add(out, setting, WarningCode::LookalikeCharacter, sentence,
      setting.prove ? replacement : std::nullopt);
}

// Fewer than five fields: that, and a whitespace that is not a space among them.
void TooFewFields(std::string_view text, const TimeText& parsed, const LintSetting& setting,
                  std::vector<Warning>& out) {
  Add(out, setting, WarningCode::TooFewFields,
      Quoted(text) + " has " + Plural(parsed.pieces, "field") +
          ", not 5, so it never runs; write minute, hour, day, month and weekday separated by "
          "single spaces");
  for (std::size_t i = 0; i < parsed.pieces; ++i) {
    const Field& field = parsed.fields[i];
    if (field.whitespaceAt) {
      Add(out, setting, WarningCode::WhitespaceInField,
          Quoted(text) + " holds a " + WhitespaceName(field.text[*field.whitespaceAt]) +
              ", which does not separate fields; separate them with single spaces");
      break;
    }
  }
}

// An empty field, and what follows the fifth: more fields, or a trailing space.
void EmptyAndExtra(std::string_view text, const TimeText& parsed, const LintSetting& setting,
                   std::vector<Warning>& out) {
  const auto empty = std::find_if(parsed.fields.begin(), parsed.fields.end(),
                                  [](const Field& f) { return f.text.empty(); });
  const bool emptyField = empty != parsed.fields.end();
  if (emptyField) {
    std::string sentence = "the " + std::string(Info(empty->field).name) + " field of " +
                           Quoted(text) +
                           " is empty (two spaces in a row, or a space at the start or end), so "
                           "it reads as 0";
    if (parsed.rest) sentence += " and the fields after it move one place along";
    Add(out, setting, WarningCode::EmptyField,
        sentence + "; separate the five fields with single spaces");
  }
  if (!parsed.rest) return;
  const std::string_view extra = *parsed.rest;
  const bool extraText = extra.find_first_not_of(' ') != std::string_view::npos;
  if (extraText && !emptyField) {
    Add(out, setting, WarningCode::ExtraFields,
        Quoted(text) + " has " + Plural(parsed.pieces, "field") +
            "; only the first five are read and " + Quoted(extra) + " is ignored; remove it");
  } else if (!extraText) {
    Add(out, setting, WarningCode::TrailingSpace,
        Quoted(text) +
            " ends with a space; what follows the fifth field is ignored, so it "
            "changes nothing here");
  }
}

}  // namespace

std::vector<Warning> LintTimeText(std::string_view original, const LintSetting& setting) {
  std::vector<Warning> out;
  std::vector<const Lookalike*> found;
  const std::string corrected = WithoutLookalikes(original, found);
  if (!found.empty()) LookalikeWarning(original, corrected, found, setting, out);
  // The rest is said of the text as it should be written.
  const std::string_view text = corrected;
  if (Shorthands(text, setting, out)) return out;
  const TimeText parsed = ReadTimeText(text);
  if (SecondsFirst(parsed, setting, out)) return out;
  if (!parsed.complete()) {
    TooFewFields(text, parsed, setting, out);
    return out;
  }
  EmptyAndExtra(text, parsed, setting, out);
  // The five fields as cron reads them (names, weekday 7, "N/S", "?"), when it does.
  const std::vector<ForeignReading> readings =
      parsed.rest ? std::vector<ForeignReading>{} : ForeignReadings(text);
  const ForeignReading* cron =
      readings.empty() || readings.front().noEquivalent ? nullptr : &readings.front();
  const std::array<bool, 5> said = OtherMarks(parsed, setting, out);
  for (const Field& field : parsed.fields) {
    if (!said[static_cast<std::size_t>(field.field)]) FieldLint(field, setting, cron, out).run();
  }
  if (said[2] || said[4]) return out;
  const TimeSpec spec = TimeSpec::compile(parsed);
  // A "?" is said above as what it is; the day and weekday as read then say nothing true.
  const bool question = parsed.fields[2].text.find('?') != std::string_view::npos ||
                        parsed.fields[4].text.find('?') != std::string_view::npos;
  if (!question) DayAndWeekday(parsed, spec, setting, out);
  WeekdayOrigin(parsed, spec, setting, out);
  if (cron != nullptr) OfferCronEquivalent(text, *cron, setting, out);
  return out;
}

namespace {

// Why a complete specification that never runs never does, and its fix.
std::pair<std::string, std::string> NeverReason(const TimeSpec& spec, int firstWeekday) {
  for (int i = 0; i < 5; ++i) {
    if (spec.mask(static_cast<TimeField>(i)) == 0)
      return {"the " + std::string(kFields[i].name) + " field allows no value",
              "correct the " + std::string(kFields[i].name) + " field"};
  }
  const std::uint64_t months = spec.mask(TimeField::Month);
  const std::uint64_t days = spec.mask(TimeField::Day);
  bool dateExists = false;
  for (int month : MaskValues(months)) {
    for (int day : MaskValues(days))
      dateExists = dateExists || day <= DaysInMonth(2000, month);  // 2000: a leap year
  }
  const std::string monthWords = MonthWords(months);
  const bool one = (months & (months - 1)) == 0;
  if (!dateExists) {
    return {monthWords + (one ? " has" : " have") + " no " + OrdinalWords(days),
            "choose a day that " + monthWords + (one ? " has" : " have")};
  }
  return {"its day (" + OrdinalWords(days) + ") does not fall on its weekday (" +
              WeekdayWords(spec.mask(TimeField::Weekday), firstWeekday) + ") in the next " +
              std::to_string(kLookAheadYears) + " years",
          "give a day and a weekday that meet, or make one of them \"*\""};
}

// One change of the clock that meets the job: the span it covers, and the clause after its
// date ("the clock goes forward from 02:00 to 03:00, so 02:30 does not occur").
struct MissClause {
  std::string span;
  std::string rest;
};

MissClause ClauseOf(const ClockChangeMiss& miss) {
  const bool skipped = miss.kind == ClockChangeMiss::Kind::Skipped;
  const LocalMinute lastMinute = WallMinute(WallSeconds(miss.gapEnd) - 60);
  const std::string start = FormatClock(miss.gapStart.hour, miss.gapStart.minute);
  // "02:30", "02:00 and 02:30", "02:00, 02:15, 02:30 and 02:45", "02:00 and 59 more".
  std::vector<std::string> minutes;
  for (const LocalMinute& m : miss.hit) minutes.push_back(FormatClock(m.hour, m.minute));
  const std::string which =
      miss.allowed > static_cast<int>(miss.hit.size())
          ? minutes.front() + " and " + std::to_string(miss.allowed - 1) + " more of its minutes"
          : JoinAnd(minutes);
  const std::string end = ClockOrMinute(miss.gapEnd, miss.gapStart);
  std::string rest = skipped ? " the clock goes forward from " + start + " to " + end
                             : " the clock goes back from " + end + " to " + start;
  rest += ", so " + which;
  if (miss.kind == ClockChangeMiss::Kind::Repeated) {
    rest += std::string(miss.allowed > 1 ? " occur" : " occurs") + " twice (at " +
            FormatOffset(miss.before) + " and " + FormatOffset(miss.after) + ")";
  } else {
    rest += miss.allowed > 1 ? " do not occur" : " does not occur";
  }
  return MissClause{start + "-" + ClockOrMinute(lastMinute, miss.gapStart), rest};
}

// One warning for a kind of change, listing its dates; changes that meet the job alike are
// said once.
void ClockChangeWarning(ClockChangeMiss::Kind kind, const std::vector<ClockChangeMiss>& misses,
                        const LintSetting& setting, std::vector<Warning>& out) {
  std::vector<std::pair<std::vector<std::string>, std::string>> clauses;  // dates, the rest
  std::vector<std::string> spans;
  for (const ClockChangeMiss& miss : misses) {
    if (miss.kind != kind) continue;
    const MissClause clause = ClauseOf(miss);
    if (std::find(spans.begin(), spans.end(), clause.span) == spans.end())
      spans.push_back(clause.span);
    const std::string date = FormatDate(miss.hit.front());
    const auto same = std::find_if(clauses.begin(), clauses.end(),
                                   [&](const auto& c) { return c.second == clause.rest; });
    if (same != clauses.end()) {
      same->first.push_back(date);
    } else {
      clauses.push_back({{date}, clause.rest});
    }
  }
  if (clauses.empty()) return;
  std::vector<std::string> said;
  for (const auto& [dates, rest] : clauses) said.push_back("on " + JoinAnd(dates) + rest);
  const std::string all = JoinAnd(said);
  if (kind == ClockChangeMiss::Kind::Skipped) {
    Add(out, setting, WarningCode::DstSkipped,
        all + " and the job does not run then; move it out of " + JoinAnd(spans) +
            " if it must run " +
            (clauses.size() > 1 || clauses[0].first.size() > 1 ? "on those days" : "that day"));
  } else {
    Add(out, setting, WarningCode::DstRepeated,
        all + " and the job runs twice; move it out of " + JoinAnd(spans) + " if it must run once");
  }
}

}  // namespace

std::vector<Warning> TimeWarnings(std::string_view text, const TimeRuns& runs,
                                  const LintSetting& setting) {
  std::vector<Warning> out = LintTimeText(text, setting);
  // Where the text's own advice already gives a whole time specification, that is the fix.
  const bool replaced = std::any_of(out.begin(), out.end(),
                                    [](const Warning& w) { return w.replacement.has_value(); });
  if (runs.next.empty() && ReadTimeText(text).complete() && !replaced) {
    const auto [reason, fix] = NeverReason(TimeSpec::compile(text), setting.firstWeekday);
    Add(out, setting, WarningCode::NeverRuns,
        reason + ", so it never runs (none in the next " + std::to_string(kLookAheadYears) +
            " years); " + fix);
  }
  std::vector<ClockChangeMiss::Kind> kinds;  // in the order they first come
  for (const ClockChangeMiss& miss : runs.misses) {
    if (std::find(kinds.begin(), kinds.end(), miss.kind) == kinds.end()) kinds.push_back(miss.kind);
  }
  for (const ClockChangeMiss::Kind kind : kinds)
    ClockChangeWarning(kind, runs.misses, setting, out);
  return out;
}

}  // namespace velmora::inspect
