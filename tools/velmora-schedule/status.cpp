// SPDX-License-Identifier: MIT
// status: whether the scheduler runs for this user, what it sees, when it passes next and
// which job comes next, each job's last and next run, and what needs attention.
#include <algorithm>
#include <map>

#include "app/JXAppDelegate.h"
#include "base/escape.h"
#include "edition/edition.h"
#include "platform/posix_terminal.h"
#include "platform/posix_variables.h"
#include "platform/posix_zone_info.h"
#include "tools/velmora-schedule/commands.h"
#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {

namespace {

// The first run of any job from `from`, with the job it belongs to.
std::optional<NextDue> FirstDue(const Schedule& schedule, Seeing& seeing, std::int64_t from) {
  std::optional<NextDue> first;
  std::map<std::uint32_t, std::optional<Run>> seen;
  for (const Job& job : schedule.jobs) {
    if (job.time == Job::kNone) continue;
    auto [it, fresh] = seen.try_emplace(job.time);
    if (fresh) {
      const std::vector<Run> runs =
          NextRuns(schedule.times[job.time].spec, seeing.firstWeekday, seeing.zone, from, 1);
      if (!runs.empty()) it->second = runs.front();
    }
    if (it->second && (!first || it->second->epoch < first->run.epoch))
      first = NextDue{&job, *it->second};
  }
  return first;
}

StatusExtras LookFurther(const Options& options, const StatusFindings& s, Seeing& seeing) {
  StatusExtras extras;
  extras.unit = ReadUnitState();
  extras.linger = LingerEnabled();
  if (s.schedule.problem) return extras;
  const Schedule& schedule = s.schedule.loaded->schedule;
  // The latest due minutes before the minute the next pass tests, read as last reads them.
  JournalQuery query;
  query.files = options.journalFiles;
  query.directory = options.journalDirectory;
  query.edition = std::to_string(s.edition);
  query.schedule = s.schedule.path;
  LastRequest request;
  request.until = s.passMinute.epoch - 1;
  request.count = kRecentMinutes;
  // A rarely due job would otherwise take the read back over every job's records of a year.
  request.earliest = request.until - kRecentLookBackDays * kSecondsPerDay;
  request.schedulePath = s.schedule.path;
  HistoryRead read =
      ReadHistories(schedule, seeing.zone, seeing.firstWeekday, request, false, query);
  if (read.unavailable) extras.journalMissing = read.unavailable->sentence;
  for (std::size_t i = 0; i < schedule.jobs.size(); ++i) {
    const Job& job = schedule.jobs[i];
    StatusJob line{job.key, std::nullopt, {}};
    if (job.time != Job::kNone) {
      const std::vector<Run> runs = NextRuns(schedule.times[job.time].spec, seeing.firstWeekday,
                                             seeing.zone, s.passMinute.epoch, 1);
      if (!runs.empty()) line.next = runs.front();
    }
    if (i < read.jobs.size()) line.recent = std::move(read.jobs[i].minutes);
    extras.jobs.push_back(std::move(line));
  }
  return extras;
}

// A job whose last run failed, was killed or was refused: nothing else says so.
void JobAttention(const StatusExtras& extras, std::vector<std::string>& attention) {
  for (const StatusJob& job : extras.jobs) {
    if (job.recent.empty()) continue;
    const DueMinute& last = job.recent.back();
    const std::string when =
        FormatMinute(last.minute.local) + " " + FormatOffset(last.minute.utcOffset);
    const std::string more = " (velmora-schedule last --job " + Quoted(job.key) + ")";
    if (MarkOf(last) == Mark::Refused) {
      attention.push_back(
          "job " + Quoted(job.key) + " was refused at its last due minute, " + when + ": " +
          (last.reason.empty() ? "no reason recorded" : EscapeForLog(last.reason)) + more);
    } else if (MarkOf(last) == Mark::Failed) {
      const JobEnd& end = last.start->end;
      attention.push_back(
          "job " + Quoted(job.key) + " failed at its last run, " + when + ": " +
          (end.signal ? "ended by signal " + std::to_string(*end.signal)
                      : "exited with status " + std::to_string(end.exitStatus.value_or(-1))) +
          more);
    }
  }
}

std::vector<std::string> UnitAttention(const UnitState& unit) {
  std::vector<std::string> attention;
  if (unit.kind == UnitState::Kind::Masked)
    attention.push_back("the unit " + std::string(kUnitName) +
                        " is masked: the user's manager never starts it (systemctl --user unmask)");
  if (unit.kind == UnitState::Kind::Disabled)
    attention.push_back("the unit " + std::string(kUnitName) +
                        " is disabled: the user's manager does not start it at login "
                        "(systemctl --user enable)");
  return attention;
}

// The schedulers that read this user's data folder.
std::size_t ServingCount(const StatusFindings& s) {
  return static_cast<std::size_t>(std::count_if(
      s.running.begin(), s.running.end(), [&](const RunningScheduler& r) { return r.readsOurs; }));
}

void SchedulerAttention(const StatusFindings& s, std::vector<std::string>& attention) {
  const std::optional<ScheduleProblem>& problem = s.schedule.problem;
  if (problem && problem->code != "not-found")
    attention.push_back("the schedule does not load, so no job runs: " +
                        EscapeForLog(problem->text, 2000));
  if (problem && problem->code == "not-found")
    attention.push_back("there is no schedule file, so no job runs");
  if (s.serving == nullptr) {
    attention.push_back("no scheduler is running for this data folder" +
                        (s.running.empty() ? std::string()
                                           : " (" + Plural(s.running.size(), "scheduler") +
                                                 " of this user read other data folders)"));
  }
  const std::size_t serving = ServingCount(s);
  if (serving > 1) {
    attention.push_back(std::to_string(serving) +
                        " schedulers read this data folder: every due job starts " +
                        std::to_string(serving) + " times");
  }
}

// The variables that choose the locale's week.
bool IsWeekVariable(const std::string& name) {
  return name == "LC_ALL" || name == "LC_TIME" || name == "LANG" || name == "LOCPATH";
}

// The weekdays of a mask (0 = the week's first day) as days of the week counted from Sunday.
std::uint64_t DaysOfWeek(std::uint64_t mask, int firstWeekday) {
  std::uint64_t days = 0;
  for (int w = 0; w < 7; ++w) {
    if (((mask >> w) & 1u) != 0) days |= std::uint64_t{1} << ((w + firstWeekday) % 7);
  }
  return days;
}

// The jobs whose weekdays name other days under the scheduler's week start than under this
// shell's.
std::vector<std::string> JobsOnOtherDays(const StatusFindings& s) {
  std::vector<std::string> jobs;
  if (s.schedule.problem || s.ours.firstWeekday == s.seeing.firstWeekday) return jobs;
  const Schedule& schedule = s.schedule.loaded->schedule;
  for (const Job& job : schedule.jobs) {
    if (job.time == Job::kNone) continue;
    const std::uint64_t mask = schedule.times[job.time].spec.mask(TimeField::Weekday);
    if (DaysOfWeek(mask, s.ours.firstWeekday) != DaysOfWeek(mask, s.seeing.firstWeekday))
      jobs.push_back(job.key);
  }
  return jobs;
}

void SeeingAttention(const StatusFindings& s, std::vector<std::string>& attention) {
  // A locale of another week start matters only where it moves a job to other days.
  const std::vector<std::string> moved = JobsOnOtherDays(s);
  if (!moved.empty()) {
    attention.push_back(
        "the scheduler's weeks start on " + std::string(DayName(s.seeing.firstWeekday)) + " (" +
        LocaleText(s.seeing.localeSource) + "), this shell's on " +
        std::string(DayName(s.ours.firstWeekday)) + ": the weekdays of job " +
        Quoted(moved.front()) +
        (moved.size() > 1 ? " and " + Plural(moved.size() - 1, "other job") : std::string()) +
        " name other days for it than velmora-schedule next shows from this shell");
  }
  for (const VariableDifference& d : s.differences) {
    if (IsWeekVariable(d.name)) continue;
    attention.push_back("the scheduler's " + d.name + " is " +
                        (d.theirs ? Quoted(*d.theirs) : std::string("not set")) +
                        ", this shell's is " + (d.ours ? Quoted(*d.ours) : std::string("not set")));
  }
  if (s.seeing.zoneSource.fallsBackToUtc)
    attention.push_back("TZ names no zone; the C library uses UTC");
  if (!s.seeing.localeSource.loads)
    attention.push_back("the locale " + s.seeing.localeSource.name +
                        " does not load; weeks start on Sunday");
}

// The pass that tests the --from minute; else the scheduler's next pass after now, as if a
// pass had just ended.
std::int64_t NextPassAt(const Options& options, std::int64_t from, std::int64_t now,
                        LocalZone& zone) {
  if (options.from) return from + 1;
  const long offset = zone.offsetAt(now);
  platform::LocalTime end = LocalTimeOfWall(FloorDiv(now + offset, 60) * 60, offset, 0);
  end.second = static_cast<int>(now - end.epoch);
  end.epoch = now;
  return now + static_cast<std::int64_t>(NextPassDelay(end.minute, end));
}

// What this shell sees, then what the running scheduler sees (under its own variables, whose
// zone `zone` then holds for the rest of the look): the latter is returned.
Seeing LookAtSchedulers(StatusFindings& s, std::optional<platform::ListedVariables>& theirs,
                        std::optional<platform::TimeZoneScope>& zone) {
  s.running = FindRunningSchedulers();
  s.serving = ServingScheduler(s.running);
  s.ours = LookAround();
  if (s.serving != nullptr && s.serving->environment) {
    s.differences = CompareSeeingVariables(*s.serving->environment);
    if (!s.differences.empty()) {
      theirs.emplace(*s.serving->environment);
      zone.emplace(*theirs);
    }
  }
  s.theirs = theirs.has_value();
  Seeing seeing = theirs ? LookAround(*theirs) : LookAround();
  s.seeing = seeing;
  return seeing;
}

// Colour only for a person: a terminal, and no NO_COLOR (set and not empty) nor a dumb one.
bool Colours(const Options& options) {
  const std::optional<std::string> noColor = platform::variable("NO_COLOR");
  const std::optional<std::string> term = platform::variable("TERM");
  return !options.json && platform::IsTerminal(1) && (!noColor || noColor->empty()) && term &&
         *term != "dumb";
}

}  // namespace

int StatusCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  StatusFindings s;
  s.now = Now();
  s.edition = GetServerTypeForCurrentApp();
  s.defaults = DefaultSchedulePath(argv0);
  s.schedule = ReadFindings(s.defaults.path, argv0);
  s.colour = Colours(options);
  {
    std::optional<platform::ListedVariables> theirs;
    std::optional<platform::TimeZoneScope> zone;
    Seeing seeing = LookAtSchedulers(s, theirs, zone);
    const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, s.now, output);
    if (!from) return kExitError;
    const std::int64_t nextPass = NextPassAt(options, *from, s.now, seeing.zone);
    // A pass comes only where a scheduler runs to make it.
    if (s.serving != nullptr) s.nextPass = nextPass;
    s.passMinute = RunAt(seeing.zone, nextPass - 1);
    if (!s.schedule.problem)
      s.nextDue = FirstDue(s.schedule.loaded->schedule, seeing, s.passMinute.epoch);
    s.extras = LookFurther(options, s, seeing);
    s.nowOffset = seeing.zone.offsetAt(s.now);
    s.nowZoneName = seeing.zone.nameAt(s.now);
    s.attention = UnitAttention(s.extras.unit);
    SchedulerAttention(s, s.attention);
    SeeingAttention(s, s.attention);
    JobAttention(s.extras, s.attention);
  }
  // Rendered with this process's own zone back: the renderers print only what was found.
  output.out += options.json ? StatusJson(s) : StatusText(s);
  return s.attention.empty() ? kExitClean : kExitWarnings;
}

}  // namespace velmora::inspect
