// SPDX-License-Identifier: MIT
#include "schedule/trust.h"

#include <algorithm>

namespace velmora {

namespace {

// Mode bits in octal: write by group, write by others, and the sticky bit, which on a folder keeps
// others from removing or renaming entries they do not own.
constexpr std::uint32_t kGroupWrite = 020;
constexpr std::uint32_t kOtherWrite = 02;
constexpr std::uint32_t kSticky = 01000;

}  // namespace

GroupVerdict VerdictOf(const std::optional<std::vector<std::uint32_t>>& accounts,
                       std::uint32_t uid) {
  // A failed lookup cannot show the group is the user's alone; an empty account list passes all_of
  // and counts as Alone.
  if (!accounts) return GroupVerdict::Failed;
  // A user private group is as safe as the user alone; any other member could write.
  return std::all_of(accounts->begin(), accounts->end(),
                     [&](std::uint32_t account) { return account == uid; })
             ? GroupVerdict::Alone
             : GroupVerdict::Shared;
}

Result<void, Distrust> CheckTrust(const platform::FileInfo& info, const ScheduleTrust& trust,
                                  bool folder, GroupVerdict group) {
  // Every refusal carries the owner, the reader's uid, the group and the mode, so its description
  // can name them.
  const auto distrust = [&](DistrustKind kind) {
    return Distrust{kind, info.owner, trust.uid, info.group, info.mode};
  };
  // Checked first: a foreign owner could change the mode at will, so the mode bits do not matter
  // then.
  if (info.owner != trust.uid && info.owner != 0) return distrust(DistrustKind::ForeignOwner);
  // An access list refuses whatever the mode bits say.
  if (info.accessList) return distrust(DistrustKind::AccessList);
  // Only for folders, and before any write bit is looked at: mode 01777 is accepted here, while
  // the same mode on a file is refused at the next check.
  if (folder && (info.mode & kSticky) != 0) return {};
  if ((info.mode & kOtherWrite) != 0) return distrust(DistrustKind::WritableByAll);
  // Without group write the group's members cannot matter, so the verdict passed in is never read;
  // mode 0644 returns here.
  if ((info.mode & kGroupWrite) == 0) return {};
  switch (group) {
    case GroupVerdict::Alone:
      return {};
    case GroupVerdict::Shared:
      return distrust(DistrustKind::WritableByGroup);
    case GroupVerdict::Failed:
      return distrust(DistrustKind::GroupUnknown);
    case GroupVerdict::Pending:
      return distrust(DistrustKind::GroupPending);
    case GroupVerdict::TimedOut:
      return distrust(DistrustKind::GroupTimedOut);
  }
  // Reached only for a value outside the listed enumerators.
  return distrust(DistrustKind::GroupUnknown);
}

Result<void, Distrust> JudgeEntry(platform::FileTree& files, const platform::FileInfo& info,
                                  const ScheduleTrust& trust, bool folder) {
  GroupVerdict group = GroupVerdict::Failed;
  // The group is looked up only when it may write; otherwise Failed is passed, which CheckTrust
  // never reaches because the group-write test returns first.
  if ((info.mode & kGroupWrite) != 0) {
    // GroupVerdicts answers at once from what it knows; without it the lookup is made here and may
    // wait.
    group = trust.verdicts ? trust.verdicts->verdict(files, info.group, trust.now)
                           : VerdictOf(files.groupAccounts(info.group), trust.uid);
  }
  return CheckTrust(info, trust, folder, group);
}

std::optional<FolderRefusal> CheckFolders(platform::FileTree& files, const std::string& path,
                                          const ScheduleTrust& trust, const std::string& realPath) {
  // The folders by their paths, from the file's own up, and those above the file a link leads
  // to.
  const auto notObeyed = [&](std::string detail, std::string folder = {},
                             platform::FileInfo info = {},
                             std::optional<DistrustKind> kind = std::nullopt) {
    return FolderRefusal{ScheduleError{ScheduleFault::NotObeyed, path, std::move(detail), kind},
                         std::move(folder), info};
  };
  // Each level drops the last path component, so the first folder judged is the file's own; the
  // root "/" is never judged. Example: "/a/b/c/schedule.plist" with 4 levels judges /a/b/c, /a/b
  // and /a, then stops at slash 0.
  const auto checkFolders = [&](std::string folder, int levels) -> std::optional<FolderRefusal> {
    for (int level = 0; level < levels; ++level) {
      const std::size_t slash = folder.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      folder.resize(slash);
      Result<platform::FileInfo> info = files.status(folder);
      // A folder whose status cannot be read refuses the schedule, naming no folder.
      if (!info) return notObeyed(info.error().description);
      // The status alone does not tell of an access list, so it is asked for and stored before the
      // entry is judged.
      info->accessList = files.hasAccessList(folder, *info);
      if (Result<void, Distrust> trusted = JudgeEntry(files, *info, trust, true); !trusted)
        return notObeyed("its folder " + folder + " is " + Describe(trusted.error()), folder, *info,
                         trusted.error().kind);
    }
    return std::nullopt;
  };
  if (std::optional<FolderRefusal> refused = checkFolders(path, trust.folders)) return refused;
  // The real path the read gave avoids resolving it again; otherwise it is resolved now.
  const std::optional<std::string> target =
      realPath.empty() ? files.realPath(path) : std::optional<std::string>(realPath);
  if (!target) return notObeyed("its real path cannot be found");
  if (*target != path) {
    // Only when a link leads elsewhere: every folder above the target is judged, with no level
    // limit.
    if (std::optional<FolderRefusal> refused = checkFolders(*target, INT32_MAX)) return refused;
  }
  return std::nullopt;
}

void GroupVerdicts::set(Entry& entry, GroupVerdict verdict) {
  // The generation moves only when the verdict differs, so callers judge again only when something
  // could have changed.
  if (entry.verdict != verdict) ++generation_;
  entry.verdict = verdict;
}

void GroupVerdicts::request(Entry& entry, std::int64_t now) {
  // due: the lookup has yet to start; outstanding: its answer is awaited; requestedAt starts the
  // kLookupLimit clock.
  entry.due = true;
  entry.outstanding = true;
  entry.requestedAt = now;
}

void GroupVerdicts::watchAccountFiles(platform::FileTree& files, std::int64_t now) {
  // Once a second at most: one read of a schedule asks for several verdicts.
  if (now == watchedAt_) return;
  watchedAt_ = now;
  // On the first call accountStatus_ is empty, so a differing size counts as a change and every
  // known verdict is voided.
  bool changed = accountStatus_.size() != accountFiles_.size();
  accountStatus_.resize(accountFiles_.size());
  for (std::size_t i = 0; i < accountFiles_.size(); ++i) {
    const Result<platform::FileInfo> info = files.status(accountFiles_[i]);
    std::optional<platform::FileInfo> is;
    // A file that cannot be read stays nullopt, so a file that appears or disappears counts as a
    // change.
    if (info) is = *info;
    if (is != accountStatus_[i]) changed = true;
    accountStatus_[i] = is;
  }
  if (!changed) return;
  // Someone may have joined a group: what was known of every group is void.
  for (auto& [gid, entry] : entries_) {
    set(entry, GroupVerdict::Pending);
    // Setting due again marks any lookup already running as older than the change, so refresh
    // drops its answer.
    request(entry, now);
  }
}

std::uint64_t GroupVerdicts::refresh(platform::FileTree& files, std::int64_t now) {
  if (std::optional<platform::GroupLookups::Answer> answer = lookups_.take()) {
    // Clears the way for the next due lookup to start in this same call.
    running_.reset();
    // An answer for a gid not yet known creates its entry, which is neither outstanding nor due,
    // so the answer is ignored.
    Entry& entry = entries_[answer->gid];
    // A lookup that began before the account files changed answers for what they were.
    if (entry.outstanding && !entry.due) {
      set(entry, VerdictOf(answer->accounts, uid_));
      entry.decidedAt = now;
      entry.outstanding = false;
    }
  }
  watchAccountFiles(files, now);
  // A clock that went backwards counts as forever ago, so timeouts and expiries fire instead of
  // waiting. Example: now 100, then 150 gives INT64_MAX.
  const auto since = [&](std::int64_t then) { return now < then ? INT64_MAX : now - then; };
  for (auto& [gid, entry] : entries_) {
    if (entry.outstanding) {
      // The entry stays outstanding: a late answer still sets the verdict, unless the account
      // files changed meanwhile.
      if (since(entry.requestedAt) > kLookupLimit) set(entry, GroupVerdict::TimedOut);
    } else if (entry.verdict == GroupVerdict::Alone || entry.verdict == GroupVerdict::Shared) {
      // Alone or Shared is kept for kLifetime (3600 s); after that it is looked up again and still
      // used until the answer comes.
      if (since(entry.decidedAt) >= kLifetime) request(entry, now);
    } else if (since(entry.decidedAt) >= kRetryAfter) {
      request(entry, now);  // failed: asked again now and then
    }
  }
  // One lookup at a time: the lowest due gid whose start is accepted runs; a refused start stays
  // due for a later call.
  if (!running_) {
    for (auto& [gid, entry] : entries_) {
      if (!entry.due || !lookups_.start(gid)) continue;
      running_ = gid;
      entry.due = false;
      break;
    }
  }
  return generation_;
}

GroupVerdict GroupVerdicts::verdict(platform::FileTree& files, std::uint32_t gid,
                                    std::int64_t now) {
  // Counted on every call, whatever the entry holds.
  ++asked_;
  // A gid asked for the first time begins Pending and due; the lookup may start in the refresh
  // below, but its answer comes in a later call, so this first verdict is Pending.
  if (entries_.find(gid) == entries_.end()) request(entries_[gid], now);
  refresh(files, now);
  return entries_[gid].verdict;
}

}  // namespace velmora
