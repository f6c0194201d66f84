// SPDX-License-Identifier: MIT
// When the scheduler will find a time specification due: the instants of the local minutes
// whose fields the time specification allows, with the weekday counted from the first day of the
// locale's week, exactly as a pass tests them (platform::LocalTimeAt, TimeSpec::isDue).
//
// Not by stepping through minutes: months and days are stepped with the compiled masks, and
// only the days that pass (day AND month AND weekday) are mapped to instants, hour by hour
// and minute by minute, through the zone (local_zone.h). A minute that a clock change skips is
// never a run; one that occurs twice is two runs, each with its own offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/civil.h"
#include "schedule/local_zone.h"
#include "schedule/time_spec.h"

namespace velmora {

// How far ahead runs are looked for: the calendar of dates and weekdays repeats every 28 years
// within a century, so a time specification with no run in that span has none for a long time.
inline constexpr int kLookAheadYears = 28;
inline constexpr std::int64_t kLookAheadDays = 28 * 365 + 7 + 1;

// A run with all that is said of it found with it, so what shows it asks the zone nothing.
struct Run {
  std::int64_t epoch = 0;  // the instant the minute begins
  long utcOffset = 0;      // in effect then
  LocalMinute local;
  std::string zoneName;  // the zone's abbreviation then ("CET", "LMT"); empty when it has none
  bool operator==(const Run&) const = default;
};

// The runs of one time specification from the instant `from` on (inclusive), in the order of
// time, up to the end of local day `lastDay` (days since 1970-01-01).
class RunFinder {
 public:
  RunFinder(const TimeSpec& spec, int firstWeekday, LocalZone& zone, std::int64_t from,
            std::int64_t lastDay);
  std::optional<Run> next();

 private:
  // The next day on or after day_ that day, month and weekday allow; false past lastDay_.
  bool nextCandidateDay();
  // Fills pending_ with the runs of a group of days around a clock change, in order.
  void collectChangeDays(std::int64_t day);
  void collectDay(std::int64_t day);

  std::uint64_t masks_[5];
  int firstWeekday_;
  LocalZone& zone_;
  std::int64_t from_;
  std::int64_t lastDay_;
  std::int64_t day_;  // the next day to look at

  // A steady day being walked: its wall midnight, offset, and the next hour and minute.
  bool walking_ = false;
  std::int64_t walkMidnight_ = 0;
  long walkOffset_ = 0;
  int walkHour_ = 0;
  int walkMinute_ = 0;

  std::vector<Run> pending_;
  std::size_t pendingAt_ = 0;
};

// The first count runs from `from` within the look-ahead (fewer when there are no more).
std::vector<Run> NextRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone,
                          std::int64_t from, std::size_t count);

// The last local day of the look-ahead from the instant `from`.
std::int64_t LookAheadLastDay(LocalZone& zone, std::int64_t from);

// A stretch of wall-clock minutes that the scheduler meets other than once on one local day
// because of a clock change, and that the time specification allows.
struct ClockChangeMiss {
  enum class Kind { Skipped, Repeated } kind = Kind::Skipped;
  std::vector<LocalMinute> hit;  // the allowed minutes it hits (the first few)
  int allowed = 0;               // how many allowed minutes it hits
  LocalMinute gapStart;          // the stretch the change skips or repeats: [gapStart, gapEnd)
  LocalMinute gapEnd;
  long before = 0;  // the offsets before and after the change
  long after = 0;
};

// The zone's changes from the instant `from` until `days` days later.
std::vector<ZoneChange> ChangesWithin(LocalZone& zone, std::int64_t from, std::int64_t days);

// The stretches of allowed minutes that these changes skip or repeat.
std::vector<ClockChangeMiss> ClockChangeMisses(const TimeSpec& spec, int firstWeekday,
                                               const std::vector<ZoneChange>& changes);

// How far ahead clock changes are looked for, for the dst warnings.
inline constexpr std::int64_t kClockChangeDays = 366;

// What the warnings and the listings need of one time specification: its first runs, and the
// minutes it allows that the given clock changes skip or repeat (only for a time specification
// that names its hours: an every-hour job meets a change as it meets any hour).
struct TimeRuns {
  std::vector<Run> next;
  std::vector<ClockChangeMiss> misses;
};
TimeRuns FindTimeRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone, std::int64_t from,
                      std::size_t count, const std::vector<ZoneChange>& changes);

// The local day of the first day, month and weekday allowed on or after `day`, up to lastDay.
std::optional<std::int64_t> FirstAllowedDay(const TimeSpec& spec, int firstWeekday,
                                            std::int64_t day, std::int64_t lastDay);

// The runs of one time specification looking back: those whose minute starts at or before the
// instant `until`, back to the minute that holds `since`, latest first, at most count. The
// mirror of RunFinder (days stepped back with the masks, a steady day walked minute by minute
// from its end), so a job that is rarely or never due costs a step a month, not one a minute.
std::vector<Run> PreviousRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone,
                              std::int64_t since, std::int64_t until, std::size_t count);

}  // namespace velmora
