// SPDX-License-Identifier: MIT
#include "edition/scheduler_lock.h"

#include <cstdint>

#include "platform/path.h"

namespace velmora {

std::string ShortHash(std::string_view text) {
  // FNV-1a order: each byte is XORed in before the multiply, and unsigned wraparound keeps the
  // overflow defined.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits(16, '0');
  // Fills from the right, four bits per digit, so leading zeros stay and the result is always 16
  // characters; a hash of 0x1f gives "000000000000001f".
  for (int i = 15; i >= 0; --i, hash >>= 4)
    digits[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return digits;
}

std::string SchedulerLockPathIn(const std::string& editionFolder, ServerType type) {
  if (!AppIDByServerType(type) || editionFolder.empty()) return {};
  return platform::AppendPathComponent(editionFolder, "velmora-scheduler.lock");
}

std::string SchedulerFormerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                      const std::string& editionFolder, ServerType type) {
  const std::optional<std::string_view> id = AppIDByServerType(type);
  if (!id || editionFolder.empty()) return {};
  std::string name = "velmora-scheduler-";
  // The hash covers the folder text as given, so two spellings of one folder give two different
  // former lock names.
  name.append(*id).append("-").append(ShortHash(editionFolder)).append(".lock");
  // A runtime folder, when present, wins over the edition folder.
  return platform::AppendPathComponent(runtimeFolder ? *runtimeFolder : editionFolder, name);
}

platform::LockPaths SchedulerLockPath(platform::Platform& platform, ServerType type) {
  // Tested before the folder lookup so an edition without a bundle id creates no folders and gets
  // no retry.
  if (!AppIDByServerType(type)) return {};
  const std::string edition = VelmoraApplicationSupportFolder(platform, type);
  const std::string lock = SchedulerLockPathIn(edition, type);
  // The folders could not be made (the line says why): the lock is sought again later.
  if (lock.empty()) return {{}, {}, true};
  // Asked once, at the start: no pass looks at the runtime folder.
  return {lock, SchedulerFormerLockPathIn(platform.environment.runtimeFolder(), edition, type)};
}

}  // namespace velmora
