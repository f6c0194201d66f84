// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/lint_readings.h"

#include <algorithm>
#include <array>

#include "base/civil.h"
#include "platform/posix_clock.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

std::uint64_t Span(int low, int high) {
  std::uint64_t mask = 0;
  for (int v = low; v <= high; ++v) mask |= std::uint64_t{1} << v;
  return mask;
}

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// How one field of one notation is read.
struct FieldRule {
  int low;
  int high;
  const std::array<std::string_view, 12>* months = nullptr;
  const std::array<std::string_view, 7>* days = nullptr;
  int nameBase = 0;       // the number of the first name (1 for January, for Sunday 0 or 1)
  bool question = false;  // "?" reads as any
};

// A number or a name of the field; nullopt for anything else.
std::optional<int> Value(std::string_view text, const FieldRule& rule) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
  }
  std::string lower;
  for (char c : text) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (rule.months) {
    for (std::size_t i = 0; i < rule.months->size(); ++i)
      if (lower == (*rule.months)[i]) return static_cast<int>(i) + rule.nameBase;
  }
  if (rule.days) {
    for (std::size_t i = 0; i < rule.days->size(); ++i)
      if (lower == (*rule.days)[i]) return static_cast<int>(i) + rule.nameBase;
  }
  return std::nullopt;
}

bool IsName(std::string_view text) {
  return !text.empty() &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// The values a field allows as that notation reads it; nullopt where it rejects the text.
std::optional<std::uint64_t> FieldValues(std::string_view text, const FieldRule& rule) {
  if (text == "*" || (rule.question && text == "?")) return Span(rule.low, rule.high);
  std::uint64_t mask = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string_view item = text.substr(at, comma - at);
    at = comma + 1;
    int step = 1;
    const std::size_t slash = item.find('/');
    bool stepped = false;
    if (slash != std::string_view::npos) {
      const std::optional<int> s = Value(item.substr(slash + 1), FieldRule{1, 9999});
      if (!s || *s < 1 || IsName(item.substr(slash + 1))) return std::nullopt;
      step = *s;
      stepped = true;
      item = item.substr(0, slash);
    }
    int low = rule.low;
    int high = rule.high;
    bool wrap = false;
    if (item != "*") {
      const std::size_t dash = item.find('-', 1);
      const std::optional<int> first = Value(item.substr(0, dash), rule);
      if (!first) return std::nullopt;
      low = *first;
      if (dash != std::string_view::npos) {
        const std::optional<int> last = Value(item.substr(dash + 1), rule);
        if (!last) return std::nullopt;
        high = *last;
        // Names wrap around the week or the year ("Sat-Sun", "Nov-Mar"); numbers do not.
        wrap = high < low && IsName(item.substr(0, dash)) && IsName(item.substr(dash + 1));
        if (high < low && !wrap) return std::nullopt;
      } else if (!stepped) {
        high = low;
      }
    }
    if (low < rule.low || low > rule.high || high < rule.low || high > rule.high)
      return std::nullopt;
    const int span = rule.high - rule.low + 1;
    const int count = (wrap ? high + span - low : high - low) / step;
    for (int i = 0; i <= count; ++i) {
      int v = low + i * step;
      if (v > rule.high) v -= span;
      mask |= std::uint64_t{1} << v;
    }
    if (comma == text.size()) break;
  }
  return mask;
}

// Sunday as 7 as well as 0, and 1 = Sunday to 7 in the notation that writes "?": the days
// as 0 = Sunday.
std::uint64_t SundayFirst(std::uint64_t values, int base) {
  std::uint64_t days = 0;
  for (int v : MaskValues(values)) days |= std::uint64_t{1} << ((v - base) % 7);
  return days;
}

