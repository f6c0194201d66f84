// SPDX-License-Identifier: MIT
#include "schedule/next_runs.h"

#include <algorithm>
#include <climits>

#include "platform/posix_clock.h"

namespace velmora {

namespace {

// The result is undefined for zero bits, so every caller passes only nonzero masks.
int LowestBit(std::uint64_t bits) {
  return __builtin_ctzll(bits);
}

// The instant is shifted by the offset in effect then and floor-divided by the day length. For
// example, epoch 0 with offset -18000 gives floor(-18000/86400) = -1, which is 31 Dec 1969.
std::int64_t LocalDayOf(LocalZone& zone, std::int64_t epoch) {
  return FloorDiv(epoch + zone.offsetAt(epoch), kSecondsPerDay);
}

// The first day on or after `day`, up to lastDay, that the day, month and weekday masks
// allow. Steps over months, so a day that never comes costs at most one step a month.
std::optional<std::int64_t> AllowedDayFrom(const std::uint64_t masks[5], int firstWeekday,
                                           std::int64_t day, std::int64_t lastDay) {
  const std::uint64_t dayMask = masks[static_cast<int>(TimeField::Day)];
  const std::uint64_t monthMask = masks[static_cast<int>(TimeField::Month)];
  const std::uint64_t weekdayMask = masks[static_cast<int>(TimeField::Weekday)];
  // Any empty mask means no day can ever match, so this answers at once instead of stepping month
  // by month up to lastDay.
  if (dayMask == 0 || monthMask == 0 || weekdayMask == 0) return std::nullopt;
  std::int64_t year = 0;
  int month = 0;
  int dayOfMonth = 0;
  CivilFromDays(day, year, month, dayOfMonth);
  for (;;) {
    const std::int64_t monthStart = DaysFromCivil(year, month, 1);
    // In the first month this tests the starting day itself; in later months dayOfMonth is 1. Once
    // past lastDay, no later day can qualify.
    if (monthStart + dayOfMonth - 1 > lastDay) return std::nullopt;
    if (Has(monthMask, month)) {
      // Bit d of the day mask stands for day d. For example, starting at day 30 of a 31-day month
      // keeps only bits 30 and 31.
      const int length = DaysInMonth(year, month);
      // Bits dayOfMonth..length.
      std::uint64_t bits = dayMask & ((std::uint64_t{1} << (length + 1)) - 1) &
                           ~((std::uint64_t{1} << dayOfMonth) - 1);
      // This is the weekday of day 1, counted from firstWeekday; day d then has weekday (first + d
      // - 1) % 7. For example, first 3 and day 6 give weekday 1.
      const int firstWeekdayOfMonth =
          platform::WeekdayFromWeekStart(WeekdayOfDays(monthStart), firstWeekday);
      while (bits != 0) {
        const int d = LowestBit(bits);
        bits &= bits - 1;
        if (Has(weekdayMask, (firstWeekdayOfMonth + d - 1) % 7)) {
          const std::int64_t found = monthStart + d - 1;
          // This is the earliest allowed day of the month. If it already lies past lastDay, every
          // later one does too.
          return found <= lastDay ? std::optional(found) : std::nullopt;
        }
      }
    }
    // Months after the starting one are scanned from day 1.
    dayOfMonth = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

// The last day on or before `day`, down to firstDay, that the day, month and weekday masks
// allow; the mirror of AllowedDayFrom.
std::optional<std::int64_t> AllowedDayBack(const std::uint64_t masks[5], int firstWeekday,
                                           std::int64_t day, std::int64_t firstDay) {
  const std::uint64_t dayMask = masks[static_cast<int>(TimeField::Day)];
  const std::uint64_t monthMask = masks[static_cast<int>(TimeField::Month)];
  const std::uint64_t weekdayMask = masks[static_cast<int>(TimeField::Weekday)];
  if (dayMask == 0 || monthMask == 0 || weekdayMask == 0) return std::nullopt;
  std::int64_t year = 0;
  int month = 0;
  int dayOfMonth = 0;
  CivilFromDays(day, year, month, dayOfMonth);
  for (;;) {
    const std::int64_t monthStart = DaysFromCivil(year, month, 1);
    // Once the day tested lies before firstDay, no earlier day can qualify.
    if (monthStart + dayOfMonth - 1 < firstDay) return std::nullopt;
    if (Has(monthMask, month)) {
      // Bits 1..dayOfMonth.
      std::uint64_t bits = dayMask & ((std::uint64_t{1} << (dayOfMonth + 1)) - 2);
      const int firstWeekdayOfMonth =
          platform::WeekdayFromWeekStart(WeekdayOfDays(monthStart), firstWeekday);
      while (bits != 0) {
        // This takes the highest set bit, the latest remaining day, and clears it so the next pass
        // tries the day before.
        const int d = 63 - __builtin_clzll(bits);
        bits &= ~(std::uint64_t{1} << d);
        if (Has(weekdayMask, (firstWeekdayOfMonth + d - 1) % 7)) {
          const std::int64_t found = monthStart + d - 1;
          return found >= firstDay ? std::optional(found) : std::nullopt;
        }
      }
    }
    if (--month < 1) {
      month = 12;
      --year;
    }
    // Earlier months are scanned from their last day. For example, stepping back from March 2024
    // starts February at day 29.
    dayOfMonth = DaysInMonth(year, month);
  }
}

}  // namespace

RunFinder::RunFinder(const TimeSpec& spec, int firstWeekday, LocalZone& zone, std::int64_t from,
                     std::int64_t lastDay)
    : firstWeekday_(firstWeekday), zone_(zone), from_(from), lastDay_(lastDay) {
  for (int i = 0; i < 5; ++i) masks_[i] = spec.mask(static_cast<TimeField>(i));
  // Two days back: across a change near midnight, minutes of an earlier local day can come
  // after `from`.
  day_ = LocalDayOf(zone, from) - 2;
}

// This only moves day_ onto an allowed day. The caller must move it past that day once it is used,
// or the same day is found again.
bool RunFinder::nextCandidateDay() {
  const std::optional<std::int64_t> day = AllowedDayFrom(masks_, firstWeekday_, day_, lastDay_);
  if (!day) return false;
  day_ = *day;
  return true;
}

// Each allowed hour and minute is turned into its instants: none for a skipped minute, two for a
// repeated one. Instants before from_ are dropped, and the offset is recovered as wall minus
// instant.
void RunFinder::collectDay(std::int64_t day) {
  LocalMinute local;
  CivilFromDays(day, local.year, local.month, local.day);
  const std::uint64_t hours = masks_[static_cast<int>(TimeField::Hour)];
  const std::uint64_t minutes = masks_[static_cast<int>(TimeField::Minute)];
  for (std::uint64_t h = hours; h != 0; h &= h - 1) {
    local.hour = LowestBit(h);
    for (std::uint64_t m = minutes; m != 0; m &= m - 1) {
      local.minute = LowestBit(m);
      const std::int64_t wall = WallSeconds(local);
      std::int64_t instants[LocalZone::kMaxInstants];
      const int n = zone_.instantsOf(wall, instants);
      for (int i = 0; i < n; ++i) {
        if (instants[i] >= from_)
          pending_.push_back(Run{instants[i], static_cast<long>(wall - instants[i]), local,
                                 zone_.nameAt(instants[i])});
      }
    }
  }
}

void RunFinder::collectChangeDays(std::int64_t day) {
  // Minutes of days near a change may come out of order (a repeated hour across midnight), so
  // the days whose spans hold a change are gathered together and sorted. A steady day never
  // shares an instant span with another day, so it ends the group.
  pending_.clear();
  pendingAt_ = 0;
  std::int64_t last = day;
  collectDay(day);
  for (;;) {
    // The search only looks up to two days past the last gathered day, since a day's instants can
    // only overlap those of days that close. A steady or absent next day ends the group.
    const std::optional<std::int64_t> next =
        AllowedDayFrom(masks_, firstWeekday_, last + 1, std::min(last + 2, lastDay_));
    if (!next || zone_.steadyOffset(*next)) break;
    collectDay(*next);
    last = *next;
  }
  // Searching resumes after the group. A steady day that ended it is found again by
  // nextCandidateDay.
  day_ = last + 1;
  std::sort(pending_.begin(), pending_.end(),
            [](const Run& a, const Run& b) { return a.epoch < b.epoch; });
}

// Runs come out ascending. Sorted pending runs of changing days are served first, then the walk
// over a steady day, then the next allowed day is chosen.
std::optional<Run> RunFinder::next() {
  for (;;) {
    if (pendingAt_ < pending_.size()) return pending_[pendingAt_++];
    if (walking_) {
      const std::uint64_t hours = masks_[static_cast<int>(TimeField::Hour)];
      const std::uint64_t minutes = masks_[static_cast<int>(TimeField::Minute)];
      while (walkHour_ < 24) {
        if (Has(hours, walkHour_)) {
          // Bits below walkMinute_ are cleared. Shifting a 64-bit value by 64 is undefined, hence
          // the guard.
          const std::uint64_t left = walkMinute_ < 64 ? minutes >> walkMinute_ << walkMinute_ : 0;
          if (left != 0) {
            const int minute = LowestBit(left);
            walkMinute_ = minute + 1;
            Run run;
            // For example, with offset 3600, 09:30 on day D gives epoch D*86400 + 34200 - 3600.
            run.local = WallMinute(walkMidnight_ + walkHour_ * 3600 + minute * 60);
            run.utcOffset = walkOffset_;
            run.epoch = walkMidnight_ + walkHour_ * 3600 + minute * 60 - walkOffset_;
            run.zoneName = zone_.nameAt(run.epoch);
            return run;
          }
        }
        ++walkHour_;
        walkMinute_ = 0;
      }
      walking_ = false;
    }
    if (!nextCandidateDay()) return std::nullopt;
    const std::int64_t day = day_;
    if (const std::optional<long> offset = zone_.steadyOffset(day)) {
      // Every minute occurs once, in order: walk from the first one at or after from_.
      walkMidnight_ = day * kSecondsPerDay;
      walkOffset_ = *offset;
      // This counts minutes from local midnight to the first minute at or after from_, rounded up,
      // and clamps to 0 for days after from_. For example, from_ at local 10:00:01 gives (36001 +
      // 59)/60 = 601, which is 10:01.
      const std::int64_t skip =
          std::max<std::int64_t>(0, FloorDiv(from_ + *offset - walkMidnight_ + 59, 60));
      day_ = day + 1;
      // from_ lies past this day's last minute, so the search moves on to the next day.
      if (skip >= 24 * 60) continue;
      walking_ = true;
      walkHour_ = static_cast<int>(skip / 60);
      walkMinute_ = static_cast<int>(skip % 60);
      continue;
    }
    collectChangeDays(day);
  }
}

std::int64_t LookAheadLastDay(LocalZone& zone, std::int64_t from) {
  return LocalDayOf(zone, from) + kLookAheadDays;
}

// A count of 0 returns nothing. Fewer runs than count come back when the look-ahead window ends
// first.
std::vector<Run> NextRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone,
                          std::int64_t from, std::size_t count) {
  std::vector<Run> runs;
  if (count == 0) return runs;
  RunFinder finder(spec, firstWeekday, zone, from, LookAheadLastDay(zone, from));
  while (runs.size() < count) {
    std::optional<Run> run = finder.next();
    if (!run) break;
    runs.push_back(*run);
  }
  return runs;
}

TimeRuns FindTimeRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone, std::int64_t from,
                      std::size_t count, const std::vector<ZoneChange>& changes) {
  TimeRuns runs;
  runs.next = NextRuns(spec, firstWeekday, zone, from, count);
  // A spec whose hour mask allows every hour gets no misses listed.
  if (spec.mask(TimeField::Hour) != FullMask(TimeField::Hour))
    runs.misses = ClockChangeMisses(spec, firstWeekday, changes);
  return runs;
}

std::optional<std::int64_t> FirstAllowedDay(const TimeSpec& spec, int firstWeekday,
                                            std::int64_t day, std::int64_t lastDay) {
  std::uint64_t masks[5];
  for (int i = 0; i < 5; ++i) masks[i] = spec.mask(static_cast<TimeField>(i));
  return AllowedDayFrom(masks, firstWeekday, day, lastDay);
}

// changesAround covers a wider span, so only changes in [from, from + days*86400) are kept.
std::vector<ZoneChange> ChangesWithin(LocalZone& zone, std::int64_t from, std::int64_t days) {
  std::vector<ZoneChange> within;
  const std::int64_t firstDay = LocalDayOf(zone, from);
  const std::int64_t until = from + days * kSecondsPerDay;
  for (const ZoneChange& change : zone.changesAround(firstDay, firstDay + days)) {
    if (change.at >= from && change.at < until) within.push_back(change);
  }
  return within;
}

std::vector<ClockChangeMiss> ClockChangeMisses(const TimeSpec& spec, int firstWeekday,
                                               const std::vector<ZoneChange>& changes) {
  constexpr int kListed = 4;
  std::vector<ClockChangeMiss> misses;
  for (const ZoneChange& change : changes) {
    ClockChangeMiss miss;
    miss.before = change.before;
    miss.after = change.after;
    // start and end are the wall clock just before and after the change. For example, going from
    // 3600 to 7200 at T skips [T+3600, T+7200); going from 7200 to 3600, after the swap, shows
    // that same span twice.
    std::int64_t start = change.at + change.before;
    std::int64_t end = change.at + change.after;
    if (change.after > change.before) {
      miss.kind = ClockChangeMiss::Kind::Skipped;
    } else {
      miss.kind = ClockChangeMiss::Kind::Repeated;
      std::swap(start, end);
    }
    miss.gapStart = WallMinute(start);
    miss.gapEnd = WallMinute(end);
    // The day is judged once per day, and only when an hour and minute are allowed.
    std::int64_t judgedDay = INT64_MIN;
    bool dayAllowed = false;
    // The loop starts at the first whole minute at or after start; end is exclusive.
    for (std::int64_t wall = FloorDiv(start + 59, 60) * 60; wall < end; wall += 60) {
      const std::int64_t day = FloorDiv(wall, kSecondsPerDay);
      const std::int64_t second = wall - day * kSecondsPerDay;
      if (!Has(spec.mask(TimeField::Hour), static_cast<int>(second / 3600)) ||
          !Has(spec.mask(TimeField::Minute), static_cast<int>(second / 60 % 60)))
        continue;
      if (day != judgedDay) {
        judgedDay = day;
        dayAllowed = FirstAllowedDay(spec, firstWeekday, day, day).has_value();
      }
      if (!dayAllowed) continue;
      // Every allowed minute is counted, but at most kListed are listed.
      if (miss.allowed++ < kListed) miss.hit.push_back(WallMinute(wall));
    }
    // Changes that touch no allowed minute are left out.
    if (miss.allowed > 0) misses.push_back(miss);
  }
  return misses;
}

// Allowed days are walked backwards, from two days after until's local day down to two days before
// since's, and runs are given latest first.
std::vector<Run> PreviousRuns(const TimeSpec& spec, int firstWeekday, LocalZone& zone,
                              std::int64_t since, std::int64_t until, std::size_t count) {
  std::vector<Run> runs;
  std::uint64_t masks[5];
  for (int i = 0; i < 5; ++i) masks[i] = spec.mask(static_cast<TimeField>(i));
  const std::uint64_t hours = masks[static_cast<int>(TimeField::Hour)];
  const std::uint64_t minutes = masks[static_cast<int>(TimeField::Minute)];
  if (count == 0 || hours == 0 || minutes == 0) return runs;
  // Gives one run, latest first; false once no more are wanted.
  const auto give = [&](const Run& run) {
    // Runs after until are skipped while the walk goes on. A run whose minute ends before since
    // stops the walk, while a run whose minute contains since is kept; for example, since 100
    // keeps a run at 60.
    if (run.epoch > until) return true;
    if (run.epoch + 59 < since) return false;
    runs.push_back(run);
    runs.back().zoneName = zone.nameAt(run.epoch);
    return runs.size() < count;
  };
  // Runs of days near a clock change, gathered and given only once no earlier day can hold a
  // later instant (a repeated hour can put minutes of two days out of order).
  std::vector<Run> pending;
  const auto givePending = [&](std::int64_t bound) {
    std::sort(pending.begin(), pending.end(),
              [](const Run& a, const Run& b) { return a.epoch > b.epoch; });
    std::size_t given = 0;
    bool more = true;
    // Pending runs at or after bound are given, latest first. Earlier ones wait, because an
    // earlier day may still yield a later instant.
    while (more && given < pending.size() && pending[given].epoch >= bound)
      more = give(pending[given++]);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(given));
    return more;
  };
  // No zone is more than 26 hours behind UTC: no instant of a local day d comes after
  // (d + 1) days + 26 h.
  constexpr std::int64_t kMostBehind = 26 * 3600;
  const std::int64_t firstDay = LocalDayOf(zone, since) - 2;
  std::int64_t day = LocalDayOf(zone, until) + 2;
  for (;;) {
    const std::optional<std::int64_t> found = AllowedDayBack(masks, firstWeekday, day, firstDay);
    if (!found) {
      givePending(INT64_MIN);
      return runs;
    }
    // A steady day shares its span of instants with no other day: what is pending is later.
    const std::optional<long> offset = zone.steadyOffset(*found);
    // Before a steady day, all pending runs are later than any of its instants, so they are all
    // given. Before a changing day, only those after its latest possible instant, (day + 1) days +
    // 26 h, are given.
    if (!givePending(offset ? INT64_MIN : (*found + 1) * kSecondsPerDay + kMostBehind)) return runs;
    const std::int64_t midnight = *found * kSecondsPerDay;
    // Hours and minutes are taken highest first, so a steady day's runs come out latest first.
    for (std::uint64_t h = hours; h != 0;) {
      const int hour = 63 - __builtin_clzll(h);
      h &= ~(std::uint64_t{1} << hour);
      for (std::uint64_t m = minutes; m != 0;) {
        const int minute = 63 - __builtin_clzll(m);
        m &= ~(std::uint64_t{1} << minute);
        const std::int64_t wall = midnight + hour * 3600 + minute * 60;
        if (offset) {
          if (!give(Run{wall - *offset, *offset, WallMinute(wall), {}})) return runs;
          continue;
        }
        std::int64_t instants[LocalZone::kMaxInstants];
        const int n = zone.instantsOf(wall, instants);
        for (int i = 0; i < n; ++i)
          pending.push_back(
              Run{instants[i], static_cast<long>(wall - instants[i]), WallMinute(wall), {}});
      }
    }
    // The walk continues from the day before the one just handled.
    day = *found - 1;
  }
}

}  // namespace velmora
