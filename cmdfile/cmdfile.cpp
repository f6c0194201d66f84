#include "cmdfile/cmdfile.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/path.h"

namespace velmora {

using platform::AppendPathComponent;

namespace {

bool IsSandboxedHome(std::string_view home) {
  const std::vector<std::string_view> parts = platform::PathComponents(home);
  const std::size_t n = parts.size();
  return n >= 4 && parts[n - 1] == "Data" && parts[n - 3] == "Containers" &&
         parts[n - 4] == "Library";
}

}  // namespace

std::string GroupJobFolder(std::string_view home, std::string_view groupContainers,
                           std::string_view bundleId) {
  const std::string group =
      std::string(kTeamIdentifier) + "." + std::string(bundleId) + ".scheduleGroup/job";
  if (IsSandboxedHome(home)) return AppendPathComponent(home, "../../../Group Containers/" + group);
  return AppendPathComponent(groupContainers, group);
}

void WriteCommandFile(platform::Platform& platform, ServerType type, std::string_view text) {
  auto fail = [&](std::string_view reason) {
    platform.log.write("error in writing file: " + std::string(reason));
  };
  const std::optional<std::string_view> bundleId = AppIDByServerType(type);
  if (!bundleId) return fail("the edition has no bundle identifier");
  const std::optional<std::string> home = platform.environment.homeFolder();
  const std::optional<std::string> groups = platform.environment.groupContainersFolder();
  if (!home || !groups) return fail("the home folder cannot be found");
  const std::string folder = GroupJobFolder(*home, *groups, *bundleId);

  if (std::optional<platform::Error> error = platform.files.createDirectories(folder))
    return fail(error->description);
  std::optional<std::string> failure = "no free file number";
  for (std::int64_t n = 1; n <= std::numeric_limits<std::int32_t>::max(); ++n) {
    const std::string path = AppendPathComponent(folder, std::to_string(n) + ".cmd");
    if (platform.files.exists(path)) continue;
    bool taken = false;
    std::optional<platform::Error> error = platform.files.publishNew(path, text, taken);
    if (taken) continue;  // another writer, or a dangling link, got there first
    failure = error ? std::optional(error->description) : std::nullopt;
    break;
  }
  if (failure) fail(*failure);
}

}  // namespace velmora