// A mark of other schedulers ("L", "LW", "5L", "L5", "15W", "1#2"): a "#", or an "L" or "W"
// that is not part of a month or day name.
bool HasMark(std::string_view text) {
  if (text.find('#') != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsName(text.substr(i))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsName(text.substr(end))) ++end;
    const std::string_view word = text.substr(i, end - i);
    const bool name = Value(word, FieldRule{0, 0, &kMonths, &kDays}).has_value();
    if (!name && word.find_first_of("LlWw") != std::string_view::npos) return true;
    i = end;
  }
  return false;
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t space = text.find(' ', at);
    pieces.push_back(text.substr(at, space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return pieces;
}

// minute hour day month weekday, as cron or a scheduler with seconds reads them.
std::optional<ForeignReading> ReadFive(std::string name, const std::vector<std::string_view>& f,
                                       bool secondsNotation) {
  const bool question = std::find(f.begin(), f.end(), "?") != f.end();
  ForeignReading r;
  r.name = std::move(name);
  const auto minutes = FieldValues(f[0], {0, 59});
  const auto hours = FieldValues(f[1], {0, 23});
  if (HasMark(f[2]) || HasMark(f[4])) {
    if (!minutes || !hours) return std::nullopt;
    r.noEquivalent = "it names days by marks (L, W, #) that no time specification here can say";
    return r;
  }
  const auto days = FieldValues(f[2], {1, 31, nullptr, nullptr, 0, true});
  const auto months = FieldValues(f[3], {1, 12, &kMonths, nullptr, 1, false});
  // With "?" in the notation that counts seconds, weekdays are 1 = Sunday to 7.
  const int base = secondsNotation && question ? 1 : 0;
  const auto weekdays = FieldValues(f[4], {base, 7, nullptr, &kDays, base, true});
  if (!minutes || !hours || !days || !months || !weekdays) return std::nullopt;
  r.minutes = *minutes;
  r.hours = *hours;
  r.days = *days;
  r.months = *months;
  r.weekdays = SundayFirst(*weekdays, base);
  const bool dayAny = f[2] == "*" || f[2] == "?";
  const bool weekdayAny = f[4] == "*" || f[4] == "?";
  if (!secondsNotation) {
    // Cron: either passes when neither field starts with "*" ("?", any, is a "*" too).
    r.either = f[2].substr(0, 1) != "*" && f[4].substr(0, 1) != "*" && !dayAny && !weekdayAny;
  } else if (!dayAny && !weekdayAny) {
    r.noEquivalent =
        "schedulers that count seconds disagree on whether its day and weekday must both pass";
  }
  return r;
}

}  // namespace

bool ForeignReading::allowsDay(int month, int day, int sundayWeekday) const {
  if (!Has(months, month)) return false;
  const bool d = Has(days, day);
  const bool w = Has(weekdays, sundayWeekday);
  return either ? d || w : d && w;
}

std::vector<ForeignReading> ForeignReadings(std::string_view text) {
  const std::vector<std::string_view> p = Split(text);
  std::vector<ForeignReading> readings;
  if (std::any_of(p.begin(), p.end(), [](std::string_view x) { return x.empty(); }))
    return readings;
  if (p.size() == 5) {
    if (std::optional<ForeignReading> r = ReadFive("as cron reads it", p, false))
      readings.push_back(std::move(*r));
    return readings;
  }
  if (p.size() != 6 && p.size() != 7) return readings;
  const auto withSeconds = [&](std::string name, std::string_view seconds,
                               std::vector<std::string_view> five,
                               std::optional<std::string_view> year) {
    const std::optional<std::uint64_t> s = FieldValues(seconds, {0, 59});
    if (!s) return;
    std::optional<ForeignReading> r = ReadFive(std::move(name), five, true);
    if (!r) return;
    if (year && *year != "*" && *year != "?") {
      const bool years = std::all_of(year->begin(), year->end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ',' || c == '/';
      });
      if (!years) return;
      r->noEquivalent = "it runs only in certain years, which no time specification here can say";
    }
    r->seconds = *s;
    if ((*s & (*s - 1)) != 0 && !r->noEquivalent)
      r->noEquivalent = "it runs more than once a minute, which nothing here can do";
    readings.push_back(std::move(*r));
  };
  if (p.size() == 6) {
    withSeconds("read with seconds first", p[0], {p[1], p[2], p[3], p[4], p[5]}, std::nullopt);
    withSeconds("read with seconds last", p[5], {p[0], p[1], p[2], p[3], p[4]}, std::nullopt);
  } else {
    withSeconds("read with seconds first and a year last", p[0], {p[1], p[2], p[3], p[4], p[5]},
                p[6]);
  }
  return readings;
}

