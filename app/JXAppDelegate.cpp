#include "app/JXAppDelegate.h"

#include <exception>
#include <optional>
#include <string>

#include "cmdfile/cmdfile.h"
#include "schedule/schedule_file.h"

namespace velmora {

TimeFields CurrentTimeFields(const platform::LocalTime& moment) {
  return {std::to_string(moment.minute), std::to_string(moment.hour), std::to_string(moment.day),
          std::to_string(moment.month), std::to_string(moment.weekday)};
}

double NextPassDelay(std::string_view passMinute, const platform::LocalTime& end) {
  if (std::to_string(end.minute) == passMinute) return 61.0 - end.second;
  return 1.0;
}

JXAppDelegate::JXAppDelegate(platform::Platform& platform, ServerType edition)
    : platform_(platform), edition_(edition) {}

void JXAppDelegate::applicationDidFinishLaunching() {
  loadSchedule();
}

void JXAppDelegate::loadSchedule() {
  if (edition_ == 0) {
    platform_.log.write("error: unknown app type");
    return;
  }
  std::optional<plist::Document> schedule;
  try {
    const std::string path = ScheduleFilePath(VelmoraApplicationSupportFolder(platform_, edition_));
    schedule = ReadScheduleFile(platform_.files, path);
  } catch (const std::exception&) {
    // Out of memory or the like: this pass runs without jobs; the next one tries afresh.
    schedule.reset();
  }
  const TimeFields now = CurrentTimeFields(platform_.clock.now());
  if (schedule) {
    const plist::Value root = schedule->root();
    const plist::Value jobs = root.get("Jobs");
    JobLauncher launcher(platform_, root, edition_);
    DueByTime dueByTime;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      runJobStep(jobs.valueAt(i), now, launcher, dueByTime);
  }
  const double delay = NextPassDelay(now[0], platform_.clock.now());
  // The next pass depends on this timer alone, so nothing above may skip it.
  platform_.timer.armOnce(delay, [this] { loadSchedule(); });
}

void JXAppDelegate::runJobStep(plist::Value entry, const TimeFields& now, JobLauncher& launcher,
                               DueByTime& dueByTime) {
  try {
    const plist::Value time = entry.get("time");
    const std::optional<std::string_view> specification = time.string();
    if (!specification) return;  // no "time", or not a text: never due
    auto [known, fresh] = dueByTime.try_emplace(time.id(), false);
    if (fresh) known->second = IsDue(*specification, now);
    if (known->second) launcher.launch(entry);
  } catch (const std::exception&) {
    // A failure stays with its job; the walk goes on with the next one.
  }
}

void JXAppDelegate::writeCmdFile(std::string_view command) {
  WriteCommandFile(platform_, edition_, command);
}

}  // namespace velmora
