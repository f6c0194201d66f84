// What every command of velmora-schedule shares: what the scheduler sees (its zone, its week,
// where they come from), its schedule read as it reads it, and the small words of the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_variables.h"
#include "platform/posix_zone_info.h"
#include "schedule/schedule.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/next_runs.h"
#include "tools/velmora-schedule/problems.h"
#include "tools/velmora-schedule/zone.h"

namespace velmora::inspect {

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitWarnings = 1;
inline constexpr int kExitError = 2;

// The text in double quotes, escaped as the scheduler's log escapes it.
std::string Quoted(std::string_view text);
// "1 job", "3 jobs".
std::string Plural(std::size_t n, std::string_view noun);

// The zone and the week as a process with these variables sees them: what a scheduler started
// with them sees. The zone is the C library's, of this process's TZ (see UseTimeZoneOf).
struct Seeing {
  LocalZone zone;
  int firstWeekday = 0;
  platform::ZoneSource zoneSource;
  platform::TimeLocaleSource localeSource;
};
Seeing LookAround(const platform::Variables& variables = platform::OwnVariables());

std::string ZoneText(const platform::ZoneSource& source);
std::string LocaleText(const platform::TimeLocaleSource& source);
std::string WeekText(const Seeing& seeing);
LintSetting SettingFor(std::string subject, const Seeing& seeing,
                       std::optional<int> weekStart = std::nullopt);

std::int64_t Now();

// The instant the tool starts from: the given local minute, or the start of the minute of
// now; nullopt with the complaint when the given offset does not fit the minute.
std::optional<std::int64_t> ResolveMinute(const std::optional<MinuteArgument>& minute,
                                          const std::string& text, LocalZone& zone,
                                          std::int64_t now, std::string& error);

Run RunAt(LocalZone& zone, std::int64_t epoch);
// "2027-10-31 02:30 +01:00 CET"
std::string RunText(const Run& run);
// An instant as RFC 3339 allows it: the offset in whole minutes (an offset with seconds, as
// local mean time has, is cut to its minutes and the local time shown for that offset), the
// year at most 9999.
std::string Rfc3339(std::int64_t epoch, long utcOffset);
// "in 3 h 12 min", "2 d 4 h ago", "now": from `now` to `at`, to the minute.
std::string RelativeText(std::int64_t at, std::int64_t now);
// The last instant RFC 3339 can write: 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kLastWritableEpoch = 253402300799;

// Where the scheduler of this user reads its schedule.
struct DefaultPath {
  std::string dataFolder;  // empty when there is no home folder
  std::string path;        // empty then too
};
DefaultPath DefaultSchedulePath(const std::string& argv0,
                                const platform::Variables& variables = platform::OwnVariables());

// A schedule file as the scheduler finds it.
struct ScheduleRead {
  std::string path;
  std::optional<ScheduleProblem> problem;
  ScheduleResult loaded = ScheduleError{};
  const Schedule& schedule() const { return loaded->schedule; }
};
// The scheduler's own schedule is judged as the scheduler judges it, trust included; a file
// handed over by name is read as a schedule whoever wrote it.
ScheduleRead ReadScheduleAt(const std::string& path, const std::string& argv0);

std::string ProblemText(const ScheduleProblem& problem);

}  // namespace velmora::inspect
