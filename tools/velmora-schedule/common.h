// SPDX-License-Identifier: MIT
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
#include "schedule/local_zone.h"
#include "schedule/next_runs.h"
#include "schedule/schedule.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/problems.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitWarnings = 1;
inline constexpr int kExitError = 2;

// Where the zone and the week come from, as the output tells it: the renderers get this, not
// the zone, so all they print of a time is what was found with it.
struct Setting {
  int firstWeekday = 0;
  platform::ZoneSource zoneSource;
  platform::TimeLocaleSource localeSource;
};

// The zone and the week as a process with these variables sees them: what a scheduler started
// with them sees. The zone is the C library's, of this process's TZ as it is while the zone is
// asked (see platform::TimeZoneScope).
struct Seeing : Setting {
  LocalZone zone = LocalZone::Current();
};
Seeing LookAround(const platform::Variables& variables = platform::OwnVariables());

std::string ZoneText(const platform::ZoneSource& source);
std::string LocaleText(const platform::TimeLocaleSource& source);
std::string WeekText(const Setting& setting);
LintSetting SettingFor(std::string subject, const Setting& setting,
                       std::optional<int> weekStart = std::nullopt);

std::int64_t Now();

// The instant the tool starts from: the given local minute, or the start of the minute of
// now; nullopt with the complaint when the given offset does not fit the minute.
std::optional<std::int64_t> ResolveMinute(const std::optional<MinuteArgument>& minute,
                                          const std::string& text, LocalZone& zone,
                                          std::int64_t now, std::string& error);

// The minute that holds the instant, with the offset and the zone's name then.
Run RunAt(LocalZone& zone, std::int64_t epoch);
// The local minute that starts at the wall clock `wall` (seconds, as if UTC) at utcOffset, as
// a pass sees it: its fields, the weekday counted from firstWeekday, its first instant.
platform::LocalTime LocalTimeOfWall(std::int64_t wall, long utcOffset, int firstWeekday);
// "2027-10-31 02:30 +01:00 CET": the run's own minute, offset and zone name, nothing looked up.
std::string RunText(const Run& run);
// An instant as RFC 3339 writes it, the year at most 9999. An offset with seconds, as local
// mean time before a zone's first change has (+00:53:28), is written with its seconds, so the
// local time is the one the text shows; RFC 3339 has no such offset, ISO 8601 readers such as
// Python's accept it.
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

// The schedule file a command reads: the one given, else the scheduler's own.
std::string ScheduleFileOf(const Options& options, const std::string& argv0);

// The runs a listing shows: none past `until` nor past what RFC 3339 can write.
void TrimRuns(std::vector<Run>& runs, std::optional<std::int64_t> until);
// Why fewer runs are listed than were asked for; nullopt when as many are.
std::optional<std::string> FewerRunsNote(std::size_t found, std::size_t asked, bool until);

// What a command writes.
struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// The line that says why the command cannot run, on standard error: outside text in it (a key,
// a path, an argument) escaped as the scheduler escapes its lines, so it reaches no terminal raw.
std::string ComplaintLine(const std::string& text);
// Says why the command cannot run: as a JSON error object when JSON is asked for, else on
// standard error (ComplaintLine). The exit status for it.
int Complain(const Options& options, CommandOutput& output, const std::string& code,
             const std::string& text);
// The instant the tool starts from (--from, else this minute); nullopt with the complaint
// written.
std::optional<std::int64_t> StartFrom(const Options& options, LocalZone& zone, std::int64_t now,
                                      CommandOutput& output);
// The instant --until names, when given; false with the complaint written when it is wrong.
bool UntilOf(const Options& options, LocalZone& zone, std::int64_t now, CommandOutput& output,
             std::optional<std::int64_t>& until);
// The texts given, with "-" standing for the lines of standard input (blank lines and lines
// starting with '#' left out).
std::vector<std::string> SpecsOf(const std::vector<std::string>& given);

}  // namespace velmora::inspect
