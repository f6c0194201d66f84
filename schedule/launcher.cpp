#include "schedule/launcher.h"

#include <vector>

#include "platform/path.h"

namespace velmora {

std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type) {
  const std::optional<std::string_view> appName = AppNameByServerType(type);
  std::vector<std::string_view> parts = platform::PathComponents(bundlePath);
  if (!appName || parts.size() <= 3) return std::nullopt;
  parts.resize(parts.size() - 3);
  parts.emplace_back("MacOS");
  parts.push_back(*appName);
  return platform::JoinPathComponents(parts);
}

LaunchTarget FindLaunchTarget(std::string bundlePath, ServerType type) {
  std::optional<std::string> path = LaunchPath(bundlePath, type);
  if (path) return LaunchTarget{std::move(*path), std::move(bundlePath)};
  return LaunchTarget{
      AppNameByServerType(type) ? LaunchRefusal::ShortBundlePath : LaunchRefusal::NoApplicationName,
      std::move(bundlePath)};
}

Result<int, LaunchError> LaunchJob(platform::Launcher& launcher, const LaunchTarget& target,
                                   const Schedule& schedule, const Job& job) {
  if (!target.path) return LaunchError{target.path.error(), target.bundle, {}};
  const auto refuse = [&](LaunchRefusal refusal, std::string detail = {}) {
    return LaunchError{refusal, *target.path, std::move(detail)};
  };
  const Command& command = schedule.commandOf(job);
  if (command.refusal) return refuse(*command.refusal);
  if (schedule.environmentRefusal) return refuse(*schedule.environmentRefusal);
  Result<int> launched =
      launcher.launch(*target.path, schedule.argumentsOf(command), schedule.environment, job.key);
  if (!launched) return refuse(LaunchRefusal::NotStarted, launched.error().description);
  return *launched;
}

}  // namespace velmora
