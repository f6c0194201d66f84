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

}  // namespace

double NextPassDelay(int passMinute, const platform::LocalTime& end) {
  if (end.minute == passMinute) return 61.0 - end.second;
  return 1.0;
}

JXAppDelegate::JXAppDelegate(platform::Platform& platform, ServerType edition)
    : platform_(platform),
      edition_(edition),
      repeated_(platform.log),
      pass_{platform.clock, platform.files, platform.launcher,
            repeated_,      platform.timer, platform.environment},
      verdicts_(platform.environment.userId(), lookups_) {}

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

// The minute a scheduler before this one recorded, as the last pass's moment.
platform::LocalTime TestedBefore(const platform::TestedMinute& tested) {
  const LocalMinute wall = WallMinute(tested.start + tested.utcOffset);
  platform::LocalTime last;
  last.minute = wall.minute;
  last.hour = wall.hour;
  last.day = wall.day;
  last.month = wall.month;
  last.utcOffset = tested.utcOffset;
  last.epoch = tested.start;
  return last;
}

}  // namespace

bool JXAppDelegate::takeMinute(const platform::LocalTime& now) {
  // A scheduler restarted within a minute finds that minute tested by the one before it. A
  // record of only the minutes that started jobs cannot tell which minutes went untested.
  bool gapKnown = true;
  if (!lastTested_ && platform_.minutes) {
    if (const std::optional<platform::TestedMinute> before = platform_.minutes->previous()) {
      lastTested_ = TestedBefore(*before);
      gapKnown = before->last;
    }
  }
  if (lastTested_) {
    const platform::LocalTime& last = *lastTested_;
    if (last.minute == now.minute && last.hour == now.hour && last.day == now.day &&
        last.month == now.month && last.utcOffset == now.utcOffset)
      return false;
    const std::int64_t utcGap = FloorDiv(now.epoch, 60) - FloorDiv(last.epoch, 60);
    // Local minutes apart: more than the UTC ones when the zone moved the wall clock forward
    // (another zone, or a zone file changed under a running scheduler).
    const std::int64_t localGap =
        FloorDiv(now.epoch + now.utcOffset, 60) - FloorDiv(last.epoch + last.utcOffset, 60);
    if (utcGap < 0) {
      // The clock itself was set back (a change of daylight-saving time moves only the
      // offset): the minutes since are tested again, and jobs due in them run twice.
      platform_.log.write(ClockWentBackRecord(edition_, last, now));
    } else if (const std::int64_t gap = std::max(utcGap, localGap); gap > 1 && gapKnown) {
      platform::LocalTime first = last;
      first.epoch = last.epoch + 60;
      platform::LocalTime end = now;
      end.epoch = now.epoch - 60;
      platform_.log.write(MinutesUntestedRecord(edition_, first, end, gap - 1));
    }
  }
  lastTested_ = now;
  return true;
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
  if (!kept) {
    cache_.readAt(now.epoch);
    reportSchedule(loaded);
    if (loaded && !loaded->schedule.duplicateKeys.empty())
      platform_.log.write(
          DuplicateKeysRecord(edition_, schedulePath_, loaded->schedule.duplicateKeys));
  }
  if (takeMinute(now)) {
    const Outcome outcome = loaded ? runDueJobs(loaded->schedule, now) : Outcome{};
    worked = worked || outcome.due;
    if (platform_.minutes) platform_.minutes->record(now, outcome.started);
  }
  // The file's tree and the old schedule are gone: their pages go back to the system at the
  // first pass that finds the file unchanged, so a changed pass does not pay for it and a file
  // rewritten at every pass does not pay for it at every pass.
  if (kept && cache_.takeReleaseDue()) platform::ReleaseFreeMemory();
  repeated_.endPass(now.epoch);
  // A pass that only checked the kept file ends within microseconds of its moment; one that
  // read, waited or launched may have run into the next minute.
  const double delay = NextPassDelay(now.minute, worked ? platform_.clock.now() : now);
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
