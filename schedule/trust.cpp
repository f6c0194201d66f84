// SPDX-License-Identifier: MIT
#include "schedule/trust.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::uint32_t kGroupWrite = 020;
constexpr std::uint32_t kOtherWrite = 02;
constexpr std::uint32_t kSticky = 01000;

}  // namespace

Result<void, Distrust> CheckTrust(const platform::FileInfo& info, const ScheduleTrust& trust,
                                  bool folder, const std::vector<std::uint32_t>* groupAccounts) {
  const auto distrust = [&](DistrustKind kind) {
    return Distrust{kind, info.owner, trust.uid, info.group, info.mode};
  };
  if (info.owner != trust.uid && info.owner != 0) return distrust(DistrustKind::ForeignOwner);
  if (info.accessList) return distrust(DistrustKind::AccessList);
  if (folder && (info.mode & kSticky) != 0) return {};
  if ((info.mode & kOtherWrite) != 0) return distrust(DistrustKind::WritableByAll);
  // A user private group is as safe as the user alone; any other member could write.
  if ((info.mode & kGroupWrite) != 0 &&
      (groupAccounts == nullptr ||
       !std::all_of(groupAccounts->begin(), groupAccounts->end(),
                    [&](std::uint32_t account) { return account == trust.uid; })))
    return distrust(DistrustKind::WritableByGroup);
  return {};
}

Result<void, Distrust> JudgeEntry(platform::FileTree& files, const platform::FileInfo& info,
                                  const ScheduleTrust& trust, bool folder) {
  std::optional<std::vector<std::uint32_t>> accounts;
  if ((info.mode & kGroupWrite) != 0) accounts = files.groupAccounts(info.group);
  return CheckTrust(info, trust, folder, accounts ? &*accounts : nullptr);
}

std::optional<FolderRefusal> CheckFolders(platform::FileTree& files, const std::string& path,
                                          const ScheduleTrust& trust) {
  // The folders by their paths, from the file's own up, and those above the file a link leads
  // to.
  const auto notObeyed = [&](std::string detail, std::string folder = {},
                             platform::FileInfo info = {}) {
    return FolderRefusal{
        ScheduleError{ScheduleFault::NotObeyed, path, std::move(detail)}, std::move(folder), info};
  };
  const auto checkFolders = [&](std::string folder, int levels) -> std::optional<FolderRefusal> {
    for (int level = 0; level < levels; ++level) {
      const std::size_t slash = folder.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      folder.resize(slash);
      Result<platform::FileInfo> info = files.status(folder);
      if (!info) return notObeyed(info.error().description);
      info->accessList = files.hasAccessList(folder);
      if (Result<void, Distrust> trusted = JudgeEntry(files, *info, trust, true); !trusted)
        return notObeyed("its folder " + folder + " is " + Describe(trusted.error()), folder, *info);
    }
    return std::nullopt;
  };
  if (std::optional<FolderRefusal> refused = checkFolders(path, trust.folders)) return refused;
  const std::optional<std::string> target = files.realPath(path);
  if (!target) return notObeyed("its real path cannot be found");
  if (*target != path) {
    if (std::optional<FolderRefusal> refused = checkFolders(*target, INT32_MAX)) return refused;
  }
  return std::nullopt;
}

}  // namespace velmora
