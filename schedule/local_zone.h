// SPDX-License-Identifier: MIT
// The local time zone as the scheduler meets it: which instants a wall-clock minute occurs
// at. A minute that a clock change skips occurs at none, one in a repeated hour at two.
//
// The C library answers only the other way round (localtime_r: instant -> wall clock), and
// mktime with tm_isdst = -1 picks one of two instants in a repeated hour without saying so.
// So the zone is probed: the offsets in effect from a day before a local day to two days
// after it are gathered (every six hours, and the instant of each change found by bisection);
// a wall-clock second W occurs at W - o for each such offset o at which the offset really is
// o. A day around which only one offset is in effect is steady: every minute occurs once, at
// W - o. This is exact in zones whose changes are not on the hour, or of 30 minutes, or at
// midnight, or skip a whole day, as long as two changes are at least six hours apart (true
// of every zone in use).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/civil.h"

namespace velmora {

using OffsetFunction = long (*)(std::int64_t epoch);
using NameFunction = std::string (*)(std::int64_t epoch);

// A change of the UTC offset: from `before` to `after` at the instant `at`.
struct ZoneChange {
  std::int64_t at = 0;
  long before = 0;
  long after = 0;
};

class LocalZone {
 public:
  // offsetAt: seconds east of UTC in effect at an instant; nameAt: the zone's abbreviation
  // then ("CEST"), none when not given.
  explicit LocalZone(OffsetFunction offsets, NameFunction names = nullptr)
      : offsetAt_(offsets), nameAt_(names) {}
  // The zone of TZ as the C library reads it now.
  static LocalZone Current();

  long offsetAt(std::int64_t epoch) const { return offsetAt_(epoch); }
  // Empty when the zone gives no name.
  std::string nameAt(std::int64_t epoch) const {
    return nameAt_ == nullptr ? std::string() : nameAt_(epoch);
  }

  // The single offset around a local day (days since 1970-01-01), or nullopt when the offset
  // changes in that span.
  std::optional<long> steadyOffset(std::int64_t day);

  // The instants, ascending, at which the wall-clock second occurs; returns how many (0..4)
  // were written to out.
  static constexpr int kMaxInstants = 4;
  int instantsOf(std::int64_t wallSeconds, std::int64_t out[kMaxInstants]);

  // The first instant at which the wall clock shows wallSeconds or later: its first
  // occurrence, or the end of the gap that skips it.
  std::int64_t firstInstantFrom(std::int64_t wallSeconds);

  // The changes from a day before local day first until two days after local day last.
  std::vector<ZoneChange> changesAround(std::int64_t firstDay, std::int64_t lastDay);

 private:
  struct DayOffsets {
    std::vector<long> offsets;  // distinct, ascending
  };
  static constexpr std::int64_t kSlot = 6 * 3600;
  long sample(std::int64_t slot);
  const DayOffsets& around(std::int64_t day);

  OffsetFunction offsetAt_;
  NameFunction nameAt_;
  std::unordered_map<std::int64_t, long> samples_;
  std::unordered_map<std::int64_t, DayOffsets> days_;
};

}  // namespace velmora
