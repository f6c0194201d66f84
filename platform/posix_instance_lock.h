// SPDX-License-Identifier: MIT
// One scheduler per schedule: an exclusive lock on a file, held for the life of the process.
// Two schedulers would start every job twice. The holder records in the same file the last
// minute it tested, for the scheduler after it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/platform.h"
#include "platform/posix_fd.h"

namespace velmora::platform {

// The user's runtime folder by the user id alone: <parent>/<uid> when it is a folder owned by
// uid that neither its group nor others may write; nullopt otherwise. An environment variable
// naming another folder would let two schedulers of one user lock different files, and a
// folder others may write would let them hold the lock.
std::optional<std::string> UserRuntimeFolder(std::uint32_t uid,
                                             const std::string& parent = "/run/user");

// The lock taken, or why not.
struct InstanceLock {
  // Open and locked when this process took the lock; it keeps it until the descriptor is
  // closed or the process ends. Close-on-exec, so no job inherits it.
  UniqueFd held;
  // When held is closed because another process has the lock: that process; 0 when it
  // cannot be told (a holder in another pid namespace).
  pid_t holder = 0;
  // When held is closed because the file belongs to another user: that user. Such a file is
  // neither locked nor read; whoever made it could hold it and stop this user's scheduler.
  std::optional<std::uint32_t> foreignOwner;
  // The minute the last holder recorded in the file (when held).
  std::optional<TestedMinute> recorded;
};

// Takes an exclusive fcntl lock on the whole file at path, made (mode 0600) when missing. A
// symbolic link there is refused (ELOOP), as is anything but a regular file. The lock belongs
// to the process: when it ends, even killed, the lock is gone, so a stale file never blocks.
// The error's code is errno: a missing folder, no permission, a file system without locks.
Result<InstanceLock> TakeInstanceLock(const std::string& path);

// The pid of the process that has the lock on path (0 when it cannot be told); nullopt when
// none has it or the file does not exist. Only for another process than the holder: closing
// any descriptor of the file in the holding process would drop its lock, as fcntl locks
// belong to the process, not to the descriptor.
Result<std::optional<pid_t>> LockHolder(const std::string& path);

// The fixed-size record of a tested minute at the start of the lock file, and back; nullopt
// for anything that is not one (an empty file, a file of an older scheduler).
std::string FormatMinuteRecord(const TestedMinute& minute);
std::optional<TestedMinute> ParseMinuteRecord(std::string_view text);
inline constexpr std::size_t kMinuteRecordBytes = 64;

// The minute of moment, as a record keeps it.
TestedMinute TestedMinuteOf(const LocalTime& moment, bool last);

// What taking the lock found, when it could ask.
struct LockOutcome {
  enum class Kind {
    Taken,          // this process holds the lock
    HeldElsewhere,  // holder has it
    ForeignOwner,   // the file belongs to owner, another user: not locked
  };
  Kind kind = Kind::Taken;
  pid_t holder = 0;
  std::uint32_t owner = 0;
};

// The scheduler's lock file: the lock while it is held, the record of tested minutes in it,
// and the check that the path still names the locked file.
class InstanceLockFile final : public MinuteRecord {
 public:
  // inRuntimeFolder: the file lies in the login's runtime folder, in memory, where a write
  // per pass costs nothing; on a disk only passes that started a job write.
  InstanceLockFile(std::string path, bool inRuntimeFolder)
      : path_(std::move(path)), inRuntimeFolder_(inRuntimeFolder) {}

  // Takes the lock on the path, letting go of one held before. The first time it is taken,
  // the record found in the file becomes previous(); later, the last minute this process
  // tested is written into the new file.
  Result<LockOutcome> take();
  // Takes the lock on another path (the runtime folder came or went), holding the old one
  // until the new one is held; when it cannot be, the old one stays as it was. The record
  // goes into the new file.
  Result<LockOutcome> moveTo(std::string path, bool inRuntimeFolder);
  bool held() const { return static_cast<bool>(held_); }
  const std::string& path() const { return path_; }
  bool inRuntimeFolder() const { return inRuntimeFolder_; }

  // Whether a lock is held and the path still names the file it is held on (the file or its
  // folder may have been removed, or another file put in its place).
  bool stillNamed();

  std::optional<TestedMinute> previous() override { return previous_; }
  void record(const LocalTime& moment, bool startedJobs) override;
  // Writes the last minute this process tested, marked as its last, unless the file holds
  // it so already: for a scheduler that stops.
  void recordLast();

 private:
  void write(const TestedMinute& minute);

  std::string path_;
  bool inRuntimeFolder_;
  UniqueFd held_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool takenBefore_ = false;
  std::optional<TestedMinute> previous_;
  std::optional<TestedMinute> tested_;   // the last minute this process tested
  std::optional<TestedMinute> written_;  // what the file holds from this process
};

}  // namespace velmora::platform
