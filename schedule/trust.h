// SPDX-License-Identifier: MIT
// Whether a schedule may be obeyed: who could have written the file and the folders above it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/reasons.h"
#include "platform/group_members.h"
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
// must also belong to this user or root. An access list counts when it lets anyone but the
// owner write.
//
// The group rule sees only the accounts the databases list (see platform/group_members.h).

// What the account lookups say of a group that may write a schedule. Only Alone trusts it.
enum class GroupVerdict : std::uint8_t {
  Alone,     // it holds no account but this user's
  Shared,    // it holds another account
  Failed,    // a lookup failed
  Pending,   // no lookup has answered yet
  TimedOut,  // the lookup has run longer than it may
};

// The verdict of complete lookup results for user uid; nullopt: the lookup failed.
GroupVerdict VerdictOf(const std::optional<std::vector<std::uint32_t>>& accounts,
                       std::uint32_t uid);

class GroupVerdicts;

struct ScheduleTrust {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  int folders = 4;
  // Where the group rule's verdicts come from, never waiting; nullptr: looked up on the spot
  // (the inspector, which may wait). now: the moment of the read, in seconds.
  GroupVerdicts* verdicts = nullptr;
  std::int64_t now = 0;
};

// Whether a file or folder with this status may be trusted; why not otherwise. group: what
// the lookups say of the file's group, asked for only when the group may write it.
Result<void, Distrust> CheckTrust(const platform::FileInfo& info, const ScheduleTrust& trust,
                                  bool folder, GroupVerdict group = GroupVerdict::Failed);

// The same for a file or folder of a schedule being read, asking for the group's verdict only
// when the group may write it.
Result<void, Distrust> JudgeEntry(platform::FileTree& files, const platform::FileInfo& info,
                                  const ScheduleTrust& trust, bool folder);

// Judges the folders of the schedule at path: those of the path as given (trust.folders
// levels), and those above the file a link leads to. realPath: the real path of the file read,
// when the read could tell it (platform::FileContent); else it is resolved here. The refusal,
// naming path, and the folder it was for with its status.
struct FolderRefusal {
  ScheduleError error;
  std::string folder;  // empty when no folder could be named
  platform::FileInfo info;
};
std::optional<FolderRefusal> CheckFolders(platform::FileTree& files, const std::string& path,
                                          const ScheduleTrust& trust,
                                          const std::string& realPath = {});

// The group rule's verdicts for the scheduler, from lookups made on a thread of their own:
// a pass never waits for the account databases, however slow or stuck. The pass uses the
// last verdict; while a group has none yet, its lookup failed or runs longer than
// kLookupLimit, a schedule the group may write is refused, and the refusal says which. A
// verdict is kept until /etc/passwd or /etc/group change (then it is void until looked up
// again) or kLifetime passes (then it is looked up again, and used meanwhile): a directory
// service cannot be watched.
class GroupVerdicts {
 public:
  static constexpr std::int64_t kLookupLimit = 10;
  static constexpr std::int64_t kLifetime = 3600;
  static constexpr std::int64_t kRetryAfter = 60;

  // accountFiles: the files whose change voids every verdict (tests name others).
  GroupVerdicts(std::uint32_t uid, platform::GroupLookups& lookups,
                std::vector<std::string> accountFiles = {"/etc/passwd", "/etc/group"})
      : uid_(uid), lookups_(lookups), accountFiles_(std::move(accountFiles)) {}

  // The verdict on gid at now (seconds), starting its lookup when there is none.
  GroupVerdict verdict(platform::FileTree& files, std::uint32_t gid, std::int64_t now);
  // Takes the answer of a lookup that ended, notices changed account files, lookups over
  // their time and old verdicts, and starts the lookup that is due. Returns a number that
  // changes whenever a verdict does: what was judged by the verdicts is judged again then.
  std::uint64_t refresh(platform::FileTree& files, std::int64_t now);
  std::uint64_t generation() const { return generation_; }
  // How often a verdict was asked for: whether a read depended on them.
  std::uint64_t asked() const { return asked_; }

 private:
  struct Entry {
    GroupVerdict verdict = GroupVerdict::Pending;
    std::int64_t decidedAt = 0;    // when the verdict came
    std::int64_t requestedAt = 0;  // when the lookup outstanding was asked for
    bool outstanding = false;      // a lookup was asked for and has not answered
    bool due = false;              // that lookup has yet to start
  };
  void set(Entry& entry, GroupVerdict verdict);
  void request(Entry& entry, std::int64_t now);
  void watchAccountFiles(platform::FileTree& files, std::int64_t now);

  const std::uint32_t uid_;
  platform::GroupLookups& lookups_;
  std::map<std::uint32_t, Entry> entries_;
  std::optional<std::uint32_t> running_;  // the gid whose lookup runs
  const std::vector<std::string> accountFiles_;
  std::vector<std::optional<platform::FileInfo>> accountStatus_;
  std::int64_t watchedAt_ = INT64_MIN;
  std::uint64_t generation_ = 0;
  std::uint64_t asked_ = 0;
};

}  // namespace velmora
