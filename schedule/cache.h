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
//   judged when it was read, and anyone who writes the file afterwards changes its identity;
// - what was judged by the group rule's verdicts is read again when a verdict changes.
// A read that the stamps ask for (racy, hourly, or a rewrite of the same size) is judged for
// trust again, but compiled only when the file's bytes differ from the ones compiled.
class ScheduleCache {
 public:
  static constexpr std::int64_t kRacyMarginNs = std::int64_t{2} * 1000000000;
  static constexpr std::int64_t kRereadAfter = 3600;
  static constexpr std::int64_t kNever = INT64_MIN / 2000000000;

  // What the last read gave, when the file at path is still the file it read and may be
  // trusted at now (seconds since the epoch); nullptr when it must be read again. May read
  // the file to compare its bytes.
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
  // the files' bytes and trees) for giving it back to the system to pay. Giving back costs a
  // few milliseconds at 1,000 jobs here (the pages are unmapped, then faulted in again by the
  // next read) and is paid once per change of the file; what a read leaves free would
  // otherwise stay with the process all day: from 16 pages on, it goes back.
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{64} << 10;
  bool takeReleaseDue() {
    const bool due = freed_ >= kReleaseAfterBytes;
    freed_ = 0;
    return due;
  }
  // How many reads compiled the file (load()), and how many found the bytes compiled already.
  long loads() const { return loads_; }
  long confirmed() const { return confirmed_; }

  // Bytes read to compare, kept for the read that follows at once.
  struct Stash {
    std::string path;
    platform::FileContent content;
  };

 private:
  struct Kept {
    std::string path;
    std::int64_t readAt = kNever;
    ScheduleResult result;
    std::optional<platform::FileInfo> file;  // what was read, whatever it gave
    std::string folder;                      // the folder a refusal was for, if any
    platform::FileInfo folderInfo;
    std::size_t bytes = 0;  // held by the compiled schedule
    std::optional<ScheduleTrust> trust;
    std::optional<std::uint64_t> contentHash;  // of the bytes compiled
    // The verdicts' count of changes when the read judged by them began; verdicts is null
    // when the read asked for none.
    GroupVerdicts* verdicts = nullptr;
    std::uint64_t verdictGeneration = 0;
  };
  // The kept result when the file's bytes, read again and judged for trust, are the ones
  // compiled; nullptr otherwise.
  const ScheduleResult* reconfirm(platform::FileTree& files, const std::string& path,
                                  std::int64_t now);
  std::optional<Kept> kept_;
  std::optional<Stash> stash_;
  std::size_t freed_ = 0;
  long loads_ = 0;
  long confirmed_ = 0;
};

}  // namespace velmora
