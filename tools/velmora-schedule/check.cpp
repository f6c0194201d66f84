// SPDX-License-Identifier: MIT
// check and next: one command with two defaults. Both read the schedule as the scheduler
// does and list each job's runs; check lists one run and the arguments, next five runs.
#include <algorithm>
#include <map>

#include "tools/velmora-schedule/commands.h"
#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {

// Adds the schedule-wide warnings to every job's, each list counted by CountWarnings. CheckCommand
// turns any nonzero total into kExitWarnings, so this sum decides the exit status once the file
// has loaded.
std::size_t ScheduleFindings::warningCount() const {
  std::size_t n = CountWarnings(warnings);
  for (const JobFindings& job : jobs) n += CountWarnings(job.warnings);
  return n;
}

// Unlike warningCount, this counts by level alone: every warning whose level is Note, in the
// schedule's list and in each job's, with no other test applied.
std::size_t ScheduleFindings::noteCount() const {
  const auto notes = [](const std::vector<Warning>& found) {
    return static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const Warning& w) {
      return w.level() == Warning::Level::Note;
    }));
  };
  std::size_t n = notes(warnings);
  for (const JobFindings& job : jobs) n += notes(job.warnings);
  return n;
}

// Only path, problem and loaded are carried over. Warnings and jobs stay empty until InspectJobs
// fills them, and InspectJobs needs loaded, so it runs only when problem is unset.
ScheduleFindings ReadFindings(const std::string& path, const std::string& argv0) {
  ScheduleRead read = ReadScheduleAt(path, argv0);
  ScheduleFindings findings;
  findings.path = std::move(read.path);
  findings.problem = std::move(read.problem);
  findings.loaded = std::move(read.loaded);
  return findings;
}

namespace {

// The runs of each distinct stored time, worked out once however many jobs share it.
class TimeFindings {
 public:
  // The zone's clock changes within kClockChangeDays of from are found once here and handed to
  // every FindTimeRuns call.
  TimeFindings(const Schedule& schedule, Seeing& seeing, std::int64_t from, std::size_t count)
      : schedule_(schedule),
        seeing_(seeing),
        from_(from),
        count_(count),
        changes_(ChangesWithin(seeing.zone, from, kClockChangeDays)) {}

  // try_emplace inserts an empty TimeRuns only on the first request for a time index, and only
  // then are its runs computed. A second job with the same index gets the stored result. The
  // reference stays valid while this object lives, because inserting into a std::map moves no
  // existing entry.
  const TimeRuns& of(std::uint32_t time) {
    auto [it, fresh] = found_.try_emplace(time);
    if (fresh) {
      it->second = FindTimeRuns(schedule_.times[time].spec, seeing_.firstWeekday, seeing_.zone,
                                from_, count_, changes_);
    }
    return it->second;
  }

 private:
  const Schedule& schedule_;
  Seeing& seeing_;
  std::int64_t from_;
  std::size_t count_;
  std::vector<ZoneChange> changes_;
  std::map<std::uint32_t, TimeRuns> found_;
};

Warning RefusedWarning(const std::string& subject, const LaunchRefusal& refusal) {
  return Warning{WarningCode::WrongType, subject + ": " + Sentence(refusal) +
                                             ", so every launch is refused; " +
                                             RefusalFix(refusal) + "."};
}

// found.job points into schedule.jobs, so the findings are usable only while that schedule lives.
// A job without a time gets one WrongType warning and no runs. A refused command adds its warning
// after those of the time.
JobFindings InspectJob(const Schedule& schedule, const Job& job, TimeFindings& times,
                       const LintSetting& setting) {
  JobFindings found;
  found.job = &job;
  if (job.time == Job::kNone) {
    found.warnings.push_back(Warning{
        WarningCode::WrongType,
        setting.subject + ": \"time\" is missing or not a string, so the job never runs; give "
                          "it a string of five time fields."});
  } else {
    const TimeRuns& runs = times.of(job.time);
    found.warnings = TimeWarnings(schedule.times[job.time].text, runs, setting);
    found.next = runs.next;
  }
  const Command& command = schedule.commandOf(job);
  if (command.refusal) found.warnings.push_back(RefusedWarning(setting.subject, *command.refusal));
  return found;
}

}  // namespace

