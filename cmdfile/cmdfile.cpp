// SPDX-License-Identifier: MIT
#include "cmdfile/cmdfile.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/path.h"

namespace velmora {

using platform::AppendPathComponent;

namespace {

// True when the last four components are Library, Containers, any name, then Data, for example
// .../Library/Containers/x/Data; a home with fewer than four components never matches.
bool IsSandboxedHome(std::string_view home) {
  const std::vector<std::string_view> parts = platform::PathComponents(home);
  const std::size_t n = parts.size();
  return n >= 4 && parts[n - 1] == "Data" && parts[n - 3] == "Containers" &&
         parts[n - 4] == "Library";
}

}  // namespace

std::string GroupJobFolder(std::string_view home, std::string_view groupContainers,
                           std::string_view bundleId) {
  // The group folder name joins kTeamIdentifier and the bundle identifier; the job folder is one
  // level below it.
  const std::string group =
      std::string(kTeamIdentifier) + "." + std::string(bundleId) + ".scheduleGroup/job";
  // From Data, three ".." steps climb past the container name and Containers to Library.
  if (IsSandboxedHome(home)) return AppendPathComponent(home, "../../../Group Containers/" + group);
  return AppendPathComponent(groupContainers, group);
}

std::string Describe(const CommandFileError& error) {
  // Only the three faults with no detail get fixed words; the other two return the detail, which
  // names the path and the failure.
  switch (error.fault) {
    case CommandFileFault::NoBundleIdentifier:
      return "the edition has no bundle identifier";
    case CommandFileFault::NoHomeFolder:
      return "the home folder cannot be found";
    case CommandFileFault::NoFreeNumber:
      return "no free file number";
    case CommandFileFault::FolderNotMade:
    case CommandFileFault::NotWritten:
      break;
  }
  return error.detail;
}

Result<std::string, CommandFileError> WriteCommandFile(platform::Platform& platform,
                                                       ServerType type, std::string_view text) {
  const std::optional<std::string_view> bundleId = AppIDByServerType(type);
  if (!bundleId) return CommandFileError{CommandFileFault::NoBundleIdentifier, {}};
  const std::optional<std::string> home = platform.environment.homeFolder();
  const std::optional<std::string> groups = platform.environment.groupContainersFolder();
  if (!home || !groups) return CommandFileError{CommandFileFault::NoHomeFolder, {}};
  const std::string folder = GroupJobFolder(*home, *groups, *bundleId);

  // The folders are made before any name is tried, so publishNew never fails for want of a folder.
  if (Result<void, platform::PathError> made = platform.files.createDirectories(folder); !made)
    return CommandFileError{CommandFileFault::FolderNotMade, platform::Describe(made.error())};
  // The counter is 64-bit so that stepping past INT32_MAX cannot overflow. Numbers are tried
  // upward from 1: with 1.cmd to 3.cmd present, the fourth try writes 4.cmd.
  for (std::int64_t n = 1; n <= std::numeric_limits<std::int32_t>::max(); ++n) {
    std::string path = AppendPathComponent(folder, std::to_string(n) + ".cmd");
    if (platform.files.exists(path)) continue;
    const Result<void, platform::PublishError> published = platform.files.publishNew(path, text);
    if (published) return path;
    // Another writer, or a dangling link, got there first.
    if (published.error().fault == platform::PublishFault::Taken) continue;
    // Any failure other than a taken name ends the search instead of trying the next number.
    return CommandFileError{CommandFileFault::NotWritten,
                            platform::Describe(published.error().failure)};
  }
  return CommandFileError{CommandFileFault::NoFreeNumber, {}};
}

}  // namespace velmora
