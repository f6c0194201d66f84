#include "tools/velmora-schedule/running_scheduler.h"

#include "platform/posix_environment.h"
#include "platform/posix_processes.h"
#include "platform/posix_variables.h"

namespace velmora::inspect {

std::vector<RunningScheduler> FindRunningSchedulers() {
  std::vector<RunningScheduler> found;
  for (const platform::ProcessEntry& process : platform::processesNamed(kSchedulerExecutableName)) {
    RunningScheduler scheduler;
    scheduler.pid = process.pid;
    scheduler.executable = process.executable;
    platform::Result<platform::EnvironmentList> environment =
        platform::processEnvironment(process.pid);
    if (environment) {
      // Its data folder by the one rule there is, under its own variables.
      platform::ScopedVariables its;
      its.set("XDG_DATA_HOME", ValueIn(*environment, "XDG_DATA_HOME"));
      its.set("HOME", ValueIn(*environment, "HOME"));
      platform::PosixEnvironment paths(process.executable);
      scheduler.dataFolder = platform::applicationSupportPath(paths).value_or("");
      scheduler.environment = std::move(*environment);
    } else {
      scheduler.environmentError = environment.error().description;
    }
    found.push_back(std::move(scheduler));
  }
  return found;
}

const RunningScheduler* ServingScheduler(const std::vector<RunningScheduler>& running,
                                         const std::string& dataFolder) {
  for (const RunningScheduler& scheduler : running) {
    if (!dataFolder.empty() && scheduler.dataFolder == dataFolder) return &scheduler;
  }
  return nullptr;
}

std::optional<std::string> ValueIn(const platform::EnvironmentList& list, const std::string& name) {
  for (const auto& [key, value] : list) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<VariableDifference> CompareSeeingVariables(const platform::EnvironmentList& theirs) {
  std::vector<VariableDifference> differences;
  for (const char* name : kSeeingVariables) {
    VariableDifference difference{name, ValueIn(theirs, name), platform::variable(name)};
    if (difference.theirs != difference.ours) differences.push_back(std::move(difference));
  }
  return differences;
}

}  // namespace velmora::inspect