// Gives one DuplicateKey warning per key in duplicateKeys, in that list's order, then at most one
// WrongType warning when the environment is refused.
std::vector<Warning> ScheduleWarnings(const Schedule& schedule) {
  std::vector<Warning> warnings;
  for (const std::string& key : schedule.duplicateKeys) {
    warnings.push_back(
        Warning{WarningCode::DuplicateKey, "\"Jobs\" holds the key " + Quoted(key) +
                                               " more than once; only its last entry is "
                                               "used; rename or remove the others."});
  }
  if (schedule.environmentRefusal)
    warnings.push_back(RefusedWarning("the schedule", *schedule.environmentRefusal));
  return warnings;
}

// Needs findings.loaded set. Jobs keep the schedule's order. With a non-empty only, unlisted keys
// are skipped, and a key listed twice still yields one finding, since each job is visited once.
void InspectJobs(ScheduleFindings& findings, Seeing& seeing, std::int64_t from, std::size_t count,
                 const std::vector<std::string>& only, std::optional<int> weekStart) {
  const Schedule& schedule = findings.loaded->schedule;
  findings.warnings = ScheduleWarnings(schedule);
  TimeFindings times(schedule, seeing, from, count);
  for (const Job& job : schedule.jobs) {
    if (!only.empty() && std::find(only.begin(), only.end(), job.key) == only.end()) continue;
    const LintSetting setting = SettingFor("job " + Quoted(job.key), seeing, weekStart);
    findings.jobs.push_back(InspectJob(schedule, job, times, setting));
  }
  // A repeated key is one job but more than one entry: the count is of what the file holds.
  findings.entryCount =
      only.empty() ? std::max(schedule.entryCount, findings.jobs.size()) : findings.jobs.size();
}

namespace {

// The first --job or --ignore that names a job the schedule does not hold, as given.
std::optional<std::string> MissingJob(const Options& options, const Schedule& schedule) {
  // --job keys are checked before --ignore rules, and an ignore rule without a job is never
  // checked.
  for (const std::string& key : options.jobs) {
    if (std::none_of(schedule.jobs.begin(), schedule.jobs.end(),
                     [&](const Job& j) { return j.key == key; }))
      return "--job " + key;
  }
  for (const IgnoreRule& rule : options.ignores) {
    if (rule.job && std::none_of(schedule.jobs.begin(), schedule.jobs.end(),
                                 [&](const Job& j) { return j.key == *rule.job; }))
      return "--ignore " + rule.text;
  }
  return std::nullopt;
}

}  // namespace

// Returns kExitError when --from or --until fails, Complain's result for an unknown job, and
// kExitError after printing when the file is not a schedule. Otherwise it returns kExitWarnings or
// kExitClean, chosen by warningCount.
int CheckCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  Seeing seeing = LookAround();
  Listing listing{
      seeing, std::nullopt, 0, options.until.has_value(), options.command == Subcommand::Check,
      Now()};
  listing.count = options.count.value_or(listing.isCheck ? 1 : 5);
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, listing.now, output);
  std::optional<std::int64_t> until;
  // UntilOf, which fills until, is called only when from was found. Either failing ends with
  // kExitError.
  if (!from || !UntilOf(options, seeing.zone, listing.now, output, until)) return kExitError;
  // A plain check leaves listing.from unset. Next, or check with --from or --json, records the
  // starting minute through RunAt.
  if (!listing.isCheck || options.from || options.json) listing.from = RunAt(seeing.zone, *from);
  ScheduleFindings findings = ReadFindings(ScheduleFileOf(options, argv0), argv0);
  if (!findings.problem) {
    // Unknown job names are refused before any job is inspected.
    if (const std::optional<std::string> key = MissingJob(options, findings.loaded->schedule))
      return Complain(options, output, "bad-argument", *key + ": no such job in " + findings.path);
    InspectJobs(findings, seeing, *from, listing.count, options.jobs, options.weekStart);
    MarkIgnored(findings.warnings, options.ignores, nullptr);
    for (JobFindings& found : findings.jobs)
      MarkIgnored(found.warnings, options.ignores, &found.job->key);
    // Every job's runs are trimmed with until, which stays nullopt without --until.
    for (JobFindings& found : findings.jobs) TrimRuns(found.next, until);
  }
  // The listing is written even when the file could not be read, so the problem is shown before
  // kExitError is returned.
  output.out += options.json ? ScheduleJson(findings, listing) : ScheduleText(findings, listing);
  if (findings.problem) return kExitError;
  return findings.warningCount() > 0 ? kExitWarnings : kExitClean;
}

}  // namespace velmora::inspect
