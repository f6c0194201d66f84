// SPDX-License-Identifier: MIT
// What check, next, explain, due and status find: plain values, built by the commands from the
// scheduler's own code and printed by the renderers (render.h), which decide nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "schedule/launcher.h"
#include "tools/velmora-schedule/common.h"
#include "tools/velmora-schedule/journal_reader.h"
#include "tools/velmora-schedule/last.h"
#include "tools/velmora-schedule/running_scheduler.h"
#include "tools/velmora-schedule/user_manager.h"

namespace velmora::inspect {

// ---------------------------------------------------------------------------------------------
// check and next

struct JobFindings {
  const Job* job = nullptr;
  std::vector<Run> next;
  std::vector<Warning> warnings;
};

struct ScheduleFindings {
  std::string path;
  std::optional<ScheduleProblem> problem;
  ScheduleResult loaded = ScheduleError{};
  std::vector<JobFindings> jobs;
  std::vector<Warning> warnings;
  // The entries of "Jobs" as the file holds them, a repeated key counted each time.
  std::size_t entryCount = 0;

  std::size_t warningCount() const;
  std::size_t noteCount() const;
};

// What a listing of runs is made with: what the scheduler sees, where the listing starts,
// how many runs were asked for, whether --until ends it, and now (for "in 3 h").
struct Listing {
  Setting seeing;
  std::optional<Run> from;  // text of check without --from: not shown
  std::size_t count = 0;
  bool until = false;
  bool isCheck = false;
  std::int64_t now = 0;
};

// What the scheduler finds in the file at path (see ReadScheduleAt).
ScheduleFindings ReadFindings(const std::string& path, const std::string& argv0);
// The warnings of the schedule itself (a repeated key, a refused "oci") and of each job of
// `only` (all when empty), with its runs from `from`.
void InspectJobs(ScheduleFindings& findings, Seeing& seeing, std::int64_t from, std::size_t count,
                 const std::vector<std::string>& only, std::optional<int> weekStart);
// The warnings of the schedule as compiled, before its jobs: repeated keys, a refused "oci".
std::vector<Warning> ScheduleWarnings(const Schedule& schedule);

// ---------------------------------------------------------------------------------------------
// explain

struct Explanation {
  std::string text;
  TimeSpec spec;
  bool hasFields = false;  // five fields or more
  std::vector<Run> runs;
  std::optional<std::string> note;
  std::vector<Warning> warnings;
  std::string words;
};

// ---------------------------------------------------------------------------------------------
// due

// What the launcher would be asked.
struct LaunchCall {
  std::string path;
  std::vector<std::string> arguments;
  std::optional<platform::EnvironmentList> environment;
};

struct DueLaunch {
  const Job* job = nullptr;
  std::optional<LaunchCall> call;
  std::optional<std::string> refusal;  // the line the scheduler logs
};

// The scheduler's executable whose bundle gives the launch path, and where it was found.
struct SchedulerPlace {
  std::string executable;
  std::string source;
};

struct DueFindings {
  ScheduleFindings schedule;
  std::int64_t wall = 0;                     // the minute's wall clock
  std::vector<std::int64_t> instants;        // when it comes: none, once or twice
  platform::LocalTime minute;                // as a pass sees it
  LaunchTarget target{LaunchRefusal{}, {}};  // found before any launch is tried
  SchedulerPlace place;
  std::optional<platform::EnvironmentList> inherited;  // the running scheduler's
  std::optional<int> servingPid;
  std::vector<DueLaunch> launches;

  std::size_t refusedCount() const;
};

// ---------------------------------------------------------------------------------------------
// status

struct NextDue {
  const Job* job = nullptr;
  Run run;
};

// A job's latest due minutes with what happened in each (the last is its last run), and its
// next run, as a timer list shows LAST and NEXT.
struct StatusJob {
  std::string key;
  std::optional<Run> next;
  std::vector<DueMinute> recent;  // ascending, at most kRecentMinutes
};

// How many due minutes the history strip of a job shows, looked for at most this far back.
inline constexpr std::size_t kRecentMinutes = 14;
inline constexpr std::int64_t kRecentLookBackDays = 92;

// What keeps the user's manager running the scheduler, and each job's last and next.
struct StatusExtras {
  std::vector<StatusJob> jobs;
  std::optional<std::string> journalMissing;  // why there is no last run to tell
  UnitState unit;
  std::optional<bool> linger;
};

struct StatusFindings {
  std::int64_t now = 0;
  ScheduleFindings schedule;
  ServerType edition = 0;
  DefaultPath defaults;
  std::vector<RunningScheduler> running;
  const RunningScheduler* serving = nullptr;  // in running
  std::vector<VariableDifference> differences;
  bool theirs = false;                   // the setting below is the running scheduler's
  Setting ours;                          // this shell's
  Setting seeing;                        // the scheduler's, when one runs
  std::optional<std::int64_t> nextPass;  // nullopt when no scheduler runs to make it
  Run passMinute;
  std::optional<NextDue> nextDue;
  StatusExtras extras;
  std::vector<std::string> attention;
  // What the renderers print and must not look up themselves: the offset and the zone's name
  // now, and whether the marks may be coloured.
  long nowOffset = 0;
  std::string nowZoneName;
  bool colour = false;
};

}  // namespace velmora::inspect