std::optional<std::string> FiveFieldsOf(const ForeignReading& r, int firstWeekday) {
  // One second of each minute: a job here starts in the first seconds of its minute.
  if (r.noEquivalent || (r.seconds & (r.seconds - 1)) != 0 || r.minutes == 0 || r.hours == 0 ||
      r.days == 0 || r.months == 0 || r.weekdays == 0)
    return std::nullopt;
  const auto field = [](std::uint64_t mask, TimeField f) {
    return mask == FullMask(f) ? std::string("*") : CompactValues(mask);
  };
  std::uint64_t weekdays = 0;
  for (int d : MaskValues(r.weekdays))
    weekdays |= std::uint64_t{1} << platform::WeekdayFromWeekStart(d, firstWeekday);
  const bool allDays = r.days == FullMask(TimeField::Day);
  const bool allWeekdays = r.weekdays == FullMask(TimeField::Weekday);
  std::string day = field(r.days, TimeField::Day);
  std::string weekday = field(weekdays, TimeField::Weekday);
  if (r.either && !allDays && !allWeekdays) return std::nullopt;
  // Under cron's rule a field restricted beside a "*"-free other one that allows every value
  // makes every day pass.
  if (r.either && (allDays || allWeekdays)) day = weekday = "*";
  return field(r.minutes, TimeField::Minute) + " " + field(r.hours, TimeField::Hour) + " " + day +
         " " + field(r.months, TimeField::Month) + " " + weekday;
}

namespace {

// The (month, day, weekday from Sunday) of the days of one whole 400-year cycle of the calendar
// (146,097 days, whole weeks), each once. Both tests depend on a day only through these, so
// comparing them on each of these compares them on every day of the cycle.
struct CycleDay {
  int month;
  int day;
  int sunday;
};
const std::vector<CycleDay>& CycleDays() {
  static const std::vector<CycleDay> days = [] {
    constexpr std::int64_t kCycleDays = 146097;
    bool seen[13][32][7] = {};
    std::vector<CycleDay> found;
    std::int64_t year = 2000;
    int month = 1;
    int day = 1;
    int sunday = WeekdayOfDays(DaysFromCivil(year, month, day));
    // Day by day, the date and weekday carried along rather than worked out each time.
    for (std::int64_t n = 0; n < kCycleDays; ++n, sunday = (sunday + 1) % 7) {
      if (n > 0 && ++day > DaysInMonth(year, month)) {
        day = 1;
        if (++month > 12) {
          month = 1;
          ++year;
        }
      }
      if (!seen[month][day][sunday]) {
        seen[month][day][sunday] = true;
        found.push_back(CycleDay{month, day, sunday});
      }
    }
    return found;
  }();
  return days;
}

}  // namespace

bool SameMinutes(const ForeignReading& reading, const TimeSpec& spec, int firstWeekday) {
  if (reading.noEquivalent || spec.mask(TimeField::Minute) != reading.minutes ||
      spec.mask(TimeField::Hour) != reading.hours || reading.minutes == 0 || reading.hours == 0)
    return false;
  bool any = false;
  for (const CycleDay& d : CycleDays()) {
    const bool here =
        Has(spec.mask(TimeField::Day), d.day) && Has(spec.mask(TimeField::Month), d.month) &&
        Has(spec.mask(TimeField::Weekday), platform::WeekdayFromWeekStart(d.sunday, firstWeekday));
    if (here != reading.allowsDay(d.month, d.day, d.sunday)) return false;
    any = any || here;
  }
  return any;
}

}  // namespace velmora::inspect
