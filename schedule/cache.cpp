// SPDX-License-Identifier: MIT
#include "schedule/cache.h"

namespace velmora {

namespace {

// The file tree with one file's content taken already: handed out once, as a read would.
class StashedFiles final : public platform::FileTree {
 public:
  // Forwards every call to files, except that the first read of the stashed path is served from
  // the stashed bytes instead of the disk.
  StashedFiles(platform::FileTree& files, ScheduleCache::Stash stash)
      : files_(files), stash_(std::move(stash)) {}
  bool exists(const std::string& path) override { return files_.exists(path); }
  Result<void, platform::PathError> createDirectories(const std::string& path) override {
    return files_.createDirectories(path);
  }
  Result<platform::FileInfo> status(const std::string& path) override {
    return files_.status(path);
  }
  Result<platform::FileContent, platform::ReadError> readFile(const std::string& path,
                                                              std::size_t limit) override {
    return readFileIf(path, limit, [](const platform::FileInfo&) { return true; });
  }
  Result<platform::FileContent, platform::ReadError> readFileIf(
      const std::string& path, std::size_t limit,
      const std::function<bool(const platform::FileInfo&)>& accept) override {
    // The stash is used once, only for its own path and only within the caller's limit. Any other
    // read, or any later one, goes to the real tree and sees the file as it is now.
    if (taken_ || path != stash_.path || stash_.content.bytes.size() > limit)
      return files_.readFileIf(path, limit, accept);
    taken_ = true;
    platform::FileContent content = std::move(stash_.content);
    // When accept refuses the stashed file's info, the content comes back with no bytes but keeps
    // that info.
    if (!accept(content.info)) content.bytes.clear();
    return content;
  }
  std::optional<std::string> realPath(const std::string& path) override {
    return files_.realPath(path);
  }
  std::optional<std::vector<std::uint32_t>> groupAccounts(std::uint32_t gid) override {
    return files_.groupAccounts(gid);
  }
  bool hasAccessList(const std::string& path, const platform::FileInfo& info) override {
    return files_.hasAccessList(path, info);
  }
  Result<void, platform::PublishError> publishNew(const std::string& path,
                                                  std::string_view content) override {
    return files_.publishNew(path, content);
  }

