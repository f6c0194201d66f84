// SPDX-License-Identifier: MIT
#include "edition/scheduler_lock.h"

#include <cstdint>

#include "platform/path.h"

namespace velmora {

std::string ShortHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4)
    digits[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return digits;
}

std::string SchedulerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                const std::string& editionFolder, ServerType type) {
  const std::optional<std::string_view> id = AppIDByServerType(type);
  if (!id || editionFolder.empty()) return {};
  std::string name = "velmora-scheduler-";
  // The edition folder holds the one schedule it guards.
  name.append(*id).append("-").append(ShortHash(editionFolder)).append(".lock");
  return platform::AppendPathComponent(runtimeFolder ? *runtimeFolder : editionFolder, name);
}

std::string SchedulerLockPath(platform::Platform& platform, ServerType type) {
  const std::optional<std::string> runtime = platform.environment.runtimeFolder();
  // The edition folder is made only when the lock goes there; otherwise only its path is needed.
  std::string edition;
  if (runtime) {
    const std::optional<std::string> data = platform.environment.applicationSupportFolder();
    if (data) edition = EditionFolderPath(*data, type);
  } else {
    edition = VelmoraApplicationSupportFolder(platform, type);
  }
  return SchedulerLockPathIn(runtime, edition, type);
}

}  // namespace velmora
