#include "edition/scheduler_lock.h"

#include "platform/path.h"

namespace velmora {

std::string SchedulerLockPath(platform::Platform& platform, ServerType type) {
  const std::optional<std::string_view> id = AppIDByServerType(type);
  if (!id) return {};
  std::string name = "velmora-scheduler-";
  name.append(*id).append(".lock");
  if (const std::optional<std::string> runtime = platform.environment.runtimeFolder())
    return platform::AppendPathComponent(*runtime, name);
  const std::string folder = VelmoraApplicationSupportFolder(platform, type);
  return folder.empty() ? std::string() : platform::AppendPathComponent(folder, name);
}

}  // namespace velmora
