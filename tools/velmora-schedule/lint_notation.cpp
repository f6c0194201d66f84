// SPDX-License-Identifier: MIT
// The traps of this notation: look-alike characters, empty and extra fields, each field's
// numbers, names and ranges, the day beside the weekday, and weekday numbers in a week that
// starts on another day.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "platform/posix_clock.h"
#include "tools/velmora-schedule/lint_parts.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect::lint {

namespace {

// Characters that look like the notation's own but are not read as them, pasted from pages
// and word processors.
struct Lookalike {
  // Compared byte for byte against the text at each position; its length is how far the scan
  // advances on a match.
  std::string_view bytes;
  // Used in the warning sentence, where LookalikeWarning joins the names of all kinds found.
  std::string_view name;
  // An empty value makes WithoutLookalikes drop the bytes and LookalikeWarning say the character
  // shows nothing.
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
  // Advances by one byte when nothing matches and by the whole sequence when something does, so
  // the inner bytes of a matched sequence are never tried as the start of another.
  for (std::size_t i = 0; i < text.size();) {
    const Lookalike* hit = nullptr;
    // Every entry is tried at every position, with no early exit, so if several entries matched at
    // one place the last one in the table would win.
    for (const Lookalike& l : kLookalikes) {
      // substr clamps at the end of the text, so a sequence cut short there compares unequal and
      // its bytes are copied as they are.
      if (text.substr(i, l.bytes.size()) == l.bytes) hit = &l;
    }
    if (hit == nullptr) {
      // Bytes that start no entry, including other non-ASCII bytes, are copied unchanged.
      out += text[i++];
      continue;
    }
    // Each kind is recorded once, in order of first appearance, however often it occurs; an empty
    // list tells PlainText not to warn.
    if (std::find(found.begin(), found.end(), hit) == found.end()) found.push_back(hit);
    // For an entry with an empty value nothing is appended, so its bytes vanish from the corrected
    // text.
    out += hit->meant;
    i += hit->bytes.size();
  }
  return out;
}

// The warnings of one field.
class FieldLint {
 public:
  // The field's name and bounds are copied from Info once. parsed_, setting_ and out_ are
  // references and text_ refers to the field's text, so all of them must outlive this object;
  // FieldWarnings guarantees that by using it only as a temporary.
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

  // The order matters. The whitespace warning comes first, then cleaned_ is built, then names are
  // said before the items, so that namesSaid_ is already set when number() and range() meet
  // letters.
  void run() {
    // whitespaceAt indexes the first non-space whitespace in text_; the sentence names that
    // character and what the field allows as read with it inside.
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
      // Later item checks see the field as if the whitespace were gone, so it is not reported a
      // second time as an empty or trailing item.
      if (!IsNotationSpace(c)) cleaned_ += c;
    }
    // Only a field that is exactly "*" after cleaning is skipped; a "*" inside a list still goes
    // through item() and is reported by number().
    if (cleaned_ == "*") return;
    // Only the weekday and month fields have names. NamesAsNumbers gives a value only when it can
    // render the field as numbers, and then names() reports all the names in one sentence.
    if (field_ == TimeField::Weekday || field_ == TimeField::Month) {
      if (const std::optional<std::string> numbers =
              NamesAsNumbers(cleaned_, field_, setting_.firstWeekday)) {
        names(*numbers);
      }
    }
    // Each item is checked on its own; add() drops a sentence that is already in the output.
    for (const Item& each : Items(cleaned_)) item(each);
  }

 private:
  std::string Allows(std::uint64_t mask) const {
    // Three cases by mask: an empty mask says nothing is allowed, a full mask says every value is,
    // and anything else is spelled out with CompactValues.
    if (mask == 0) return "no " + name_ + " at all";
    if (mask == FullMask(field_)) return "every " + name_;
    return "only " + name_ + " " + CompactValues(mask);
  }

  void add(WarningCode code, const std::string& sentence) {
    // Builds the warning from its code and text only, so no replacement is set. An item repeated
    // in a list, such as "70,70", produces the same sentence twice and is kept once.
    Warning warning{code, setting_.subject + ": " + sentence + "."};
    if (std::find(out_.begin(), out_.end(), warning) == out_.end()) out_.push_back(warning);
  }

