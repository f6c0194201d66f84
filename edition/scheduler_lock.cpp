#include "edition/scheduler_lock.h"

#include "platform/path.h"

namespace velmora {

std::string SchedulerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                const std::string& editionFolder, ServerType type) {
  const std::optional<std::string_view> id = AppIDByServerType(type);
  if (!id) return {};
  std::string name = "velmora-scheduler-";
  name.append(*id).append(".lock");
  if (runtimeFolder) return platform::AppendPathComponent(*runtimeFolder, name);
  return editionFolder.empty() ? std::string() : platform::AppendPathComponent(editionFolder, name);
}

std::string SchedulerLockPath(platform::Platform& platform, ServerType type) {
  const std::optional<std::string> runtime = platform.environment.runtimeFolder();
  // The edition folder is made (and looked up) only when there is no runtime folder.
  return SchedulerLockPathIn(runtime, runtime ? std::string() : VelmoraApplicationSupportFolder(platform, type), type);
}

}  // namespace velmora
