// SPDX-License-Identifier: MIT
// Read-only looks at the local time zone and the locale's week, as the C library resolves
// them for this process: for the schedule tool, which must see what the scheduler sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix_clock.h"
#include "platform/posix_variables.h"

namespace velmora::platform {

// Seconds east of UTC in effect at the instant, in the zone of the last RefreshTimeZone()
// (posix_clock.h).
// Cheap (one localtime_r), for walking many instants.
long UtcOffsetAt(std::int64_t epoch);

// The zone's abbreviation at the instant ("CEST"), as the C library gives it.
std::string ZoneAbbreviationAt(std::int64_t epoch);

// Where the local zone comes from.
struct ZoneSource {
  std::optional<std::string> tz;  // the TZ variable, when set
  // The zone file read: TZ's file under the zone folder, or /etc/localtime and what it links
  // to; empty when TZ is a rule of its own ("<+0530>-5:30") or names nothing.
  std::string file;
  // TZ is set but names no zone file and is no rule: the C library then quietly uses UTC
  // (under the name TZ gives).
  bool fallsBackToUtc = false;
};
ZoneSource DescribeTimeZone(const Variables& variables = OwnVariables());

// Which variable chooses the locale of dates (LC_ALL, LC_TIME, LANG: the first one set and
// not empty), its value, and whether that locale loads; a locale that does not load counts
// as "C".
struct TimeLocaleSource {
  std::string variable;    // empty when none is set
  std::string name = "C";  // "C" when none is set
  bool loads = true;
};
TimeLocaleSource DescribeTimeLocale(const Variables& variables = OwnVariables());

// The C library computes local time only in the zone of this process's TZ (and TZDIR): makes
// those of `variables` this process's own while the object lives, reading the zone afresh, and
// puts the old ones back when it goes. For a tool that reports what another process sees: it
// computes in that zone within the scope and prints, outside it, only what it computed.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const Variables& variables);
  ~TimeZoneScope();
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  std::optional<std::string> tz_;
  std::optional<std::string> tzdir_;
};

}  // namespace velmora::platform
