#include "tools/velmora-schedule/lint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "app/journal.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += EscapeForLog(text);
  quoted += '"';
  return quoted;
}

std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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

std::string Count(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The warnings of one field.
class FieldLint {
 public:
  FieldLint(const Field& field, const LintSetting& setting, std::vector<Warning>& out)
      : field_(field.field),
        name_(Info(field.field).name),
        lower_(Info(field.field).lower),
        upper_(Info(field.field).upper),
        parsed_(field),
        text_(field.text),
        setting_(setting),
        out_(out) {}

  void run() {
    if (parsed_.whitespaceAt) {
      add("whitespace-in-field",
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
    for (const Item& each : Items(cleaned_)) item(each);
  }

 private:
  std::string Allows(std::uint64_t mask) const {
    if (mask == 0) return "no " + name_ + " at all";
    if (mask == FullMask(field_)) return "every " + name_;
    return "only " + name_ + " " + CompactValues(mask);
  }

  void add(std::string code, const std::string& sentence) {
    Warning warning{std::move(code), setting_.subject + ": " + sentence + "."};
    if (std::find(out_.begin(), out_.end(), warning) == out_.end()) out_.push_back(warning);
  }

  // One number of an item; role names it ("the step of"...). True when it reads as written.
  bool number(const NumberText& read, std::string_view item, const std::string& role) {
    const std::string_view piece = read.text;
    switch (read.verdict) {
      case NumberText::Verdict::Number:
        return true;
      case NumberText::Verdict::Empty:
        add("empty-field", "in the " + name_ + " field " + Quoted(text_) + ", " + role + " " +
                               Quoted(item) + " is empty and reads as 0; write the number");
        return false;
      case NumberText::Verdict::NotANumber: {
        if (piece == "*") {
          add("name-reads-zero", "a \"*\" inside the " + name_ + " field " + Quoted(text_) +
                                     " reads as 0, not as every " + name_ +
                                     "; write \"*\" alone to allow every " + name_);
          return false;
        }
        std::string meaning;
        std::string fix = "write a number";
        if (field_ == TimeField::Weekday) {
          meaning = " (" + std::string(WeekdayName(0, setting_.firstWeekday)) + " here)";
          if (const std::optional<int> day = NameValue(piece, field_)) {
            const int index = (*day - setting_.firstWeekday + 7) % 7;
            fix = "write " + std::to_string(index) + " for " + std::string(DayName(*day));
          }
        } else if (field_ == TimeField::Month) {
          meaning = ", which is no month";
          if (const std::optional<int> month = NameValue(piece, field_))
            fix = "write " + std::to_string(*month) + " for " + std::string(MonthName(*month));
        }
        add("name-reads-zero", Quoted(piece) + " in the " + name_ + " field " + Quoted(text_) +
                                   " is not a number and reads as 0" + meaning + "; " + fix);
        return false;
      }
      case NumberText::Verdict::Trailing: {
        const std::string value = std::to_string(read.value);
        std::string fix = "remove it";
        if (read.rest.substr(0, 1) == "/" && item == piece) {
          fix = "for every " + std::string(read.rest.substr(1)) + " " + name_ + "s from " + value +
                " write \"" + value + "-" + std::to_string(upper_) + std::string(read.rest) + "\"";
        }
        add("trailing-text", Quoted(piece) + " in the " + name_ + " field " + Quoted(text_) +
                                 " reads as " + value + " and the " + Quoted(read.rest) +
                                 " after it is ignored; " + fix);
        return false;
      }
    }
    return true;
  }

  void ignored(std::string_view item, std::string_view what, const std::string& where) {
    add("trailing-text", "in the " + name_ + " field " + Quoted(text_) + ", " + Quoted(what) + " " +
                             where + " of " + Quoted(item) + " is ignored; remove it");
  }

  void step(std::string_view item, std::int64_t step, std::int64_t start) {
    if (step <= 0) {
      add("step-zero", "the step in " + Quoted(item) + " (" + name_ + " field) is " +
                           std::to_string(step) + ", so it allows no " + name_ +
                           "; use a step of 1 or more");
    } else if (step > upper_ - lower_) {
      add("out-of-range", "the step " + std::to_string(step) + " in " + Quoted(item) + " (" +
                              name_ + " field) is wider than the " + name_ + "s " +
                              std::to_string(lower_) + "-" + std::to_string(upper_) + ", so only " +
                              std::to_string(start) + " is allowed; write " +
                              std::to_string(start) + " if that is meant, or a smaller step");
    }
  }

  std::string sundayNote() const {
    const int sunday = (7 - setting_.firstWeekday) % 7;
    return "weekdays run 0-6 from " + std::string(WeekdayName(0, setting_.firstWeekday)) +
           " in this locale, so Sunday is " + std::to_string(sunday);
  }

  void range(const Item& item) {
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
      add("out-of-range", "the range " + Quoted(item.text) + " in the " + name_ +
                              " field runs backwards and allows nothing; " + fix);
    } else if (low < lower_ || high > upper_) {
      std::string sentence = "the range " + Quoted(item.text) + " in the " + name_ +
                             " field reaches outside " + std::to_string(lower_) + "-" +
                             std::to_string(upper_) + ", where nothing matches, so it allows " +
                             Allows(ItemMask(item, field_));
      if (field_ == TimeField::Weekday && high >= 7) sentence += " (" + sundayNote() + ")";
      add("out-of-range",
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
      const int sunday = (7 - setting_.firstWeekday) % 7;
      add("out-of-range", "weekday 7 never matches: " + sundayNote() + "; write " +
                              std::to_string(sunday) + " for Sunday");
      return;
    }
    add("out-of-range", std::to_string(value) + " in the " + name_ + " field " + Quoted(text_) +
                            " is outside " + std::to_string(lower_) + "-" + std::to_string(upper_) +
                            " and never matches; write a " + name_ + " from " +
                            std::to_string(lower_) + " to " + std::to_string(upper_));
  }

  void item(const Item& item) {
    if (item.text.empty()) {
      if (text_.empty()) return;  // the whole field is empty: said once for the time specification
      add("empty-field", "the " + name_ + " field " + Quoted(text_) +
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

  TimeField field_;
  std::string name_;
  int lower_;
  int upper_;
  const Field& parsed_;
  std::string_view text_;
  std::string cleaned_;  // text_ without white space
  const LintSetting& setting_;
  std::vector<Warning>& out_;
};

void Add(std::vector<Warning>& out, const LintSetting& setting, std::string code,
         const std::string& sentence) {
  out.push_back(Warning{std::move(code), setting.subject + ": " + sentence + "."});
}

std::string ClockOrMinute(const LocalMinute& minute, const LocalMinute& reference) {
  if (minute.year == reference.year && minute.month == reference.month &&
      minute.day == reference.day)
    return FormatClock(minute.hour, minute.minute);
  return FormatMinute(minute);
}

}  // namespace

std::vector<Warning> LintTimeText(std::string_view text, const LintSetting& setting) {
  std::vector<Warning> out;
  const TimeText parsed = ReadTimeText(text);
  if (!parsed.complete()) {
    std::string sentence = Quoted(text) + " has " + Count(parsed.pieces, "field") +
                           ", not 5, so it never runs; write minute, hour, day, month and "
                           "weekday separated by single spaces";
    Add(out, setting, "too-few-fields", sentence);
    for (std::size_t i = 0; i < parsed.pieces; ++i) {
      const Field& field = parsed.fields[i];
      if (field.whitespaceAt) {
        Add(out, setting, "whitespace-in-field",
            Quoted(text) + " holds a " + WhitespaceName(field.text[*field.whitespaceAt]) +
                ", which does not separate fields; separate them with single spaces");
        break;
      }
    }
    return out;
  }

  const auto empty = std::find_if(parsed.fields.begin(), parsed.fields.end(),
                                  [](const Field& f) { return f.text.empty(); });
  const bool emptyField = empty != parsed.fields.end();
  if (emptyField) {
    std::string sentence = "the " + std::string(Info(empty->field).name) + " field of " +
                           Quoted(text) +
                           " is empty (two spaces in a row, or a space at the start or end), so "
                           "it reads as 0";
    if (parsed.rest) sentence += " and the fields after it move one place along";
    Add(out, setting, "empty-field", sentence + "; separate the five fields with single spaces");
  }
  if (parsed.rest) {
    const std::string_view extra = *parsed.rest;
    const bool extraText = extra.find_first_not_of(' ') != std::string_view::npos;
    if (extraText && !emptyField) {
      Add(out, setting, "extra-fields",
          Quoted(text) + " has " + Count(parsed.pieces, "field") +
              "; only the first five are read and " + Quoted(extra) + " is ignored; remove it");
    } else if (!extraText) {
      Add(out, setting, "empty-field",
          Quoted(text) +
              " ends with a space; what follows the fifth field is ignored, so it "
              "changes nothing here, but remove it");
    }
  }

  for (const Field& field : parsed.fields) FieldLint(field, setting, out).run();

  const TimeSpec spec = TimeSpec::compile(parsed);
  const std::uint64_t days = spec.mask(TimeField::Day);
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  const bool daysRestricted = days != 0 && days != FullMask(TimeField::Day);
  const bool weekdaysRestricted = weekdays != 0 && weekdays != FullMask(TimeField::Weekday);
  if (daysRestricted && weekdaysRestricted) {
    Add(out, setting, "day-and-weekday",
        "both the day (" + Quoted(parsed.fields[2].text) + ") and the weekday (" +
            Quoted(parsed.fields[4].text) +
            ") are restricted, so it runs only on days that are both, not on either as in cron; "
            "to run on either, make two jobs, one with the weekday \"*\" and one with the day "
            "\"*\"");
  }
  if (weekdaysRestricted && setting.firstWeekday != 0) {
    std::uint64_t sundayFirst = 0;  // the same names, counted from Sunday
    for (int v : MaskValues(weekdays))
      sundayFirst |= std::uint64_t{1} << ((v - setting.firstWeekday + 7) % 7);
    const std::string first(WeekdayName(0, setting.firstWeekday));
    Add(out, setting, "weekday-origin",
        "weeks start on " + first + " in this locale" +
            (setting.localeText.empty() ? "" : " (" + setting.localeText + ")") +
            ", so weekday 0 is " + first + " and " + Quoted(parsed.fields[4].text) + " means " +
            WeekdayWords(weekdays, setting.firstWeekday) + "; if 0 = Sunday was meant, write \"" +
            CompactValues(sundayFirst) + "\"");
  }
  return out;
}

std::vector<Warning> TimeWarnings(std::string_view text, const TimeRuns& runs,
                                  const LintSetting& setting) {
  std::vector<Warning> out = LintTimeText(text, setting);
  const TimeSpec spec = TimeSpec::compile(text);
  if (runs.next.empty() && ReadTimeText(text).complete()) {
    std::string reason;
    std::string fix;
    for (int i = 0; i < 5 && reason.empty(); ++i) {
      if (spec.mask(static_cast<TimeField>(i)) == 0) {
        reason = "the " + std::string(kFields[i].name) + " field allows no value";
        fix = "correct the " + std::string(kFields[i].name) + " field";
      }
    }
    if (reason.empty()) {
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
        reason = monthWords + (one ? " has" : " have") + " no " + OrdinalWords(days);
        fix = "choose a day that " + monthWords + (one ? " has" : " have");
      } else {
        reason = "its day (" + OrdinalWords(days) + ") does not fall on its weekday (" +
                 WeekdayWords(spec.mask(TimeField::Weekday), setting.firstWeekday) +
                 ") in the next " + std::to_string(kLookAheadYears) + " years";
        fix = "give a day and a weekday that meet, or make one of them \"*\"";
      }
    }
    Add(out, setting, "never-runs",
        reason + ", so it never runs (none in the next " + std::to_string(kLookAheadYears) +
            " years); " + fix);
  }
  for (const ClockChangeMiss& miss : runs.misses) {
    const LocalMinute lastMinute = WallMinute(WallSeconds(miss.gapEnd) - 60);
    const std::string span = FormatClock(miss.gapStart.hour, miss.gapStart.minute) + "-" +
                             ClockOrMinute(lastMinute, miss.gapStart);
    // "02:30", "02:00 and 02:30", "02:00, 02:15, 02:30 and 02:45", "02:00 and 59 more".
    std::vector<std::string> minutes;
    for (const LocalMinute& m : miss.hit) minutes.push_back(FormatClock(m.hour, m.minute));
    std::string which;
    if (miss.allowed > static_cast<int>(miss.hit.size())) {
      which = minutes.front() + " and " + std::to_string(miss.allowed - 1) + " more of its minutes";
    } else {
      for (std::size_t i = 0; i < minutes.size(); ++i)
        which += (i == 0 ? "" : i + 1 == minutes.size() ? " and " : ", ") + minutes[i];
    }
    const bool several = miss.allowed > 1;
    if (miss.kind == ClockChangeMiss::Kind::Skipped) {
      Add(out, setting, "dst-skipped",
          "on " + FormatDate(miss.hit.front()) + " the clock goes forward from " +
              FormatClock(miss.gapStart.hour, miss.gapStart.minute) + " to " +
              ClockOrMinute(miss.gapEnd, miss.gapStart) + ", so " + which +
              (several ? " do" : " does") +
              " not occur and the job does not run then; move it out of " + span +
              " if it must run that day");
    } else {
      Add(out, setting, "dst-repeated",
          "on " + FormatDate(miss.hit.front()) + " the clock goes back from " +
              ClockOrMinute(miss.gapEnd, miss.gapStart) + " to " +
              FormatClock(miss.gapStart.hour, miss.gapStart.minute) + ", so " + which +
              (several ? " occur" : " occurs") + " twice (at " + FormatOffset(miss.before) +
              " and " + FormatOffset(miss.after) + ") and the job runs twice; move it out of " +
              span + " if it must run once");
    }
  }
  return out;
}

}  // namespace velmora::inspect
