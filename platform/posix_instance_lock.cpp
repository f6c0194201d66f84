// SPDX-License-Identifier: MIT
#include "platform/posix_instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/path.h"
#include "platform/posix_error.h"

namespace velmora::platform {
namespace {

flock WholeFileWriteLock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  return lock;
}

// Who holds a lock that would conflict with ours: nullopt when none does.
Result<std::optional<pid_t>> Holder(int fd, const std::string& path) {
  flock probe = WholeFileWriteLock();
  if (fcntl(fd, F_GETLK, &probe) != 0) return ErrnoError(path, errno);
  if (probe.l_type == F_UNLCK) return std::optional<pid_t>();
  return std::optional<pid_t>(probe.l_pid);
}

std::optional<TestedMinute> ReadRecord(int fd) {
  char bytes[kMinuteRecordBytes];
  const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  if (n != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  return ParseMinuteRecord(std::string_view(bytes, sizeof bytes));
}

template <class T>
bool ReadNumber(std::string_view& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool ReadWord(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

}  // namespace

std::optional<std::string> UserRuntimeFolder(std::uint32_t uid, const std::string& parent) {
  const std::string folder = AppendPathComponent(parent, std::to_string(uid));
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return folder;
}

// "tested-minute <start> <UTC offset> <last|more>", padded with spaces to a fixed size and
// ended by a line break: one pwrite at offset 0 always replaces the whole of the last one.
std::string FormatMinuteRecord(const TestedMinute& minute) {
  char text[kMinuteRecordBytes + 1];
  std::snprintf(text, sizeof text, "tested-minute %lld %ld %s",
                static_cast<long long>(minute.start), minute.utcOffset,
                minute.last ? "last" : "more");
  std::string record(text);
  record.resize(kMinuteRecordBytes - 1, ' ');
  record += '\n';
  return record;
}

std::optional<TestedMinute> ParseMinuteRecord(std::string_view text) {
  if (text.size() != kMinuteRecordBytes || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  TestedMinute minute;
  if (!ReadWord(text, "tested-minute ") || !ReadNumber(text, minute.start) ||
      !ReadWord(text, " ") || !ReadNumber(text, minute.utcOffset) || !ReadWord(text, " "))
    return std::nullopt;
  if (text == "last") {
    minute.last = true;
  } else if (text == "more") {
    minute.last = false;
  } else {
    return std::nullopt;
  }
  return minute;
}

TestedMinute TestedMinuteOf(const LocalTime& moment, bool last) {
  // The local minute's first second: offsets need not be whole minutes.
  const std::int64_t wall = moment.epoch + moment.utcOffset;
  const std::int64_t intoMinute = ((wall % 60) + 60) % 60;
  return TestedMinute{moment.epoch - intoMinute, moment.utcOffset, last};
}

Result<InstanceLock> TakeInstanceLock(const std::string& path) {
  // No link is followed: the file is made where the path says, in a folder of the user's.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return ErrnoError(path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return ErrnoError(path, errno);
  if (!S_ISREG(st.st_mode)) return ErrnoError(path, EINVAL);
  if (st.st_uid != geteuid()) {
    InstanceLock refused;
    refused.foreignOwner = st.st_uid;
    return refused;
  }
  // A holder that lets go between our attempt and our question is asked about again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    flock lock = WholeFileWriteLock();
    if (fcntl(fd.get(), F_SETLK, &lock) == 0) {
      InstanceLock taken;
      taken.recorded = ReadRecord(fd.get());
      taken.held = std::move(fd);
      return taken;
    }
    if (errno != EACCES && errno != EAGAIN) return ErrnoError(path, errno);
    Result<std::optional<pid_t>> holder = Holder(fd.get(), path);
    if (!holder) return holder.error();
    if (*holder) {
      InstanceLock refused;
      refused.holder = **holder;
      return refused;
    }
  }
  return ErrnoError(path, EAGAIN);
}

Result<std::optional<pid_t>> LockHolder(const std::string& path) {
  // Read-only is enough to ask, so any process of the user can.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<pid_t>();
    return ErrnoError(path, errno);
  }
  return Holder(fd.get(), path);
}

Result<LockOutcome> InstanceLockFile::take() {
  // Let go first: the old file may be the very file at the path, and a process cannot lock
  // what it holds through another descriptor only to close that one later.
  held_.reset();
  Result<InstanceLock> taken = TakeInstanceLock(path_);
  if (!taken) return taken.error();
  if (taken->foreignOwner) {
    return LockOutcome{LockOutcome::Kind::ForeignOwner, 0, *taken->foreignOwner};
  }
  if (!taken->held) return LockOutcome{LockOutcome::Kind::HeldElsewhere, taken->holder, 0};
  struct stat st {};
  if (fstat(taken->held.get(), &st) != 0) return ErrnoError(path_, errno);
  held_ = std::move(taken->held);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (!takenBefore_) previous_ = taken->recorded;
  takenBefore_ = true;
  written_.reset();
  if (tested_) {
    // From here on, only a file in the runtime folder gets every later minute.
    tested_->last = inRuntimeFolder_;
    write(*tested_);
  }
  return LockOutcome{};
}

Result<LockOutcome> InstanceLockFile::moveTo(std::string path, bool inRuntimeFolder) {
  InstanceLockFile next(std::move(path), inRuntimeFolder);
  next.takenBefore_ = true;
  next.tested_ = tested_;
  // Another file, so taking it leaves the lock on this one alone (fcntl locks go with the
  // file, and closing a descriptor drops only the locks on its own file).
  Result<LockOutcome> outcome = next.take();
  if (!outcome || outcome->kind != LockOutcome::Kind::Taken) return outcome;
  next.previous_ = previous_;
  *this = std::move(next);
  return outcome;
}

bool InstanceLockFile::stillNamed() {
  if (!held_) return false;
  struct stat st {};
  return stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void InstanceLockFile::record(const LocalTime& moment, bool startedJobs) {
  // On a disk, a pass that started nothing leaves the record as it is: a minute written
  // there now and then is no cost, but not one every minute for the life of the process.
  tested_ = TestedMinuteOf(moment, inRuntimeFolder_);
  if (inRuntimeFolder_ || startedJobs) write(*tested_);
}

void InstanceLockFile::recordLast() {
  if (!tested_) return;
  tested_->last = true;
  if (written_ != tested_) write(*tested_);
}

void InstanceLockFile::write(const TestedMinute& minute) {
  if (!held_) return;
  const std::string record = FormatMinuteRecord(minute);
  if (pwrite(held_.get(), record.data(), record.size(), 0) == static_cast<ssize_t>(record.size()))
    written_ = minute;
}

}  // namespace velmora::platform
