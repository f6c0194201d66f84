// SPDX-License-Identifier: MIT
// status: whether the scheduler runs for this user, what it sees, when it passes next and
// which job comes next, each job's last and next run, and what needs attention.
#include <algorithm>
#include <map>

#include "app/JXAppDelegate.h"
#include "edition/edition.h"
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

// The job's last start or refusal among the records.
std::optional<JournalRecord> LastOf(const std::string& key,
                                    const std::vector<JournalRecord>& records) {
  std::optional<JournalRecord> last;
  for (const JournalRecord& r : records) {
    if (r.job == key &&
        (r.kind == journal::RecordKind::JobStarted || r.kind == journal::RecordKind::JobRefused))
      last = r;
  }
  return last;
}

StatusExtras LookFurther(const ScheduleFindings& findings, Seeing& seeing, std::int64_t from,
                         std::int64_t now) {
  StatusExtras extras;
  extras.unit = ReadUnitState();
  extras.linger = LingerEnabled();
  if (findings.problem) return extras;
  JournalQuery query;
  query.edition = std::to_string(GetServerTypeForCurrentApp());
  query.sinceUsec = (now - kLastLookBackDays * kSecondsPerDay) * 1000000;
  auto records = ReadJournal(query);
  if (const auto* none = std::get_if<JournalUnavailable>(&records))
    extras.journalMissing = none->sentence;
  const auto* list = std::get_if<std::vector<JournalRecord>>(&records);
  const Schedule& schedule = findings.loaded->schedule;
  for (const Job& job : schedule.jobs) {
    StatusJob line{job.key, std::nullopt, std::nullopt};
    if (job.time != Job::kNone) {
      const std::vector<Run> runs =
          NextRuns(schedule.times[job.time].spec, seeing.firstWeekday, seeing.zone, from, 1);
      if (!runs.empty()) line.next = runs.front();
    }
    if (list != nullptr) line.last = LastOf(job.key, *list);
    extras.jobs.push_back(std::move(line));
  }
  return extras;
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
  return static_cast<std::size_t>(
      std::count_if(s.running.begin(), s.running.end(), [&](const RunningScheduler& r) {
        return !s.defaults.dataFolder.empty() && r.dataFolder == s.defaults.dataFolder;
      }));
}

void SchedulerAttention(const StatusFindings& s, std::vector<std::string>& attention) {
  const std::optional<ScheduleProblem>& problem = s.schedule.problem;
  if (problem && problem->code != "not-found")
    attention.push_back("the schedule does not load, so no job runs: " + problem->text);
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

void SeeingAttention(const StatusFindings& s, std::vector<std::string>& attention) {
  for (const VariableDifference& d : s.differences) {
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

// What this shell sees, then what the running scheduler sees (under its own variables).
void LookAtSchedulers(StatusFindings& s, std::optional<platform::ListedVariables>& theirs) {
  s.running = FindRunningSchedulers();
  s.serving = ServingScheduler(s.running, s.defaults.dataFolder);
  s.ours = LookAround();
  if (s.serving != nullptr && s.serving->environment) {
    s.differences = CompareSeeingVariables(*s.serving->environment);
    if (!s.differences.empty()) {
      theirs.emplace(*s.serving->environment);
      platform::UseTimeZoneOf(*theirs);
    }
  }
  s.theirs = theirs.has_value();
  s.seeing = theirs ? LookAround(*theirs) : LookAround();
}

}  // namespace

int StatusCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  StatusFindings s;
  s.now = Now();
  s.edition = GetServerTypeForCurrentApp();
  s.defaults = DefaultSchedulePath(argv0);
  s.schedule = ReadFindings(s.defaults.path, argv0);
  std::optional<platform::ListedVariables> theirs;
  LookAtSchedulers(s, theirs);
  const std::optional<std::int64_t> from = StartFrom(options, s.seeing.zone, s.now, output);
  if (!from) return kExitError;
  s.nextPass = NextPassAt(options, *from, s.now, s.seeing.zone);
  s.passMinute = RunAt(s.seeing.zone, s.nextPass - 1);
  if (!s.schedule.problem)
    s.nextDue = FirstDue(s.schedule.loaded->schedule, s.seeing, s.passMinute.epoch);
  s.extras = LookFurther(s.schedule, s.seeing, s.passMinute.epoch, s.now);
  s.attention = UnitAttention(s.extras.unit);
  SchedulerAttention(s, s.attention);
  SeeingAttention(s, s.attention);
  output.out += options.json ? StatusJson(s) : StatusText(s);
  return s.attention.empty() ? kExitClean : kExitWarnings;
}

}  // namespace velmora::inspect
