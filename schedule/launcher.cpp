// SPDX-License-Identifier: MIT
#include "schedule/launcher.h"

#include <cerrno>
#include <vector>

#include "platform/path.h"

namespace velmora {

// Drops the last three path components and appends "MacOS" and the application name. For example,
// the components /, A.app, Contents, X, Y, S.app keep /, A.app, Contents, which gives
// /A.app/Contents/MacOS/<name>.
std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type) {
  const std::optional<std::string_view> appName = AppNameByServerType(type);
  std::vector<std::string_view> parts = platform::PathComponents(bundlePath);
  // Exactly three components would be cut down to none, leaving a bare relative "MacOS/<name>", so
  // more than three are needed.
  if (!appName || parts.size() <= 3) return std::nullopt;
  parts.resize(parts.size() - 3);
  parts.emplace_back("MacOS");
  parts.push_back(*appName);
  return platform::JoinPathComponents(parts);
}

LaunchTarget FindLaunchTarget(std::string bundlePath, ServerType type) {
  std::optional<std::string> path = LaunchPath(bundlePath, type);
  // When both checks fail, NoApplicationName is reported, because the name is tested first here.
  if (path) return LaunchTarget{std::move(*path), std::move(bundlePath)};
  return LaunchTarget{
      AppNameByServerType(type) ? LaunchRefusal::ShortBundlePath : LaunchRefusal::NoApplicationName,
      std::move(bundlePath)};
}

namespace {

// Failures of the executable at the path, the same for every job that names it.
bool PathCannotRun(int code) {
  // These errors concern the file at the path itself. Any other code leaves the target usable, so
  // the next job tries to launch again.
  return code == ENOENT || code == EACCES || code == ENOEXEC || code == ENOTDIR || code == ELOOP ||
         code == ENAMETOOLONG || code == EISDIR;
}

}  // namespace

Result<int, LaunchError> LaunchJob(platform::Launcher& launcher, const LaunchTarget& target,
                                   const Schedule& schedule, const Job& job) {
  // The copy keeps any unusable verdict local to this call, so the caller's target is not changed.
  LaunchTarget once = target;
  return LaunchJob(launcher, once, schedule, job);
}

Result<int, LaunchError> LaunchJob(platform::Launcher& launcher, LaunchTarget& target,
                                   const Schedule& schedule, const Job& job) {
  if (!target.path) return LaunchError{target.path.error(), target.bundle, {}};
  const auto refuse = [&](LaunchRefusal refusal, std::string detail = {}) {
    return LaunchError{refusal, *target.path, std::move(detail)};
  };
  // The job's own refusal is checked first, then the schedule-wide environment refusal, then a
  // path already found unusable. A job with its own refusal reports that refusal even when the
  // path is known to be broken.
  const Command& command = schedule.commandOf(job);
  if (command.refusal) return refuse(*command.refusal);
  if (schedule.environmentRefusal) return refuse(*schedule.environmentRefusal);
  if (target.unusable) return refuse(LaunchRefusal::NotStarted, target.unusable->description);
  Result<int> launched =
      launcher.launch(*target.path, schedule.argumentsOf(command), schedule.environment, job.key);
  if (!launched) {
    // Once this is recorded, later jobs sharing this target are refused at the unusable check
    // without calling the launcher.
    if (PathCannotRun(launched.error().code)) target.unusable = launched.error();
    return refuse(LaunchRefusal::NotStarted, launched.error().description);
  }
  return *launched;
}

}  // namespace velmora
