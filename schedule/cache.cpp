// SPDX-License-Identifier: MIT
#include "schedule/cache.h"

namespace velmora {

const ScheduleResult* ScheduleCache::unchanged(platform::FileTree& files, const std::string& path,
                                               std::int64_t now) {
  if (!kept_ || kept_->path != path || !kept_->file) return nullptr;
  if (now - kept_->readAt >= kRereadAfter || now < kept_->readAt) return nullptr;
  const platform::FileInfo& was = *kept_->file;
  // Stamps this close to the read may hide a rewrite within the same tick. A stamp in the
  // future stays so until the clock comes near it: a rewrite before then gets other stamps.
  const auto racy = [&](std::int64_t stampNs) {
    return stampNs > kept_->readAt * 1000000000 - kRacyMarginNs &&
           stampNs <= now * 1000000000 + kRacyMarginNs;
  };
  if (racy(was.modifiedNs) || racy(was.changedNs)) return nullptr;
  const Result<platform::FileInfo> is = files.status(path);
  if (!is || !(*is == was)) return nullptr;
  if (!kept_->folder.empty()) {
    const Result<platform::FileInfo> folder = files.status(kept_->folder);
    if (!folder || !(*folder == kept_->folderInfo)) return nullptr;
  }
  return &kept_->result;
}

const ScheduleResult& ScheduleCache::load(platform::FileTree& files, const std::string& path,
                                          const std::optional<ScheduleTrust>& trust) {
  if (kept_) freed_ += kept_->bytes;
  kept_.reset();  // the old schedule goes before the new one is built
  ReadFacts facts;
  ScheduleResult result = ReadSchedule(files, path, trust, facts);
  freed_ += facts.transientBytes;
  const std::size_t bytes = result ? Footprint(result->schedule) : 0;
  kept_.emplace(Kept{path, kNever, std::move(result), facts.file, std::move(facts.refusedFolder),
                     facts.folderInfo, bytes});
  return kept_->result;
}

}  // namespace velmora
