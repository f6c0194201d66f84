// SPDX-License-Identifier: MIT
// velmora-schedule last: for each job, the minutes it was due in a span and what happened in
// each, from the scheduler's records in the journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/velmora-schedule/common.h"
#include "tools/velmora-schedule/journal_reader.h"

namespace velmora::inspect {

// How a started job ended, as far as the journal tells.
struct JobEnd {
  enum class State { Exited, Signaled, Running, Unknown } state = State::Unknown;
  std::optional<std::int64_t> atUsec;  // when the end was recorded
  std::optional<std::int64_t> exitStatus;
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> durationUsec;
};

struct StartRecord {
  std::int64_t atUsec = 0;
  long utcOffset = 0;  // in effect then
  std::optional<std::int64_t> pid;
  JobEnd end;
};

// One minute in which the job was due, and what happened.
struct DueMinute {
  enum class Outcome {
    Started,
    Refused,
    NotTested,  // no pass tested the minute
    NoRecord,   // the journal tells nothing about it
  };
  enum class Why { None, SchedulerNotRunning, NoPass };
  Run minute;
  Outcome outcome = Outcome::NoRecord;
  std::optional<StartRecord> start;
  std::string reason;   // Refused: the reason's code
  std::string message;  // Refused: the line the scheduler logged
  Why why = Why::None;  // NotTested
  // Started and failed or killed, with one job asked for: the last lines its process wrote.
  std::optional<JobLines> output;
};

// How a due minute reads at a glance: what the history strip of status shows for it.
enum class Mark { Succeeded, Failed, Refused, NotTested, NoRecord, Running, EndUnknown };
Mark MarkOf(const DueMinute& due);

// A start that is no due minute's first start.
struct UnmatchedStart {
  enum class Why {
    NotDue,         // this schedule does not make the job due in that minute
    Again,          // a second start for a minute already started (a restart tested it again)
    OtherSchedule,  // written by a scheduler of another schedule
  } why = Why::NotDue;
  StartRecord start;
  std::optional<std::int64_t> minute;
  std::string schedule;
};

struct JobHistory {
  std::string key;
  std::optional<std::string> time;  // nullopt: no "time", or no longer in the schedule
  bool inSchedule = true;
  std::vector<DueMinute> minutes;  // ascending
  std::vector<UnmatchedStart> unmatched;
};

struct LastFindings {
  std::string schedulePath;
  std::optional<ScheduleProblem> problem;
  std::string journal;  // what was read: "this user's journal", a file, a folder
  std::optional<JournalUnavailable> unavailable;
  // The span looked at; nullopt when nothing was (no schedule, or no journal).
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  long sinceOffset = 0;
  long untilOffset = 0;
  std::vector<JobHistory> jobs;
};

// How many of a failed run's last lines `last --job` shows, and for how many such runs.
inline constexpr std::size_t kOutputLines = 10;
inline constexpr std::size_t kOutputRuns = 5;
// journald stamps a line when it takes it from the stream, which may be after the scheduler
// logged the job's end: lines that late still count as the run's.
inline constexpr std::int64_t kLateLineUsec = 2000000;

// The due minutes of each job of schedule (or of `only`) in [since, until] (minute starts),
// at most `count` of them per job, the latest ones, with what the records say of each. now: the
// time of looking (a start with no end is running only while its scheduler still runs).
struct LastRequest {
  std::int64_t since = 0;
  std::int64_t until = 0;
  std::optional<std::size_t> count;
  std::vector<std::string> only;
  std::string schedulePath;
  // Without since: no further back than this, whatever the journal holds.
  std::optional<std::int64_t> earliest;
};
std::vector<JobHistory> JobHistories(const Schedule& schedule, LocalZone& zone, int firstWeekday,
                                     const LastRequest& request, const JournalRecords& records);

// The due minutes of a job (by the scheduler's own due test) from the local minute holding
// `until` back to the one holding `since`, latest first, at most count.
std::vector<Run> DueMinutesBack(const Schedule& schedule, std::uint32_t job, LocalZone& zone,
                                int firstWeekday, std::int64_t since, std::int64_t until,
                                std::size_t count);

// The latest due minutes of each job of the request with what the journal says of each: the
// one reading of the journal that last and status share. Without request.since (hasSince
// false) the minutes are looked for back to the journal's first record of the query (31 days
// when it holds none) and `since` is set to the earliest one needed.
struct HistoryRead {
  std::int64_t since = 0;
  std::vector<JobHistory> jobs;
  std::optional<JournalUnavailable> unavailable;
};
HistoryRead ReadHistories(const Schedule& schedule, LocalZone& zone, int firstWeekday,
                          LastRequest request, bool hasSince, JournalQuery query);

// The command: reads the schedule, the journal, and puts them together.
LastFindings InspectLast(const Options& options, const std::string& argv0, std::string& error);

}  // namespace velmora::inspect
