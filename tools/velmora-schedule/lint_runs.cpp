// SPDX-License-Identifier: MIT
// What the runs show: a time specification that never runs, and the clock changes that skip or
// repeat the minutes it allows.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "tools/velmora-schedule/lint_parts.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

using lint::Add;
using lint::JoinAnd;

std::string ClockOrMinute(const LocalMinute& minute, const LocalMinute& reference) {
  if (minute.year == reference.year && minute.month == reference.month &&
      minute.day == reference.day)
    return FormatClock(minute.hour, minute.minute);
  return FormatMinute(minute);
}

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
