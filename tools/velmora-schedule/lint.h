// SPDX-License-Identifier: MIT
// Warnings and notes about time specifications: the traps of the notation that make a job run
// at other times than it seems to say, or never (lint_notation.cpp), schedules written for
// other schedulers (lint_foreign.cpp), and what the runs show (lint_runs.cpp).
// Each has a stable code and one sentence that names the job (or "this time specification") and
// the fix; where the fix is a whole time specification, it is given apart as well. None fires
// on an ordinary time specification such as "30 2 * * *" or "*/15 8-18 * * 1-5" in a week that
// starts on Sunday. All of them are made from the notation's own reading (schedule/notation.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/next_runs.h"
#include "schedule/time_spec.h"
#include "tools/velmora-schedule/lint_codes.h"

namespace velmora::inspect {

struct Warning {
  using Level = WarningLevel;
  WarningCode code = WarningCode::NeverRuns;
  std::string text;
  // The whole time specification the advice offers instead, when it offers one: proven to
  // read with no warning here and, for another scheduler's notation, to allow the same minutes.
  std::optional<std::string> replacement = std::nullopt;
  // Acknowledged with --ignore: still shown, no longer counted.
  bool ignored = false;
  Level level() const { return RuleOf(code).level; }
  std::string_view name() const { return RuleOf(code).name; }
  bool operator==(const Warning&) const = default;
};

// How many of these are warnings (notes and ignored ones left out).
std::size_t CountWarnings(const std::vector<Warning>& warnings);

struct LintSetting {
  std::string subject;     // "job \"backup\"", or "this time specification"
  int firstWeekday = 0;    // the scheduler's locale's first day of the week, 0 = Sunday
  std::string localeText;  // where that comes from, e.g. "LANG=de_DE.UTF-8"
  // The first day of the week the schedule's weekday numbers were written for (0 = Sunday),
  // when the user said so (--week-start); without it, Sunday, as cron counts.
  std::optional<int> writtenWeekStart = std::nullopt;
  // Whether replacements are looked for and proven (not while a replacement is being proven).
  bool prove = true;
};

// Marks the warnings that a rule acknowledges; job: the key of the job they are about, none
// for the schedule's own warnings and for explain.
void MarkIgnored(std::vector<Warning>& warnings, const std::vector<IgnoreRule>& rules,
                 const std::string* job);

// What the text of a time specification says by itself: the traps of this notation and other
// schedulers' notations (the codes are in lint_codes.h).
std::vector<Warning> LintTimeText(std::string_view text, const LintSetting& setting);

// Every warning of a time specification: its text's (above), then what its runs show:
// never-runs (no run within the look-ahead, unless too-few-fields said so already), and one
// dst-skipped and one dst-repeated listing the dates of the clock changes that skip or repeat
// minutes it allows.
std::vector<Warning> TimeWarnings(std::string_view text, const TimeRuns& runs,
                                  const LintSetting& setting);

}  // namespace velmora::inspect
