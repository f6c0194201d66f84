// SPDX-License-Identifier: MIT
// The compiled schedule kept between passes, with the identity of the file it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "schedule/schedule.h"

namespace velmora {

// Keeps the compiled schedule with the identity of the file it came from, so that a pass over
// an unchanged file costs one status call. Behaves exactly as reading the file every time:
// - any change of device, inode, size, modification or change time reads it again;
// - a file modified within kRacyMargin of the last read is read again however its stamps
//   look, since a rewrite within one timestamp tick leaves them unchanged;
// - at least every kRereadAfter seconds it is read whatever the stamps say (network file
//   systems may serve stale attributes);
// - a missing or unreadable file gives what a fresh read gives; a file that was read but gave
//   no schedule (not a property list, not obeyed, ...) is kept with its identity like a good
//   one, so an unchanged broken file is not read again either (a refusal for a folder's sake
//   also watches that folder);
// - a modification time in the future counts as racy only once the clock comes near it;
// - a change of the folders' permissions alone is seen at the next read: what is kept was
//   judged when it was read, and anyone who writes the file afterwards changes its identity.
class ScheduleCache {
 public:
  static constexpr std::int64_t kRacyMarginNs = std::int64_t{2} * 1000000000;
  static constexpr std::int64_t kRereadAfter = 3600;
  static constexpr std::int64_t kNever = INT64_MIN / 2000000000;

  // What the last read gave, when the file at path is still the file it read and may be
  // trusted at now (seconds since the epoch); nullptr when it must be read again.
  const ScheduleResult* unchanged(platform::FileTree& files, const std::string& path,
                                  std::int64_t now);
  // Reads the file at path and keeps what it gives. Until readAt() tells when the read
  // happened, what it kept counts as racy and is read again next time.
  const ScheduleResult& load(platform::FileTree& files, const std::string& path,
                             const std::optional<ScheduleTrust>& trust = {});
  void readAt(std::int64_t now) {
    if (kept_) kept_->readAt = now;
  }
  // Whether the reads since the last call freed enough memory (the schedule they replaced,
  // the files' bytes and trees) for giving it back to the system to pay: below this it costs
  // more than the pass it follows.
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{1} << 20;
  bool takeReleaseDue() {
    const bool due = freed_ >= kReleaseAfterBytes;
    freed_ = 0;
    return due;
  }

 private:
  struct Kept {
    std::string path;
    std::int64_t readAt = kNever;
    ScheduleResult result;
    std::optional<platform::FileInfo> file;  // what was read, whatever it gave
    std::string folder;                      // the folder a refusal was for, if any
    platform::FileInfo folderInfo;
    std::size_t bytes = 0;  // held by the compiled schedule
  };
  std::optional<Kept> kept_;
  std::size_t freed_ = 0;
};

}  // namespace velmora