  // Every name of the field, said once, with the field as numbers that mean the same here.
  void names(const std::string& numbers) {
    // Set before any item is looked at, so that number() and range() stay silent on letters this
    // warning already covers.
    namesSaid_ = true;
    std::size_t count = 0;
    // Counts runs of letters, one per name: "mon-fri" counts two and "sat" one, which chooses the
    // singular or plural wording.
    for (std::size_t i = 0; i < cleaned_.size(); ++i)
      count += IsLetter(cleaned_[i]) && (i == 0 || !IsLetter(cleaned_[i - 1])) ? 1 : 0;
    const bool weekday = field_ == TimeField::Weekday;
    // As cron reads the names: a backwards range wraps around ("Sat-Sun" is 6,0).
    const std::uint64_t mask = cron_ == nullptr ? FieldMask(numbers, field_)
                               : weekday        ? LocaleDays(cron_->weekdays, setting_.firstWeekday)
                                                : cron_->months;
    // A mask that covers the whole field is offered as "*" instead of a list of every value.
    const std::string written = mask == FullMask(field_) ? "*" : CompactValues(mask);
    // States what the 0 a name reads as means here: weekday 0 is the locale's first day, and month
    // 0 matches no month.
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
    // A clean number passes. An empty piece, a non-number and a number followed by text each add
    // one warning and return false. Only single() acts on the result; range() and series() check
    // every piece anyway.
    switch (read.verdict) {
      case NumberText::Verdict::Number:
        return true;
      case NumberText::Verdict::Empty:
        add(WarningCode::EmptyField, "in the " + name_ + " field " + Quoted(text_) + ", " + role +
                                         " " + Quoted(item) +
                                         " is empty and reads as 0; write the number");
        return false;
      case NumberText::Verdict::NotANumber: {
        // Letters were already covered by names(), so they are skipped here; other non-numbers in
        // the same field are still reported.
        if (namesSaid_ && std::any_of(piece.begin(), piece.end(), IsLetter)) return false;
        // "?" and "*" get their own sentences, because other schedulers and a lone "*" give them
        // meanings that differ from the 0 read here.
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
        // Starts from generic wording. For a recognised weekday or month name, the fix gives its
        // number: LocaleWeekday turns the Sunday-based day from NameValue into this locale's
        // numbering.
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
      // A number followed by other text. The value read is kept, and rest is the part that is
      // ignored.
      case NumberText::Verdict::Trailing: {
        const std::string value = std::to_string(read.value);
        std::string fix = "remove it";
        // Only when the whole item is this piece and the rest starts with "/" does the text look
        // like a "from N every S" series, so the advice writes it as a range up to the field's
        // upper bound. In a field ending at 59, "5/15" gets "5-59/15".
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

  // Reports text the notation drops inside an item, such as what follows a second "-" in "1-5-9";
  // where says where it sat.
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

  // Shared by the range and single checks for weekday values of 7 or more; it gives the number
  // Sunday has in this locale, so the advice can point at it.
  std::string sundayNote() const {
    const int sunday = LocaleWeekday(0, setting_.firstWeekday);
    return "weekdays run 0-6 from " + std::string(WeekdayName(0, setting_.firstWeekday)) +
           " in this locale, so Sunday is " + std::to_string(sunday);
  }

  void range(const Item& item) {
    // Names were said at once, as what they mean (a backwards name range wraps around).
    if (namesSaid_ && std::any_of(item.text.begin(), item.text.end(), IsLetter)) return;
    // Extra pieces after a second "-" or "/" are reported first, then each number of the range.
    if (item.afterSecondDash) ignored(item.text, *item.afterSecondDash, "after the second \"-\"");
    if (item.afterSecondSlash) ignored(item.text, *item.afterSecondSlash, "after the second \"/\"");
    // Both ends are checked even when the start has already failed, so each bad piece is named;
    // the values as read are still used below.
    number(item.low, item.text, "the start of the range");
    number(item.high, item.text, "the end of the range");
    const std::int64_t low = item.low.value;
    const std::int64_t high = item.high.value;
    if (item.step) {
      number(*item.step, item.text, "the step of");
      // The step is measured from the range's start, which is the only value a too-wide step can
      // reach.
      step(item.text, item.step->value, low);
    }
    // A backwards range allows nothing. When its start is not above the upper bound and its end is
    // not below the lower bound, the advice splits it into two ranges that wrap around: in a 0-23
    // field, "22-2" gets "22-23,0-2".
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
    // Text before "/" other than "*" is ignored, so step() is told the series starts at the
    // field's lower bound.
    if (item.beforeSeries != "*") ignored(item.text, item.beforeSeries, "before \"/\"");
    if (item.afterSecondSlash) ignored(item.text, *item.afterSecondSlash, "after the second \"/\"");
    number(*item.step, item.text, "the step of");
    step(item.text, item.step->value, lower_);
  }

  void single(const Item& item) {
    // Stops at the first failure, because a value that did not read as written has no bound worth
    // checking; a value within bounds ends here with no warning.
    if (!number(item.low, item.text, "the item")) return;
    const std::int64_t value = item.low.value;
    if (value >= lower_ && value <= upper_) return;
    // Weekday 7 gets its own sentence, which points at the number Sunday has in this locale.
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
      // A wholly empty field arrives as one empty item and is reported by EmptyAndExtra, so only
      // empty items in a non-empty field, such as ",5" or "1,,2", are reported here.
      if (text_.empty()) return;  // the whole field is empty: said once for the time specification
      add(WarningCode::EmptyField,
          "the " + name_ + " field " + Quoted(text_) +
              " has an empty item (two commas in a row, or one at an end), which "
              "reads as 0; remove the extra comma");
      return;
    }
    // Each kind of item has its own checks: a range with an optional step, a series with text
    // before "/", and a single value.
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
  // Inclusive bounds of the field from Info; they are used for range checks, step width and the
  // advice texts.
  int lower_;
  int upper_;
  const Field& parsed_;
  std::string_view text_;
  std::string cleaned_;     // text_ without white space
  bool namesSaid_ = false;  // its names were said at once by names()
  const LintSetting& setting_;
  std::vector<Warning>& out_;
};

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
  // The original text is read with the lookalikes in place, so the sentence says what happens now:
  // its runs when five fields are found, or otherwise its field count and that it never runs.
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
  // The plain text is attached as the replacement only when it reads with no warning; otherwise
  // the sentence points to the warnings the plain text gets. With prove off the plain text is
  // still quoted, but no replacement is attached.
  if (!setting.prove || ReadsClean(plain, setting)) {
    replacement = plain;
    sentence += "; write " + Quoted(plain);
  } else {
    sentence += "; in plain characters it is " + Quoted(plain) + ", said below";
  }
  Add(out, setting, WarningCode::LookalikeCharacter, sentence,
      setting.prove ? replacement : std::nullopt);
}

}  // namespace

// Returns the corrected text, untrimmed, and equal to the original when nothing was found; at most
// one lookalike-character warning is added.
std::string PlainText(std::string_view original, const LintSetting& setting,
                      std::vector<Warning>& out) {
  std::vector<const Lookalike*> found;
  std::string corrected = WithoutLookalikes(original, found);
  if (!found.empty()) LookalikeWarning(original, corrected, found, setting, out);
  return corrected;
}

void FieldWarnings(const Field& field, const LintSetting& setting, const ForeignReading* cron,
                   std::vector<Warning>& out) {
  // A temporary per call, so the references FieldLint holds never outlive their objects.
  FieldLint(field, setting, cron, out).run();
}

// Fewer than five fields: that, and a whitespace that is not a space among them.
void TooFewFields(std::string_view text, const TimeText& parsed, const LintSetting& setting,
                  std::vector<Warning>& out) {
  // The count comes first, then at most one whitespace warning: the loop stops at the first of the
  // pieces that holds a non-space whitespace.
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
  // Only the first empty field is named. When text follows the fifth field, the empty one has
  // pushed the later fields one place along, and the sentence says so.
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
  // extraText means the rest holds something other than spaces. After an empty field the shift
  // already explains that text, so it is not reported again; a rest of spaces only is a note.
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

void DayAndWeekday(const TimeText& parsed, const TimeSpec& spec, const LintSetting& setting,
                   std::vector<Warning>& out) {
  const std::uint64_t days = spec.mask(TimeField::Day);
  const std::uint64_t weekdays = spec.mask(TimeField::Weekday);
  // If either field allows nothing, there is no day to compare, so nothing is said here.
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
  // One field is full and the other restricted, and neither text starts with "*" (for example a
  // day field spelling out every day beside "1-5"). Cron would run every day through the full
  // field, while here only the restricted one limits the runs.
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
    // Both fields are restricted and neither starts with "*": cron takes either, this notation
    // takes both, and no single time specification can give cron's days, so no fix is offered.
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
  // Nothing to say when no weekday or every weekday is allowed, since renumbering changes nothing,
  // or when the numbers were written for the locale's own first day.
  if (weekdays == 0 || weekdays == FullMask(TimeField::Weekday) || origin == first) return;
  // Names say their day whatever the week; they have advice of their own.
  if (std::any_of(text.begin(), text.end(), IsLetter)) return;
  std::uint64_t meant = 0;  // the days the numbers name where weeks start on origin
  // Turns each written number into a Sunday-based day: with origin 1 (Monday), a written 0 becomes
  // bit 1 (Monday) and a written 6 becomes bit 0 (Sunday).
  for (int v : MaskValues(weekdays)) meant |= std::uint64_t{1} << ((v + origin) % 7);
  // Renumbers those days for the locale, giving the numbers to write so that the intended days are
  // allowed here.
  const std::uint64_t here = LocaleDays(meant, first);
  const std::string firstName(DayName(first));
  const std::string locale = setting.localeText.empty() ? "" : " (" + setting.localeText + ")";
  // Without --week-start, the numbers may have been meant as Sunday-based, so the sentence offers
  // both readings: the renumbered list, or confirming the locale's week with the option.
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
  // With --week-start given, the intent is known, so only the renumbered list is offered.
  Add(out, setting, WarningCode::WeekdayOrigin,
      "the weekday numbers were written for weeks that start on " + originName + " (--week-start " +
          Lower(originName) + "), but weeks start on " + firstName + " in this locale" + locale +
          ", where " + Quoted(text) + " means " + WeekdayWords(weekdays, first) + "; for " +
          WeekdayWords(here, first) + " write \"" + CompactValues(here) + "\"");
}

}  // namespace velmora::inspect::lint
