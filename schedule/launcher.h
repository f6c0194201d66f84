// SPDX-License-Identifier: MIT
// Starts the edition's main executable for a due job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/reasons.h"
#include "edition/edition.h"
#include "platform/platform.h"
#include "schedule/schedule.h"

namespace velmora {

// The edition's main executable, found from the scheduler's own bundle: three components up
// from the bundle path, then "MacOS" and the edition's application name. So the scheduler's
// bundle must sit two folders below the Contents folder of the main application's bundle.
// nullopt when the bundle path has three components or fewer (the root counts as one), or
// the edition has no application name.
std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type);

// Where a due job goes: the launch path, or why none can be made (the bundle path then stands
// in for it in the log line).
struct LaunchTarget {
  Result<std::string, LaunchRefusal> path;
  std::string bundle;
  // Why the launch path cannot be run (missing, not executable...), once a launch found it:
  // the jobs after it are refused for it without another try.
  std::optional<Error> unusable = std::nullopt;
};
LaunchTarget FindLaunchTarget(std::string bundlePath, ServerType type);

// Starts the job: its "command" strings become the arguments (no shell), the schedule's "oci"
// environment, when there is one, the whole environment. The pid; when the job cannot start,
// why, about the launch path (the bundle path when there is none). Nothing is logged here.
Result<int, LaunchError> LaunchJob(platform::Launcher& launcher, const LaunchTarget& target,
                                   const Schedule& schedule, const Job& job);
// The same for the jobs of one pass: a failure that lies in the launch path itself (missing,
// not executable) is kept in target, and the jobs after it get it without a launch.
Result<int, LaunchError> LaunchJob(platform::Launcher& launcher, LaunchTarget& target,
                                   const Schedule& schedule, const Job& job);

}  // namespace velmora
