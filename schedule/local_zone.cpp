// SPDX-License-Identifier: MIT
#include "schedule/local_zone.h"

#include <algorithm>

#include "platform/posix_zone_info.h"

namespace velmora {

LocalZone LocalZone::Current() {
  platform::RefreshTimeZone();
  return LocalZone(platform::UtcOffsetAt, platform::ZoneAbbreviationAt);
}

long LocalZone::sample(std::int64_t slot) {
  auto [it, fresh] = samples_.try_emplace(slot, 0);
  if (fresh) it->second = offsetAt_(slot * kSlot);
  return it->second;
}

const LocalZone::DayOffsets& LocalZone::around(std::int64_t day) {
  auto [it, fresh] = days_.try_emplace(day);
  if (!fresh) return it->second;
  std::vector<long>& offsets = it->second.offsets;
  const std::int64_t first = FloorDiv((day - 1) * kSecondsPerDay, kSlot);
  const std::int64_t last = FloorDiv((day + 2) * kSecondsPerDay, kSlot) + 1;
  for (std::int64_t slot = first; slot <= last; ++slot) {
    const long offset = sample(slot);
    if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
      offsets.push_back(offset);
  }
  std::sort(offsets.begin(), offsets.end());
  return it->second;
}

std::optional<long> LocalZone::steadyOffset(std::int64_t day) {
  const DayOffsets& day_offsets = around(day);
  if (day_offsets.offsets.size() != 1) return std::nullopt;
  return day_offsets.offsets.front();
}

int LocalZone::instantsOf(std::int64_t wallSeconds, std::int64_t out[kMaxInstants]) {
  const DayOffsets& day = around(FloorDiv(wallSeconds, kSecondsPerDay));
  int n = 0;
  // The largest offset gives the earliest instant.
  for (auto it = day.offsets.rbegin(); it != day.offsets.rend() && n < kMaxInstants; ++it) {
    const std::int64_t candidate = wallSeconds - *it;
    if (day.offsets.size() == 1 || offsetAt_(candidate) == *it) out[n++] = candidate;
  }
  return n;
}

std::int64_t LocalZone::firstInstantFrom(std::int64_t wallSeconds) {
  std::int64_t instants[kMaxInstants];
  if (instantsOf(wallSeconds, instants) > 0) return instants[0];
  // In a gap: the wall clock passes wallSeconds between the instants it would have at the
  // largest and at the smallest offset; the first instant past it is the change itself.
  const DayOffsets& day = around(FloorDiv(wallSeconds, kSecondsPerDay));
  std::int64_t low = wallSeconds - day.offsets.back();  // shows less than wallSeconds
  std::int64_t high = wallSeconds - day.offsets.front();
  while (high - low > 1) {
    const std::int64_t mid = low + (high - low) / 2;
    if (mid + offsetAt_(mid) > wallSeconds) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return high;
}

std::vector<ZoneChange> LocalZone::changesAround(std::int64_t firstDay, std::int64_t lastDay) {
  std::vector<ZoneChange> changes;
  const std::int64_t first = FloorDiv((firstDay - 1) * kSecondsPerDay, kSlot);
  const std::int64_t last = FloorDiv((lastDay + 2) * kSecondsPerDay, kSlot) + 1;
  long previous = sample(first);
  for (std::int64_t slot = first + 1; slot <= last; ++slot) {
    const long current = sample(slot);
    std::int64_t low = (slot - 1) * kSlot;  // the offset is `previous` here
    // Each change within the slot, found by bisection: the offset is `previous` at low and
    // not at high.
    while (previous != current) {
      std::int64_t high = slot * kSlot;
      while (high - low > 1) {
        const std::int64_t mid = low + (high - low) / 2;
        if (offsetAt_(mid) == previous) {
          low = mid;
        } else {
          high = mid;
        }
      }
      const long after = offsetAt_(high);
      changes.push_back(ZoneChange{high, previous, after});
      previous = after;
      low = high;
    }
  }
  return changes;
}

}  // namespace velmora
