// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/last.h"

#include <algorithm>
#include <map>

#include "edition/edition.h"
#include "platform/posix_clock.h"

namespace velmora::inspect {

namespace {

using journal::RecordKind;

constexpr std::int64_t kUsec = 1000000;

// The local minutes of a zone, one after another, as a pass sees each: its fields, the
// weekday counted from the week start, its offset and its first instant.
class MinuteClock {
 public:
  MinuteClock(LocalZone& zone, int firstWeekday) : zone_(zone), firstWeekday_(firstWeekday) {}

  // The local minute that holds the instant t.
  platform::LocalTime minuteOf(std::int64_t t) {
    const long offset = offsetAt(t);
    return LocalTimeOfWall(FloorDiv(t + offset, 60) * 60, offset, firstWeekday_);
  }

 private:
  // One C library call per day where the offset holds all day, not one per minute.
  long offsetAt(std::int64_t t) {
    const std::int64_t day = FloorDiv(t + lastOffset_, kSecondsPerDay);
    if (const std::optional<long> steady = zone_.steadyOffset(day)) return lastOffset_ = *steady;
    return lastOffset_ = zone_.offsetAt(t);
  }

  LocalZone& zone_;
  int firstWeekday_;
  long lastOffset_ = 0;
};

// The scheduler's records put in order for looking up: starts, ends and refusals per job, and
// when a scheduler of this schedule started and stopped, and which minutes no pass tested.
struct RecordIndex {
  std::map<std::string, std::vector<const JournalRecord*>> starts;
  // The same starts by job and the minute they were for, in journal order.
  std::map<std::pair<std::string, std::int64_t>, std::vector<const JournalRecord*>> startsAt;
  std::map<std::pair<std::string, std::int64_t>, std::vector<const JournalRecord*>> ends;
  std::map<std::pair<std::string, std::int64_t>, const JournalRecord*> refusals;
  std::map<std::string, std::vector<const JournalRecord*>> refusalsOf;  // in journal order
  std::vector<const JournalRecord*> states;  // SchedulerStarted and SchedulerStopping
  std::vector<std::pair<std::int64_t, std::int64_t>> untested;
};

bool OfSchedule(const JournalRecord& record, const std::string& path) {
  return record.schedule.empty() || path.empty() || record.schedule == path;
}

RecordIndex IndexRecords(const JournalRecords& records, const std::string& path) {
  RecordIndex index;
  for (const JournalRecord& r : records) {
    switch (r.kind) {
      case RecordKind::JobStarted:
        index.starts[r.job].push_back(&r);
        if (r.minute) index.startsAt[{r.job, *r.minute}].push_back(&r);
        break;
      case RecordKind::JobEnded:
        if (r.jobPid) index.ends[{r.job, *r.jobPid}].push_back(&r);
        break;
      case RecordKind::JobRefused:
        if (!r.minute || !OfSchedule(r, path)) break;
        for (const std::string& job : r.jobs.empty() ? std::vector<std::string>{r.job} : r.jobs) {
          index.refusals.try_emplace({job, *r.minute}, &r);
          index.refusalsOf[job].push_back(&r);
        }
        break;
      case RecordKind::SchedulerStarted:
      case RecordKind::SchedulerStopping:
        if (OfSchedule(r, path)) index.states.push_back(&r);
        break;
      case RecordKind::MinutesUntested:
        if (r.from && r.to && OfSchedule(r, path)) index.untested.emplace_back(*r.from, *r.to);
        break;
      default:
        break;
    }
  }
  return index;
}

// How a start ended: its end record, else still running while no scheduler stopped or
// started since (a restart leaves its jobs without an end line).
JobEnd EndOf(const JournalRecord& start, const RecordIndex& index) {
  JobEnd end;
  if (start.jobPid) {
    const auto it = index.ends.find({start.job, *start.jobPid});
    if (it != index.ends.end()) {
      for (const JournalRecord* r : it->second) {
        if (r->realtimeUsec < start.realtimeUsec) continue;
        end.state = r->signal ? JobEnd::State::Signaled : JobEnd::State::Exited;
        end.atUsec = r->realtimeUsec;
        end.exitStatus = r->exitStatus;
        end.signal = r->signal;
        end.durationUsec = r->durationUsec;
        return end;
      }
    }
  }
  const bool restarted =
      std::any_of(index.states.begin(), index.states.end(),
                  [&](const JournalRecord* s) { return s->realtimeUsec > start.realtimeUsec; });
  end.state = restarted ? JobEnd::State::Unknown : JobEnd::State::Running;
  return end;
}

StartRecord StartOf(const JournalRecord& record, const RecordIndex& index) {
  return StartRecord{record.realtimeUsec, 0, record.jobPid, EndOf(record, index)};
}

// Why a minute with no start and no refusal was not tested, when the records say.
DueMinute::Why WhyUntested(std::int64_t minute, const RecordIndex& index) {
  // The scheduler's last start or stop before the minute ended. A scheduler started after a
  // stop also names the minutes it did not test; the stop says more about why.
  const JournalRecord* last = nullptr;
  for (const JournalRecord* s : index.states) {
    if (s->realtimeUsec < (minute + 60) * kUsec) last = s;
  }
  if (last != nullptr && last->kind == RecordKind::SchedulerStopping)
    return DueMinute::Why::SchedulerNotRunning;
  for (const auto& [from, to] : index.untested) {
    if (minute >= from && minute <= to) return DueMinute::Why::NoPass;
  }
  if (last != nullptr) return DueMinute::Why::None;
  // None before: not running then if the first record after it is a start.
  if (!index.states.empty() && index.states.front()->kind == RecordKind::SchedulerStarted)
    return DueMinute::Why::SchedulerNotRunning;
  return DueMinute::Why::None;
}

// A refusal that repeats every pass is logged once and then once an hour, so a minute with no
// record of its own was refused too when the job's last refusal came less than an hour before
// it and neither a start of the job nor a start or stop of the scheduler came in between.
const JournalRecord* RepeatedRefusal(const std::string& key, std::int64_t minute,
                                     const RecordIndex& index) {
  const auto refusals = index.refusalsOf.find(key);
  if (refusals == index.refusalsOf.end()) return nullptr;
  const JournalRecord* last = nullptr;
  for (const JournalRecord* r : refusals->second) {
    if (r->minute && *r->minute < minute) last = r;
  }
  if (last == nullptr || minute - *last->minute >= 3600) return nullptr;
  const std::int64_t after = *last->minute;
  if (const auto starts = index.starts.find(key); starts != index.starts.end()) {
    for (const JournalRecord* s : starts->second) {
      if (s->minute && *s->minute > after && *s->minute <= minute) return nullptr;
    }
  }
  for (const JournalRecord* s : index.states) {
    if (s->realtimeUsec > last->realtimeUsec && s->realtimeUsec < (minute + 60) * kUsec)
      return nullptr;
  }
  return last;
}

DueMinute WhatHappened(const std::string& key, const Run& run, const RecordIndex& index,
                       std::map<const JournalRecord*, bool>& used) {
  DueMinute due;
  due.minute = run;
  const auto starts = index.startsAt.find({key, run.epoch});
  if (starts != index.startsAt.end()) {
    for (const JournalRecord* r : starts->second) {
      if (used[r]) continue;
      used[r] = true;
      due.outcome = DueMinute::Outcome::Started;
      due.start = StartOf(*r, index);
      return due;
    }
  }
  if (const auto it = index.refusals.find({key, run.epoch}); it != index.refusals.end()) {
    due.outcome = DueMinute::Outcome::Refused;
    due.reason = it->second->reason;
    due.message = it->second->message;
    return due;
  }
  due.why = WhyUntested(run.epoch, index);
  if (due.why == DueMinute::Why::None) {
    if (const JournalRecord* r = RepeatedRefusal(key, run.epoch, index)) {
      due.outcome = DueMinute::Outcome::Refused;
      due.reason = r->reason;
      due.message = r->message;
      return due;
    }
  }
  due.outcome = due.why == DueMinute::Why::None ? DueMinute::Outcome::NoRecord
                                                : DueMinute::Outcome::NotTested;
  return due;
}

// The starts of a job that belong to no due minute listed, from `from` on.
std::vector<UnmatchedStart> Unmatched(const JobHistory& history, const Schedule* schedule,
                                      const Job* job, MinuteClock& clock, std::int64_t from,
                                      std::int64_t until, const RecordIndex& index,
                                      const std::map<const JournalRecord*, bool>& used,
                                      const std::string& path) {
  std::vector<UnmatchedStart> unmatched;
  const auto starts = index.starts.find(history.key);
  if (starts == index.starts.end()) return unmatched;
  for (const JournalRecord* r : starts->second) {
    const std::int64_t minute = r->minute.value_or(r->realtimeUsec / kUsec);
    if (minute < from || minute > until) continue;
    if (const auto it = used.find(r); it != used.end() && it->second) continue;
    UnmatchedStart extra{UnmatchedStart::Why::NotDue, StartOf(*r, index), r->minute, r->schedule};
    if (!OfSchedule(*r, path)) {
      extra.why = UnmatchedStart::Why::OtherSchedule;
    } else if (schedule != nullptr && job != nullptr && r->minute &&
               schedule->isDue(*job, clock.minuteOf(*r->minute))) {
      extra.why = UnmatchedStart::Why::Again;
    }
    unmatched.push_back(std::move(extra));
  }
  return unmatched;
}

}  // namespace

std::vector<Run> DueMinutesBack(const Schedule& schedule, std::uint32_t job, LocalZone& zone,
                                int firstWeekday, std::int64_t since, std::int64_t until,
                                std::size_t count) {
  const Job& entry = schedule.jobs[job];
  if (entry.time == Job::kNone) return {};
  return PreviousRuns(schedule.times[entry.time].spec, firstWeekday, zone, since, until, count);
}

Mark MarkOf(const DueMinute& due) {
  switch (due.outcome) {
    case DueMinute::Outcome::Started:
      break;
    case DueMinute::Outcome::Refused:
      return Mark::Refused;
    case DueMinute::Outcome::NotTested:
      return Mark::NotTested;
    case DueMinute::Outcome::NoRecord:
      return Mark::NoRecord;
  }
  switch (due.start->end.state) {
    case JobEnd::State::Exited:
      return due.start->end.exitStatus == 0 ? Mark::Succeeded : Mark::Failed;
    case JobEnd::State::Signaled:
      return Mark::Failed;
    case JobEnd::State::Running:
      return Mark::Running;
    case JobEnd::State::Unknown:
      break;
  }
  return Mark::EndUnknown;
}

std::vector<JobHistory> JobHistories(const Schedule& schedule, LocalZone& zone, int firstWeekday,
                                     const LastRequest& request, const JournalRecords& records) {
  const RecordIndex index = IndexRecords(records, request.schedulePath);
  MinuteClock clock(zone, firstWeekday);
  std::map<const JournalRecord*, bool> used;
  std::vector<JobHistory> histories;
  const auto wanted = [&](const std::string& key) {
    return request.only.empty() ||
           std::find(request.only.begin(), request.only.end(), key) != request.only.end();
  };
  for (std::uint32_t i = 0; i < schedule.jobs.size(); ++i) {
    const Job& job = schedule.jobs[i];
    if (!wanted(job.key)) continue;
    JobHistory history;
    history.key = job.key;
    if (job.time != Job::kNone) history.time = schedule.times[job.time].text;
    std::vector<Run> runs = DueMinutesBack(schedule, i, zone, firstWeekday, request.since,
                                           request.until, request.count.value_or(kMaxCount));
    std::reverse(runs.begin(), runs.end());
    for (const Run& run : runs) history.minutes.push_back(WhatHappened(job.key, run, index, used));
    for (DueMinute& due : history.minutes) {
      if (due.start) due.start->utcOffset = zone.offsetAt(due.start->atUsec / kUsec);
    }
    // With a count, only the stretch the listed minutes cover.
    const std::int64_t from = request.count && !runs.empty() ? runs.front().epoch : request.since;
    history.unmatched = Unmatched(history, &schedule, &job, clock, from, request.until, index, used,
                                  request.schedulePath);
    for (UnmatchedStart& extra : history.unmatched)
      extra.start.utcOffset = zone.offsetAt(extra.start.atUsec / kUsec);
    histories.push_back(std::move(history));
  }
  // Jobs asked for that the schedule no longer has: their starts, none of them due.
  for (const std::string& key : request.only) {
    if (std::any_of(schedule.jobs.begin(), schedule.jobs.end(),
                    [&](const Job& job) { return job.key == key; }))
      continue;
    JobHistory history;
    history.key = key;
    history.inSchedule = false;
    history.unmatched = Unmatched(history, nullptr, nullptr, clock, request.since, request.until,
                                  index, used, request.schedulePath);
    histories.push_back(std::move(history));
  }
  return histories;
}

namespace {

JournalQuery QueryOf(const Options& options) {
  JournalQuery query;
  query.files = options.journalFiles;
  query.directory = options.journalDirectory;
  query.edition = std::to_string(GetServerTypeForCurrentApp());
  if (options.jobs.size() == 1) query.job = options.jobs.front();
  return query;
}

// The earliest instant the listed minutes need: since, or with a count the earliest of the
// latest `count` due minutes of every job, looked for no further back than the journal goes.
std::int64_t SpanStart(const Schedule& schedule, LocalZone& zone, int firstWeekday,
                       const LastRequest& request, std::int64_t journalStart) {
  std::int64_t start = request.until;
  for (std::uint32_t i = 0; i < schedule.jobs.size(); ++i) {
    const Job& job = schedule.jobs[i];
    if (!request.only.empty() &&
        std::find(request.only.begin(), request.only.end(), job.key) == request.only.end())
      continue;
    const std::vector<Run> runs = DueMinutesBack(schedule, i, zone, firstWeekday, journalStart,
                                                 request.until, *request.count);
    start = std::min(start, runs.empty() ? journalStart : runs.back().epoch);
  }
  return start;
}

std::string JournalText(const Options& options) {
  if (options.journalDirectory) return "journal folder " + *options.journalDirectory;
  if (options.journalFiles.empty()) return "this user's journal";
  std::string list;
  for (const std::string& file : options.journalFiles) list += (list.empty() ? "" : ", ") + file;
  return "journal " + std::string(options.journalFiles.size() == 1 ? "file " : "files ") + list;
}

// The span and the count asked for; nullopt with the complaint when a minute is wrong.
std::optional<LastRequest> RequestOf(const Options& options, Seeing& seeing, std::int64_t now,
                                     std::string& error) {
  LastRequest request;
  request.only = options.jobs;
  // A minute's pass comes about a second into it: the minute of now counts once that is past.
  const std::optional<std::int64_t> until =
      options.until
          ? ResolveMinute(options.until, "--until " + options.untilText, seeing.zone, now, error)
          : std::optional<std::int64_t>(now - 2);
  if (!until) return std::nullopt;
  request.until = *until;
  request.count = options.since ? options.count : options.count.value_or(5);
  if (options.since) {
    const std::optional<std::int64_t> since =
        ResolveMinute(options.since, "--since " + options.sinceText, seeing.zone, now, error);
    if (!since) return std::nullopt;
    request.since = *since;
  }
  return request;
}

// The last lines of each of the latest failed or killed runs listed.
void AddOutput(JobHistory& history, const JournalQuery& query) {
  std::size_t runs = 0;
  for (auto due = history.minutes.rbegin(); due != history.minutes.rend() && runs < kOutputRuns;
       ++due) {
    if (MarkOf(*due) != Mark::Failed || !due->start->pid || !due->start->end.atUsec) continue;
    ++runs;
    // The job cannot have run before its minute began.
    due->output = ReadJobLines(query, *due->start->pid, due->minute.epoch * kUsec,
                               *due->start->end.atUsec + kLateLineUsec, kOutputLines);
  }
}

}  // namespace

HistoryRead ReadHistories(const Schedule& schedule, LocalZone& zone, int firstWeekday,
                          LastRequest request, bool hasSince, JournalQuery query) {
  HistoryRead read;
  if (!hasSince) {
    // The latest due minutes, looked for no further back than the journal goes; a journal
    // that cannot be read is said before any looking.
    auto first = FirstRecordUsec(query);
    if (const auto* none = std::get_if<JournalUnavailable>(&first)) {
      read.unavailable = *none;
      return read;
    }
    const std::optional<std::int64_t> firstUsec = std::get<std::optional<std::int64_t>>(first);
    std::int64_t start = firstUsec ? *firstUsec / kUsec : request.until - 31 * kSecondsPerDay;
    if (request.earliest) start = std::max(start, *request.earliest);
    request.since = SpanStart(schedule, zone, firstWeekday, request, start);
  }
  read.since = request.since;
  query.sinceUsec = request.since * kUsec;
  // The records of jobs neither in the schedule nor asked for would only be read and dropped.
  if (!query.job) {
    query.jobs.emplace(request.only.begin(), request.only.end());
    for (const Job& job : schedule.jobs) query.jobs->insert(job.key);
  }
  auto records = ReadJournal(query);
  if (const auto* none = std::get_if<JournalUnavailable>(&records)) {
    read.unavailable = *none;
    return read;
  }
  read.jobs =
      JobHistories(schedule, zone, firstWeekday, request, std::get<JournalRecords>(records));
  return read;
}

LastFindings InspectLast(const Options& options, const std::string& argv0, std::string& error) {
  LastFindings findings;
  Seeing seeing = LookAround();
  const ScheduleRead read =
      ReadScheduleAt(options.file ? *options.file : DefaultSchedulePath(argv0).path, argv0);
  findings.schedulePath = read.path;
  findings.problem = read.problem;
  findings.journal = JournalText(options);
  std::optional<LastRequest> request = RequestOf(options, seeing, Now(), error);
  if (!request) return findings;
  request->schedulePath = read.path;
  JournalQuery query = QueryOf(options);
  query.schedule = read.path;
  if (read.problem) {
    // Nothing to look for without a schedule; a journal that cannot be read is still said.
    auto first = FirstRecordUsec(query);
    if (const auto* none = std::get_if<JournalUnavailable>(&first)) findings.unavailable = *none;
    return findings;
  }
  HistoryRead histories = ReadHistories(read.schedule(), seeing.zone, seeing.firstWeekday, *request,
                                        options.since.has_value(), query);
  if (histories.unavailable) {
    findings.unavailable = histories.unavailable;
    return findings;
  }
  findings.since = histories.since;
  findings.until = request->until;
  findings.sinceOffset = seeing.zone.offsetAt(histories.since);
  findings.untilOffset = seeing.zone.offsetAt(request->until);
  findings.jobs = std::move(histories.jobs);
  if (options.jobs.size() == 1) {
    for (JobHistory& history : findings.jobs) AddOutput(history, query);
  }
  return findings;
}

}  // namespace velmora::inspect
