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
  // The first bytes of the file (up to kRecordReadBytes), when held: the record of the holder
  // before, if any.
  std::string content;
};

// Takes an exclusive fcntl lock on the whole file at path, made (mode 0600) when missing. A
// symbolic link there is refused (ELOOP), as is anything but a regular file. The lock belongs
// to the process and to the file, not to its name: every path that reaches the file (another
// spelling, a linked folder) meets the same lock. When the process ends, even killed, the lock
// is gone, so a stale file never blocks. The error's code is errno: a missing folder, no
// permission, a read-only file system, a file system without locks.
Result<InstanceLock> TakeInstanceLock(const std::string& path);

// The pid of the process that has the lock on path (0 when it cannot be told); nullopt when
// none has it or the file does not exist. Only for another process than the holder: closing
// any descriptor of the file in the holding process would drop its lock, as fcntl locks
// belong to the process, not to the descriptor.
Result<std::optional<pid_t>> LockHolder(const std::string& path);

// The record of a tested minute at the start of the lock file: a line of fixed size with the
// moment, its UTC offset, the boot id and CLOCK_BOOTTIME stamp of that moment, whether it is
// the writer's last, and a checksum. bootId is the machine's boot id when the minute was
// tested ("" when unknown).
std::string FormatMinuteRecord(const TestedMinute& minute, std::string_view bootId);
inline constexpr std::size_t kMinuteRecordBytes = 128;
inline constexpr std::size_t kRecordReadBytes = 256;
// A record and the boot id it was written in; nullopt for anything that is not one, or whose
// values lie outside sane bounds (a moment before 2000 or after 9999, an offset of a day or
// more, a negative boot stamp), which no scheduler writes. TestedMinute::bootNs holds the
// record's stamp as written, whatever the boot.
struct ParsedMinuteRecord {
  TestedMinute minute;
  std::string bootId;
};
std::optional<ParsedMinuteRecord> ParseMinuteRecord(std::string_view text);
// The record of the 1.0.0 scheduler: "tested-minute <start> <offset> <last|more>", padded to 64
// bytes; the same bounds.
std::optional<TestedMinute> ParseFormerMinuteRecord(std::string_view text);

// The id of this boot of the machine (/proc/sys/kernel/random/boot_id); "" where there is none.
std::string BootId();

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
  // bootId: this boot's (BootId()); the record of another boot carries no measured time.
  explicit InstanceLockFile(std::string path, std::string bootId = BootId())
      : path_(std::move(path)), bootId_(std::move(bootId)) {}

  // Takes the lock on the path, letting go of one held before. The first time it is taken,
  // the record found in the file becomes previous(); later, the last minute this process
  // tested is written into the (new) file at once.
  Result<LockOutcome> take();
  // Takes the lock of an older scheduler version as well, once, and holds it for the life of
  // the process, so that such a scheduler and this one never both run. Its record stands in
  // for a missing one of this file. Failures other than another holder are left unsaid: the
  // file is only a courtesy to a scheduler that may not exist.
  LockOutcome takeFormer(const std::string& path);
  bool held() const { return static_cast<bool>(held_); }
  const std::string& path() const { return path_; }

  // Whether a lock is held and the path still names the file it is held on (the file or its
  // folder may have been removed, or another file put in its place): one stat. An I/O error
  // (EIO: a lock a network file system lost with its lease) counts as a lost lock.
  bool stillNamed();

  PreviousMinute previous() override { return previous_; }
  Result<bool> record(const LocalTime& moment, bool startedJobs) override;
  // Writes the last minute this process tested, marked as its last, unless the file holds
  // it so already: for a scheduler that stops.
  void recordLast();

 private:
  Result<bool> write(const TestedMinute& minute);

  std::string path_;
  std::string bootId_;
  UniqueFd held_;
  UniqueFd former_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool takenBefore_ = false;
  bool triedFirst_ = false;  // the first minute's write was tried
  PreviousMinute previous_;
  std::optional<TestedMinute> tested_;   // the last minute this process tested
  std::optional<TestedMinute> written_;  // what the file holds from this process
};

}  // namespace velmora::platform
