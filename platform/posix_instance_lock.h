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
  // The first bytes of the file (up to kRecordReadBytes), when held or read only: the record
  // of the holder before, if any.
  std::string content;
  // When the file could be opened for reading only (mode 0400, a folder or file system the
  // user cannot write): the errno of opening it for writing. held stays closed; content is
  // what the file holds, and otherHolds whether another process has the lock (holder).
  int unwritable = 0;
  bool otherHolds = false;
};

// Takes an exclusive fcntl lock on the whole file at path, made (mode 0600) when missing. A
// symbolic link there is refused (ELOOP), as is anything but a regular file. The lock is an
// open file description lock where the kernel has them (Linux 3.15), else a classic one. It
// belongs to the file, not to its name: every path that reaches the file (another spelling, a
// linked folder) meets the same lock. An open file description lock stays while the descriptor
// does, whatever other descriptor of the file the process opens and closes (a schedule that is
// a link to the lock file); a classic one would go with the first such close. When the process
// ends, even killed, the lock is gone, so a stale file never blocks. A file that exists but
// cannot be opened for writing is read instead (unwritable). The error's code is errno: a
// missing folder, no permission, a read-only file system, a file system without locks.
Result<InstanceLock> TakeInstanceLock(const std::string& path);

// The pid of the process that has the lock on path (0 when it cannot be told); nullopt when
// none has it or the file does not exist. Only for another process than the holder: where the
// lock is a classic one, closing any descriptor of the file in the holding process would drop
// it. The kernel reports no pid for an open file description lock: the holder is then found
// among this user's processes by the descriptor that holds it (/proc/<pid>/fdinfo), and is 0
// when none is seen (another pid namespace, another host).
Result<std::optional<pid_t>> LockHolder(const std::string& path);

// The record of a tested minute at the start of the lock file: a line of fixed size with the
// moment, its UTC offset, the boot id and CLOCK_BOOTTIME stamp of that moment, whether it is
// the writer's last, and a checksum. bootId is the machine's boot id when the minute was
// tested ("" when unknown).
std::string FormatMinuteRecord(const TestedMinute& minute, std::string_view bootId);
inline constexpr std::size_t kMinuteRecordBytes = 128;
inline constexpr std::size_t kRecordReadBytes = 256;
// A record and the boot id it was written in; nullopt for anything that is not one, or whose
// values lie outside sane bounds (a moment, or its local time, before 2000 or after 9999, an
// offset of a day or more, a negative boot stamp), which no scheduler writes. Only the first
// kMinuteRecordBytes of text count: the record has a fixed size and a checksum, so bytes after
// it (a file grown by something else) cannot make a record of what is not one. TestedMinute::bootNs
// holds the record's stamp as written, whatever the boot.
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
    // A file stands at the path that cannot be locked (a link, a folder, no permission to
    // write it): another scheduler, reaching it by another spelling, may hold the lock on the
    // file it had before, so none may be assumed. error: why.
    Unusable,
  };
  Kind kind = Kind::Taken;
  pid_t holder = 0;
  std::uint32_t owner = 0;
  int error = 0;
};

// The scheduler's lock file: the lock while it is held, the record of tested minutes in it,
// and the check that the path still names the locked file.
class InstanceLockFile final : public MinuteRecord {
 public:
  // bootId: this boot's (BootId()); the record of another boot carries no measured time.
  explicit InstanceLockFile(std::string path, std::string bootId = BootId())
      : path_(std::move(path)), bootId_(std::move(bootId)) {}

  // Takes the lock on the path. A lock held before is kept until the new one is taken: when
  // the path still names the held file nothing changes, and when another process has the new
  // one or it cannot be had, the old one (no longer named) is let go. The first time the file
  // is seen, held or read only, the record found in it becomes previous(); later, the last
  // minute this process tested is written into the (new) file at once.
  Result<LockOutcome> take();
  // Takes the lock of an older scheduler version as well, once, and holds it for the life of
  // the process, so that such a scheduler and this one never both run. Its record stands in
  // for a missing one of this file. Failures other than another holder are left unsaid: the
  // file is only a courtesy to a scheduler that may not exist.
  LockOutcome takeFormer(const std::string& path);
  bool held() const { return static_cast<bool>(held_); }
  const std::string& path() const { return path_; }

  // Whether a lock is held and the path still names the file it is held on (the file or its
  // folder may have been removed, or another file put in its place): one stat. Only a name
  // that is gone (ENOENT, ENOTDIR) or names another file counts as lost, and an I/O error
  // (EIO: a lock a network file system lost with its lease). Any other failure of the stat (a
  // folder made unreadable for a moment) tells nothing: the lock is kept, true is returned,
  // and checkError() holds the errno until a stat answers again.
  bool stillNamed();
  int checkError() const { return checkError_; }

  PreviousMinute previous() override { return previous_; }
  // Without a lock, false; or the reason the file could not be opened for writing, when it
  // was read instead.
  Result<bool> record(const LocalTime& moment, bool startedJobs) override;
  // Writes the last minute this process tested, marked as its last, unless the file holds
  // it so already: for a scheduler that stops. False when nothing was to be written, no lock
  // is held, or the write failed as the one before it did (said by then).
  Result<bool> recordLast();

 private:
  Result<bool> write(const TestedMinute& minute);
  // The first time the file is seen, held or read only: its record becomes previous().
  void readPrevious(const std::string& content);

  std::string path_;
  std::string bootId_;
  UniqueFd held_;
  UniqueFd former_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  int checkError_ = 0;
  int unwritable_ = 0;      // why the file was read only, at the last attempt
  bool oversized_ = false;  // the file is longer than a record: cut at the next write
  bool takenBefore_ = false;
  bool triedFirst_ = false;  // the first minute's write was tried
  PreviousMinute previous_;
  std::optional<TestedMinute> tested_;   // the last minute this process tested
  std::optional<TestedMinute> written_;  // what the file holds from this process
  std::optional<int> writeError_;        // the errno of the last write, when it failed
};

}  // namespace velmora::platform
