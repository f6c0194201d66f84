// SPDX-License-Identifier: MIT
// Whether a schedule may be obeyed: who could have written the file and the folders above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/reasons.h"
#include "platform/platform.h"

namespace velmora {

// Every job runs as this user, so whoever can write the schedule can run code as this user.
// The file is judged by the descriptor it is read through (a link's target), before its
// content is read; the folders are those of the path as given (up to `folders` levels: the
// edition, product and company folders and the data folder) and, when the path passes through
// a symbolic link, every folder above the file it leads to.
// A schedule is obeyed only when no one else could have written it: the file is owned by this
// user or root, and neither it nor one of those folders is writable by others, or by a group
// that holds any other account (listed as a member, or with the group as its primary group:
// only a group of this user alone may write); a folder with the sticky bit is fine. Folders
// must also belong to this user or root.
struct ScheduleTrust {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  int folders = 4;
};

// Whether a file or folder with this status may be trusted; why not otherwise. groupAccounts:
// every account of the file's group (nullptr: unknown); asked only for a group-writable one.
Result<void, Distrust> CheckTrust(const platform::FileInfo& info, const ScheduleTrust& trust,
                                  bool folder,
                                  const std::vector<std::uint32_t>* groupAccounts = nullptr);

// The same for a file or folder of a schedule being read, asking who is in its group only when
// the group may write it.
Result<void, Distrust> JudgeEntry(platform::FileTree& files, const platform::FileInfo& info,
                                  const ScheduleTrust& trust, bool folder);

// Judges the folders of the schedule at path: those of the path as given (trust.folders
// levels), and those above the file a link leads to. The refusal, naming path, and the folder
// it was for with its status.
struct FolderRefusal {
  ScheduleError error;
  std::string folder;  // empty when no folder could be named
  platform::FileInfo info;
};
std::optional<FolderRefusal> CheckFolders(platform::FileTree& files, const std::string& path,
                                          const ScheduleTrust& trust);

}  // namespace velmora
