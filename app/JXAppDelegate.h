// SPDX-License-Identifier: MIT
// The application delegate: runs a pass over the schedule at launch and then about one
// second into every minute.
//
// One job entry's road: the pass gets the compiled schedule (schedule/schedule.h: read and
// compiled only when the file changed), takes the moment, asks each job's compiled time
// time specification whether the minute is due (schedule/time_spec.h), starts each due job
// (schedule/launcher.h), writes what it did to the journal, and arms the next pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal.h"
#include "edition/edition.h"
#include "platform/platform.h"
#include "schedule/cache.h"
#include "schedule/launcher.h"

namespace velmora {

namespace platform {
class Window;  // never defined: the scheduler shows nothing
}

// Seconds until the next pass: 61 minus the end second when the pass ended in the minute it
// began (only the minute is compared), else 1.0, so the next pass lands about one second
// into the next minute, or at once after a pass that overran its minute.
double NextPassDelay(int passMinute, const platform::LocalTime& end);

class JXAppDelegate : public platform::ApplicationDelegate {
 public:
  // edition: the ServerType this delegate serves; lookups: where the group rule's account
  // lookups go (null: a thread of the delegate's own). Only tests pass others.
  explicit JXAppDelegate(platform::Platform& platform,
                         ServerType edition = GetServerTypeForCurrentApp(),
                         platform::GroupLookups* lookups = nullptr);

  void applicationDidFinishLaunching() override;
  // SIGHUP: a pass now, with the schedule read afresh.
  void applicationShouldReload() override;
  // Writes the shell's stop line with the edition, as every record of the scheduler has it.
  bool applicationWillStop(const platform::LogRecord& record) override;

  // One pass: get the schedule, launch every due job, arm the next pass. Edition 0 logs
  // "error: unknown app type" and arms nothing, which halts the scheduler for good.
  void loadSchedule();

  // Writes the command text into the next free numbered file of the group job folder.
  void writeCmdFile(std::string_view command);

  platform::Window* window() const { return _window.load(); }
  void setWindow(platform::Window* window) { _window.store(window); }

 private:
  // The schedule for the pass at now: the kept one while its file is unchanged (kept), else
  // read afresh, walking the folder chain, which creates missing folders.
  struct Current {
    const ScheduleResult& loaded;
    bool kept = false;
  };
  Current currentSchedule(const platform::LocalTime& now);
  // A file caught half-written (it does not parse yet): read again a few times early in the
  // minute of the pass at now.
  const ScheduleResult& rereadIfMidWrite(const ScheduleResult& first,
                                         const platform::LocalTime& now);
  // Who may have written a schedule that this scheduler obeys, for a read at now.
  ScheduleTrust trust(std::int64_t now);
  // Whether the pass at now leaves its minute to a pass soon after: its schedule is refused
  // only because a group's accounts are still being looked up, which mostly takes moments.
  // Within kVerdictWait of the minute's first such pass and while a pass kVerdictPause later
  // still falls in the minute; past that the refusal stands for the minute.
  bool awaitVerdict(const ScheduleResult& loaded, const platform::LocalTime& now);
  // Says once why the schedule gives no jobs, and once when it loads again.
  void reportSchedule(const ScheduleResult& loaded);
  // Says the file's duplicate keys when they first come, change, or come back after a read
  // without them; a read that finds the same ones (a burst of SIGHUPs reads the file once a
  // signal) says nothing.
  void reportDuplicates(const ScheduleResult& loaded);
  // The due jobs of one pass refused for one cause (keys view the pass's schedule).
  struct RefusedJobs {
    LaunchError error;
    std::vector<std::string_view> keys;
  };
  // Tests every job against the minute and starts the due ones, until a stop is requested.
  struct Outcome {
    bool due = false;       // some job was due: the pass did work worth timing
    bool started = false;   // some job started
    bool recorded = false;  // the minute was handed to the record, before its first launch
  };
  Outcome runDueJobs(const Schedule& schedule, const platform::LocalTime& now);
  // Whether this pass tests its minute. A minute at or before the last one tested (by this
  // scheduler, or by the one before it) is tested again only when the clock went back a
  // minute or more, measured by the time since boot; across a restart of the machine, where
  // nothing can be measured, only a minute before the recorded one is. Says which minutes no
  // pass tested, and when the clock went back so that minutes are tested again.
  bool takeMinute(const platform::LocalTime& now);
  // Hands the tested minute to the record; a failure is said when it comes or changes.
  void recordMinute(const platform::LocalTime& now, bool startedJobs);

  platform::Platform& platform_;
  const ServerType edition_;
  // The same platform, with per-pass error lines said once an hour while they repeat.
  RepeatedLines repeated_;
  platform::Platform pass_;

  // The group rule's account lookups, made off the pass (unless a test gave its own); the
  // cache below refers to them.
  std::unique_ptr<platform::GroupLookups> ownLookups_;
  GroupVerdicts verdicts_;
  ScheduleCache cache_;
  std::string schedulePath_;                      // from the last walk of the folder chain
  std::optional<ScheduleError> scheduleProblem_;  // the reason last said, if any
  std::vector<std::string> duplicatesSaid_;       // the duplicate keys last said, if any
  bool reportOwed_ = false;  // a read left unreported while its pass waited for a verdict
  // The local minute (its first second) whose test waits for a verdict, and since when.
  struct Waiting {
    std::int64_t minute = 0;
    std::int64_t since = 0;
  };
  std::optional<Waiting> waiting_;
  std::optional<platform::TestedMinute> lastTested_;
  bool previousRead_ = false;               // the record of the scheduler before was looked at
  std::optional<std::string> recordFault_;  // the failure to record last said, if any
  std::atomic<platform::Window*> _window{nullptr};  // not owned; unused by the scheduler
};

}  // namespace velmora
