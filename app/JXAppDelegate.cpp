// SPDX-License-Identifier: MIT
#include "app/JXAppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/civil.h"
#include "base/version.h"
#include "cmdfile/cmdfile.h"
#include "platform/memory.h"

namespace velmora {

namespace {

// A schedule that is empty or does not parse and was modified this recently may be a write
// under way: an editor that truncates the file and writes it in place takes a few seconds.
constexpr std::int64_t kMidWriteNs = std::int64_t{3} * 1000000000;
constexpr int kMidWriteRetries = 10;
constexpr double kMidWritePause = 0.3;
constexpr int kMidWriteLastSecond = 10;

// A schedule refused while a group's accounts are looked up is looked at again this often
// (a lookup in the account files takes milliseconds), for this many seconds: a directory
// service that takes longer costs the minute.
constexpr double kVerdictPause = 0.25;
constexpr std::int64_t kVerdictWait = 10;

// The first second of the local minute that holds the moment epoch at offset: offsets need not
// be whole minutes.
std::int64_t LocalMinuteStart(std::int64_t epoch, long utcOffset) {
  const std::int64_t wall = epoch + utcOffset;
  return epoch - (wall - FloorDiv(wall, 60) * 60);
}

}  // namespace

double NextPassDelay(int passMinute, const platform::LocalTime& end) {
  if (end.minute == passMinute) return 61.0 - end.second;
  return 1.0;
}

JXAppDelegate::JXAppDelegate(platform::Platform& platform, ServerType edition,
                             platform::GroupLookups* lookups)
    : platform_(platform),
      edition_(edition),
      repeated_(platform.log),
      pass_{platform.clock, platform.files, platform.launcher,
            repeated_,      platform.timer, platform.environment},
      ownLookups_(lookups ? nullptr : std::make_unique<platform::GroupLookups>()),
      verdicts_(platform.environment.userId(), lookups ? *lookups : *ownLookups_) {}

void JXAppDelegate::applicationDidFinishLaunching() {
  platform_.launcher.onChildExit([this](const platform::ChildExit& child) {
    platform_.log.write(JobEndedRecord(edition_, child));
  });
  if (edition_ != 0) {
    // What every pass goes by: a user unit may start before the desktop session exports LANG
    // or TZ, and this line makes that visible.
    // Only the path: the first pass makes the folders and says what stands in the way.
    const std::optional<std::string> data = platform_.environment.applicationSupportFolder();
    const std::string path =
        data ? ScheduleFilePath(EditionFolderPath(*data, edition_)) : std::string();
    platform_.log.write(
        SchedulerStartedRecord(edition_, path, platform_.clock.describe(), kPackageVersion));
  }
  loadSchedule();
}

JXAppDelegate::Current JXAppDelegate::currentSchedule(const platform::LocalTime& now) {
  if (!schedulePath_.empty()) {
    if (const ScheduleResult* kept = cache_.unchanged(platform_.files, schedulePath_, now.epoch))
      return {*kept, true};
  }
  schedulePath_ = ScheduleFilePath(VelmoraApplicationSupportFolder(pass_, edition_));
  return {rereadIfMidWrite(cache_.load(platform_.files, schedulePath_, trust(now.epoch)), now),
          false};
}

ScheduleTrust JXAppDelegate::trust(std::int64_t now) {
  return {platform_.environment.userId(), platform_.environment.groupId(), 4, &verdicts_, now};
}

const ScheduleResult& JXAppDelegate::rereadIfMidWrite(const ScheduleResult& first,
                                                      const platform::LocalTime& now) {
  const ScheduleResult* loaded = &first;
  // The time goes on by the pauses alone: a read takes moments, and the pass reads the clock
  // once.
  double waited = 0;
  for (int attempt = 0; attempt < kMidWriteRetries; ++attempt) {
    // Only a file that is empty or does not parse may be a write under way: a FIFO or a root
    // that is not a dictionary stays what it is.
    if (*loaded || (loaded->error().fault != ScheduleFault::NotPropertyList &&
                    loaded->error().fault != ScheduleFault::Empty))
      break;
    const std::int64_t atNs = now.epoch * 1000000000 + static_cast<std::int64_t>(waited * 1e9);
    const platform::Result<platform::FileInfo> file = platform_.files.status(schedulePath_);
    if (!file || file->modifiedNs < atNs - kMidWriteNs ||
        now.second + waited >= kMidWriteLastSecond)
      break;
    platform_.clock.sleep(kMidWritePause);
    waited += kMidWritePause;
    loaded = &cache_.load(platform_.files, schedulePath_,
                          trust(now.epoch + static_cast<std::int64_t>(waited)));
  }
  return *loaded;
}

bool JXAppDelegate::awaitVerdict(const ScheduleResult& loaded, const platform::LocalTime& now) {
  if (loaded || loaded.error().distrust != DistrustKind::GroupPending) return false;
  const std::int64_t minute = LocalMinuteStart(now.epoch, now.utcOffset);
  if (!waiting_ || waiting_->minute != minute) waiting_ = Waiting{minute, now.epoch};
  // Second 58 at the latest: the pass a pause later must not fall in the next minute, which
  // would leave this one untested without a word.
  return now.epoch - waiting_->since < kVerdictWait && now.second < 59;
}

void JXAppDelegate::reportSchedule(const ScheduleResult& loaded) {
  // No schedule yet is normal, and so is one that was removed; every other reason for a pass
  // without jobs is said once, and a schedule that loads after one of them says so.
  if (loaded) {
    if (scheduleProblem_) {
      platform_.log.write(ScheduleLoadedAgainRecord(edition_, schedulePath_));
    }
    scheduleProblem_.reset();
    return;
  }
  if (loaded.error().fault == ScheduleFault::Missing) {
    scheduleProblem_.reset();
    return;
  }
  if (scheduleProblem_ == loaded.error()) return;
  scheduleProblem_ = loaded.error();
  platform_.log.write(ScheduleNotUsedRecord(edition_, schedulePath_, Describe(*scheduleProblem_),
                                            TextOf(scheduleProblem_->fault).code));
}

namespace {

// A tested minute as the moment of its pass.
platform::LocalTime MomentOf(const platform::TestedMinute& tested) {
  platform::LocalTime moment;
  moment.epoch = tested.at;
  moment.utcOffset = tested.utcOffset;
  return moment;
}

}  // namespace

bool JXAppDelegate::takeMinute(const platform::LocalTime& now) {
  // A scheduler restarted within a minute finds that minute tested by the one before it. A
  // record of only the minutes that started jobs cannot tell which minutes went untested.
  bool gapKnown = true;
  if (!previousRead_ && platform_.minutes) {
    previousRead_ = true;
    const platform::PreviousMinute before = platform_.minutes->previous();
    if (before.minute) {
      lastTested_ = *before.minute;
      gapKnown = before.minute->last;
    } else if (before.kind == platform::PreviousMinute::Kind::Invalid) {
      platform_.log.write(TestedMinuteRecordIgnoredRecord(edition_, before.where, now));
    }
  }
  if (lastTested_) {
    const platform::TestedMinute& last = *lastTested_;
    const std::int64_t nowStart = LocalMinuteStart(now.epoch, now.utcOffset);
    const std::int64_t lastStart = LocalMinuteStart(last.at, last.utcOffset);
    const std::int64_t utcGap = FloorDiv(now.epoch, 60) - FloorDiv(last.at, 60);
    // Local minutes apart: more than the UTC ones when the zone moved the wall clock forward
    // (another zone, or a zone file changed under a running scheduler).
    const std::int64_t localGap =
        FloorDiv(now.epoch + now.utcOffset, 60) - FloorDiv(last.at + last.utcOffset, 60);
    if (nowStart <= lastStart) {
      // The same minute again, or an earlier one: the clock was set back (a change of
      // daylight-saving time moves only the offset, and so gives a later start). How far is
      // measured by the time since boot, which no one sets; minute labels alone would take a
      // step of a few seconds across a minute's start for a minute. Across a restart of the
      // machine nothing can be measured: then only an earlier minute counts.
      bool wentBack = nowStart < lastStart;
      // A stamp later than now (of no pass of this boot) measures nothing either.
      if (last.bootNs > 0 && now.bootNs >= last.bootNs) {
        const std::int64_t passed = FloorDiv(now.bootNs - last.bootNs, 1000000000);
        wentBack = last.at + passed - now.epoch >= 60;
      }
      if (!wentBack) return false;
      // The minutes since are tested again, and jobs due in them run twice.
      platform_.log.write(ClockWentBackRecord(edition_, MomentOf(last), now));
    } else if (const std::int64_t gap = std::max(utcGap, localGap); gap > 1 && gapKnown) {
      platform::LocalTime first = MomentOf(last);
      first.epoch = last.at + 60;
      platform::LocalTime end = now;
      end.epoch = now.epoch - 60;
      platform_.log.write(MinutesUntestedRecord(edition_, first, end, gap - 1));
    }
  }
  lastTested_ = platform::TestedMinute{now.epoch, now.utcOffset, now.bootNs, true};
  return true;
}

void JXAppDelegate::recordMinute(const platform::LocalTime& now, bool startedJobs) {
  const Result<bool> recorded = platform_.minutes->record(now, startedJobs);
  if (!recorded) {
    if (recordFault_ == recorded.error().description) return;
    recordFault_ = recorded.error().description;
    platform_.log.write(TestedMinuteNotRecordedRecord(edition_, *recordFault_));
  } else if (*recorded) {
    recordFault_.reset();
  }
}

JXAppDelegate::Outcome JXAppDelegate::runDueJobs(const Schedule& schedule,
                                                 const platform::LocalTime& now) {
  std::optional<LaunchTarget> target;  // worked out at the first due job
  Outcome outcome;
  // Refusals for one cause make one line, in the order the causes first came.
  std::vector<RefusedJobs> refused;
  const std::vector<std::uint32_t> due = schedule.dueJobs(now);
  outcome.due = !due.empty();
  for (std::size_t at = 0; at < due.size(); ++at) {
    // A stop request ends a long pass here, between two launches. The minute counts as
    // tested: a scheduler started after this one does not start its jobs again.
    if (platform_.timer.stopRequested()) {
      platform_.log.write(PassStoppedRecord(edition_, now, due.size() - at));
      break;
    }
    const Job& job = schedule.jobs[due[at]];
    if (!target) target = FindLaunchTarget(platform_.environment.bundlePath(), edition_);
    // The minute is recorded before its first job starts: a scheduler killed in a long pass
    // leaves the minute to the next one as tested, rather than its jobs to start again.
    if (!outcome.recorded && platform_.minutes) {
      recordMinute(now, true);
      outcome.recorded = true;
    }
    const Result<int, LaunchError> pid = LaunchJob(platform_.launcher, *target, schedule, job);
    if (!pid) {
      const auto same = std::find_if(refused.begin(), refused.end(),
                                     [&](const RefusedJobs& r) { return r.error == pid.error(); });
      if (same == refused.end()) {
        refused.push_back({pid.error(), {job.key}});
      } else {
        same->keys.push_back(job.key);
      }
      continue;
    }
    platform_.log.write(JobStartedRecord(edition_, job.key, *pid, now));
    outcome.started = true;
  }
  for (const RefusedJobs& cause : refused) {
    pass_.log.write(JobRefusedRecord(edition_, cause.keys, now, Describe(cause.error),
                                     TextOf(cause.error.refusal).code));
  }
  return outcome;
}

void JXAppDelegate::reportDuplicates(const ScheduleResult& loaded) {
  if (!loaded) {
    duplicatesSaid_.clear();
    return;
  }
  const std::vector<std::string>& keys = loaded->schedule.duplicateKeys;
  if (keys == duplicatesSaid_) return;
  duplicatesSaid_ = keys;
  if (!keys.empty()) platform_.log.write(DuplicateKeysRecord(edition_, schedulePath_, keys));
}

void JXAppDelegate::loadSchedule() {
  if (edition_ == 0) {
    platform_.log.write(UnknownEditionRecord());
    return;
  }
  // The moment of the pass, read once: the kept file's check, the due test and, when the pass
  // had nothing to do, the delay all go by it (each reading of the clock makes the C library
  // look at the zone file).
  const platform::LocalTime now = platform_.clock.now();
  const auto [loaded, kept] = currentSchedule(now);
  bool worked = !kept;
  if (!kept) cache_.readAt(now.epoch);
  // A pass that waits for a verdict neither tests its minute nor says why it cannot yet: the
  // pass that finds the verdict does both, and says the refusal if it stands.
  const bool waiting = awaitVerdict(loaded, now);
  if (waiting) {
    reportOwed_ = reportOwed_ || !kept;
  } else if (!kept || reportOwed_) {
    reportOwed_ = false;
    reportSchedule(loaded);
    reportDuplicates(loaded);
  }
  const bool tested = !waiting && takeMinute(now);
  if (tested) {
    const Outcome outcome = loaded ? runDueJobs(loaded->schedule, now) : Outcome{};
    worked = worked || outcome.due;
    if (platform_.minutes && !outcome.recorded) recordMinute(now, outcome.started);
  }
  // The file's tree and the old schedule are gone: their pages go back to the system at the
  // first pass that finds the file unchanged, so a changed pass does not pay for it and a file
  // rewritten at every pass does not pay for it at every pass.
  if (kept && cache_.takeReleaseDue()) platform::ReleaseFreeMemory();
  repeated_.endPass(now.epoch, tested);
  // A pass that only checked the kept file ends within microseconds of its moment; one that
  // read, waited or launched may have run into the next minute.
  const double delay =
      waiting ? kVerdictPause : NextPassDelay(now.minute, worked ? platform_.clock.now() : now);
  // The next pass depends on this timer alone, so nothing above may skip it.
  platform_.timer.armOnce(delay, [this] { loadSchedule(); });
}

void JXAppDelegate::applicationShouldReload() {
  if (edition_ == 0) return;  // halted for good
  // Forgetting the path skips the check of the kept file: the pass reads it whatever its
  // status says. The minute it tests is taken already, so no job starts twice.
  schedulePath_.clear();
  loadSchedule();
}

bool JXAppDelegate::applicationWillStop(const platform::LogRecord& record) {
  repeated_.flush();
  platform_.log.write(WithEdition(record, edition_));
  return true;
}

void JXAppDelegate::writeCmdFile(std::string_view command) {
  const Result<std::string, CommandFileError> written =
      WriteCommandFile(platform_, edition_, command);
  if (!written) platform_.log.write(CommandFileFailedRecord(edition_, Describe(written.error())));
}

}  // namespace velmora
