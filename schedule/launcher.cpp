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
  LaunchTarget target;
  target.bundle = std::move(bundlePath);
  target.path = LaunchPath(target.bundle, type);
  if (!target.path) {
    target.refusal = AppNameByServerType(type) ? "the bundle path has three components or fewer"
                                               : "the edition has no application name";
  }
  return target;
}

platform::Result<int> LaunchJob(platform::Launcher& launcher, const LaunchTarget& target,
                                const Schedule& schedule, const Job& job) {
  auto refuse = [](const std::string& subject, const std::string& reason) {
    return platform::Error{subject + ": " + reason};
  };
  if (!target.path) return refuse(target.bundle, target.refusal);
  const Command& command = schedule.commandOf(job);
  if (command.refusal) return refuse(*target.path, *command.refusal);
  if (schedule.environmentRefusal) return refuse(*target.path, *schedule.environmentRefusal);
  platform::Result<int> launched =
      launcher.launch(*target.path, command.arguments, schedule.environment, job.key);
  if (!launched) return refuse(*target.path, launched.error().description);
  return launched;
}

}  // namespace velmora