 private:
  platform::FileTree& files_;
  ScheduleCache::Stash stash_;
  bool taken_ = false;
};

}  // namespace

const ScheduleResult* ScheduleCache::unchanged(platform::FileTree& files, const std::string& path,
                                               std::int64_t now) {
  // With no kept read of this path, or no file info from it, there is nothing to compare, so the
  // caller must read.
  if (!kept_ || kept_->path != path || !kept_->file) return nullptr;
  // A different generation means group verdicts that the kept result relied on have changed since
  // it was built.
  if (kept_->verdicts && kept_->verdicts->refresh(files, now) != kept_->verdictGeneration)
    return nullptr;
  // Past kRereadAfter, or with the clock gone back before the read, stamps alone are not trusted,
  // and the content is checked instead.
  if (now - kept_->readAt >= kRereadAfter || now < kept_->readAt)
    return reconfirm(files, path, now);
  const platform::FileInfo& was = *kept_->file;
  // Stamps this close to the read may hide a rewrite within the same tick. A stamp in the
  // future stays so until the clock comes near it: a rewrite before then gets other stamps.
  const auto racy = [&](std::int64_t stampNs) {
    // Stamps are in nanoseconds, while readAt and now are in seconds. With readAt 100 and now 105,
    // a stamp counts as racy from 100 s minus the margin up to 105 s plus the margin.
    return stampNs > kept_->readAt * 1000000000 - kRacyMarginNs &&
           stampNs <= now * 1000000000 + kRacyMarginNs;
  };
  if (racy(was.modifiedNs) || racy(was.changedNs)) return reconfirm(files, path, now);
  const Result<platform::FileInfo> is = files.status(path);
  if (!is) return nullptr;
  // Any change in size, stamps or identity rejects the kept result, so the caller does a full
  // read.
  if (!(*is == was)) return nullptr;
  // A kept refusal that names a folder holds only while that folder's info is unchanged.
  if (!kept_->folder.empty()) {
    const Result<platform::FileInfo> folder = files.status(kept_->folder);
    if (!folder || !(*folder == kept_->folderInfo)) return nullptr;
  }
  return &kept_->result;
}

// Reads the file again and compares its content hash with the kept one. On a match it renews the
// file info, read time and verdict tracking instead of rebuilding the schedule.
const ScheduleResult* ScheduleCache::reconfirm(platform::FileTree& files, const std::string& path,
                                               std::int64_t now) {
  // A refusal is judged afresh by a full read, which says why.
  if (!kept_->contentHash || !kept_->folder.empty() ||
      (!kept_->result && kept_->result.error().fault == ScheduleFault::NotObeyed))
    return nullptr;
  // This is a copy, so setting now leaves the kept trust untouched.
  std::optional<ScheduleTrust> trust = kept_->trust;
  GroupVerdicts* const verdicts = trust ? trust->verdicts : nullptr;
  const std::uint64_t generation = verdicts ? verdicts->generation() : 0;
  // The count before the read shows, at the end, whether the read consulted the verdicts at all.
  const std::uint64_t asked = verdicts ? verdicts->asked() : 0;
  if (trust) trust->now = now;
  bool refused = false;
  Result<platform::FileContent, platform::ReadError> content =
      files.readFileIf(path, plist::kMaxBytes, [&](const platform::FileInfo& info) {
        refused = trust && !JudgeEntry(files, info, *trust, false);
        return !refused;
      });
  // A failed read, a refused entry or a complaint about its folders ends the check without a
  // result.
  if (!content || refused || (trust && CheckFolders(files, path, *trust, content->realPath)))
    return nullptr;
  if (ContentHash(content->bytes) != *kept_->contentHash) {
    // The read that follows takes these bytes rather than reading the file again.
    stash_ = Stash{path, std::move(*content)};
    return nullptr;
  }
  kept_->file = content->info;
  if (kept_->result) kept_->result->file = content->info;
  kept_->readAt = now;
  // The verdicts are kept only when this read asked them something, so later unchanged() calls
  // refresh them only when the result depends on them.
  kept_->verdicts = verdicts && verdicts->asked() != asked ? verdicts : nullptr;
  kept_->verdictGeneration = generation;
  ++confirmed_;
  return &kept_->result;
}

const ScheduleResult& ScheduleCache::load(platform::FileTree& files, const std::string& path,
                                          const std::optional<ScheduleTrust>& trust) {
  if (kept_) freed_ += kept_->bytes;
  kept_.reset();  // the old schedule goes before the new one is built
  GroupVerdicts* const verdicts = trust ? trust->verdicts : nullptr;
  const std::uint64_t generation = verdicts ? verdicts->generation() : 0;
  const std::uint64_t asked = verdicts ? verdicts->asked() : 0;
  ReadFacts facts;
  // The stash is always taken out, so bytes stashed for another path are dropped rather than kept
  // for a later load.
  std::optional<Stash> stash = std::move(stash_);
  stash_.reset();
  ScheduleResult result = [&] {
    if (!stash || stash->path != path) return ReadSchedule(files, path, trust, facts);
    StashedFiles stashed(files, std::move(*stash));
    return ReadSchedule(stashed, path, trust, facts);
  }();
  ++loads_;
  // Memory that the read used only while it ran counts as freed.
  freed_ += facts.transientBytes;
  const std::size_t bytes = result ? Footprint(result->schedule) : 0;
  kept_.emplace(Kept{path, kNever, std::move(result), facts.file, std::move(facts.refusedFolder),
                     facts.folderInfo, bytes, trust, facts.contentHash,
                     verdicts && verdicts->asked() != asked ? verdicts : nullptr, generation});
  return kept_->result;
}

}  // namespace velmora
