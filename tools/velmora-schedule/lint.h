// Warnings about time specifications: the traps of the notation that make a job run at other
// times than it seems to say, or never. Each has a stable code and one sentence that names
// the job (or "this time specification") and the fix. None fires on an ordinary
// time specification such as "30 2 * * *" or "*/15 8-18 * * 1-5" in a week that starts on Sunday.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schedule/time_spec.h"
#include "tools/velmora-schedule/next_runs.h"

namespace velmora::inspect {

struct Warning {
  std::string code;
  std::string text;
  bool operator==(const Warning&) const = default;
};

struct LintSetting {
  std::string subject;     // "job \"backup\"", or "this time specification"
  int firstWeekday = 0;    // the locale's first day of the week, 0 = Sunday
  std::string localeText;  // where that comes from, e.g. "LANG=de_DE.UTF-8"
};

// What the text of a time specification says by itself: empty-field, whitespace-in-field,
// too-few-fields, extra-fields, name-reads-zero, trailing-text, step-zero, out-of-range,
// day-and-weekday, weekday-origin.
std::vector<Warning> LintTimeText(std::string_view text, const LintSetting& setting);

// Every warning of a time specification: its text's (above), then what its runs show:
// never-runs (no run within the look-ahead, unless too-few-fields said so already), and
// dst-skipped and dst-repeated for each clock change that skips or repeats minutes it allows.
std::vector<Warning> TimeWarnings(std::string_view text, const TimeRuns& runs,
                                  const LintSetting& setting);

}  // namespace velmora::inspect
