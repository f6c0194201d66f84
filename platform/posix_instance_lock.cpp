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

// The first bytes of the file, enough for a record and to tell a longer file from one.
std::string ReadContent(int fd) {
  char bytes[kRecordReadBytes];
  const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
}

// FNV-1a of text, 32 bits: enough to tell a torn or edited record from a written one.
std::uint32_t Checksum(std::string_view text) {
  std::uint32_t hash = 2166136261U;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return hash;
}

// What no scheduler writes: a moment outside 2000..9999, an offset of a day or more, a boot
// stamp below zero or above a century. Arithmetic on a record within these cannot overflow.
constexpr std::int64_t kFirstSaneMoment = 946684800;    // 2000-01-01T00:00:00Z
constexpr std::int64_t kLastSaneMoment = 253402300799;  // 9999-12-31T23:59:59Z
constexpr long kSaneOffset = 86400;
constexpr std::int64_t kSaneBootNs = std::int64_t{100} * 366 * 86400 * 1000000000;

bool Sane(const TestedMinute& minute) {
  return minute.at >= kFirstSaneMoment && minute.at <= kLastSaneMoment &&
         minute.utcOffset > -kSaneOffset && minute.utcOffset < kSaneOffset && minute.bootNs >= 0 &&
         minute.bootNs <= kSaneBootNs;
}

// The record's last word, "last" or "more", into minute.last; then the bounds of the whole.
bool ReadEnd(std::string_view text, TestedMinute& minute) {
  if (text != "last" && text != "more") return false;
  minute.last = text == "last";
  return Sane(minute);
}

bool IsBootId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The record's words, without its padding: "" when its size or end is not a record's.
std::string_view Unpadded(std::string_view text, std::size_t size) {
  if (text.size() != size || text.back() != '\n') return {};
  text.remove_suffix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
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

// "velmora-tested-minute 2 <moment> <UTC offset> <boot id|-> <boot ns> <last|more> <checksum>",
// padded with spaces to a fixed size and ended by a line break: one pwrite at offset 0 always
// replaces the whole of the last one, and needs no new block of the file system.
std::string FormatMinuteRecord(const TestedMinute& minute, std::string_view bootId) {
  char text[kMinuteRecordBytes + 1];
  std::snprintf(text, sizeof text, "velmora-tested-minute 2 %lld %ld %s %lld %s",
                static_cast<long long>(minute.at), minute.utcOffset,
                IsBootId(bootId) ? std::string(bootId).c_str() : "-",
                static_cast<long long>(minute.bootNs), minute.last ? "last" : "more");
  char sum[16];
  std::snprintf(sum, sizeof sum, " %08x", static_cast<unsigned>(Checksum(text)));
  std::string record = std::string(text) + sum;
  record.resize(kMinuteRecordBytes - 1, ' ');
  record += '\n';
  return record;
}

std::optional<ParsedMinuteRecord> ParseMinuteRecord(std::string_view text) {
  text = Unpadded(text, kMinuteRecordBytes);
  const std::size_t sumAt = text.rfind(' ');
  if (sumAt == std::string_view::npos) return std::nullopt;
  std::string_view sum = text.substr(sumAt + 1);
  std::uint32_t expected = 0;
  const auto [sumEnd, sumError] =
      std::from_chars(sum.data(), sum.data() + sum.size(), expected, 16);
  if (sum.size() != 8 || sumError != std::errc() || sumEnd != sum.data() + sum.size() ||
      Checksum(text.substr(0, sumAt)) != expected)
    return std::nullopt;
  text = text.substr(0, sumAt);
  ParsedMinuteRecord parsed;
  TestedMinute& minute = parsed.minute;
  if (!ReadWord(text, "velmora-tested-minute 2 ") || !ReadNumber(text, minute.at) ||
      !ReadWord(text, " ") || !ReadNumber(text, minute.utcOffset) || !ReadWord(text, " "))
    return std::nullopt;
  const std::size_t idEnd = text.find(' ');
  if (idEnd == std::string_view::npos) return std::nullopt;
  const std::string_view id = text.substr(0, idEnd);
  if (id != "-" && !IsBootId(id)) return std::nullopt;
  if (id != "-") parsed.bootId = std::string(id);
  text.remove_prefix(idEnd + 1);
  if (!ReadNumber(text, minute.bootNs) || !ReadWord(text, " ") || !ReadEnd(text, minute))
    return std::nullopt;
  return parsed;
}

std::optional<TestedMinute> ParseFormerMinuteRecord(std::string_view text) {
  text = Unpadded(text, 64);
  TestedMinute minute;
  if (!ReadWord(text, "tested-minute ") || !ReadNumber(text, minute.at) || !ReadWord(text, " ") ||
      !ReadNumber(text, minute.utcOffset) || !ReadWord(text, " "))
    return std::nullopt;
  if (!ReadEnd(text, minute)) return std::nullopt;
  return minute;
}

std::string BootId() {
  const UniqueFd fd(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char bytes[64];
  const ssize_t n = read(fd.get(), bytes, sizeof bytes);
  if (n < 36) return {};
  const std::string id(bytes, 36);
  return IsBootId(id) ? id : std::string();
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
      taken.content = ReadContent(fd.get());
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
  if (!takenBefore_) {
    previous_.where = path_;
    if (taken->content.empty()) {
      previous_.kind = PreviousMinute::Kind::None;
    } else if (std::optional<ParsedMinuteRecord> parsed = ParseMinuteRecord(taken->content)) {
      previous_.kind = PreviousMinute::Kind::Found;
      previous_.minute = parsed->minute;
      // A stamp of another boot measures nothing.
      if (bootId_.empty() || parsed->bootId != bootId_) previous_.minute->bootNs = 0;
    } else {
      previous_.kind = PreviousMinute::Kind::Invalid;
    }
  }
  takenBefore_ = true;
  written_.reset();
  // A file made anew (its folder removed and made again) gets the minute at once, for a
  // scheduler that starts before this one tests another.
  if (tested_) (void)write(*tested_);
  return LockOutcome{};
}

LockOutcome InstanceLockFile::takeFormer(const std::string& path) {
  Result<InstanceLock> taken = TakeInstanceLock(path);
  if (!taken || taken->foreignOwner) return LockOutcome{};
  if (!taken->held) return LockOutcome{LockOutcome::Kind::HeldElsewhere, taken->holder, 0};
  former_ = std::move(taken->held);
  if (previous_.kind == PreviousMinute::Kind::None) {
    // The older scheduler's record: its minute, of no known boot.
    if (const std::optional<TestedMinute> minute =
            ParseFormerMinuteRecord(taken->content.substr(0, 64))) {
      previous_ = PreviousMinute{PreviousMinute::Kind::Found, *minute, path};
    }
  }
  return LockOutcome{};
}

bool InstanceLockFile::stillNamed() {
  if (!held_) return false;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) return st.st_dev == device_ && st.st_ino == inode_;
  if (errno == EIO) held_.reset();
  return false;
}

Result<bool> InstanceLockFile::record(const LocalTime& moment, bool startedJobs) {
  // A pass that started nothing leaves the record as it is: a write now and then is no cost,
  // but not one every minute for the life of the process. The first minute is written so that
  // the file holds a record from the start.
  tested_ = TestedMinute{moment.epoch, moment.utcOffset, moment.bootNs, false};
  if (!startedJobs && triedFirst_) return false;
  triedFirst_ = true;
  return write(*tested_);
}

void InstanceLockFile::recordLast() {
  if (!tested_) return;
  tested_->last = true;
  if (written_ != tested_) (void)write(*tested_);
}

Result<bool> InstanceLockFile::write(const TestedMinute& minute) {
  if (!held_) return false;
  const std::string record = FormatMinuteRecord(minute, bootId_);
  const ssize_t n = pwrite(held_.get(), record.data(), record.size(), 0);
  if (n == static_cast<ssize_t>(record.size())) {
    written_ = minute;
    return true;
  }
  // A short write is a full file system that took what fitted.
  const int error = n < 0 ? errno : ENOSPC;
  // A network file system that lost the lock with its lease fails every call on the file:
  // the lock is taken again before the next pass, or this scheduler steps aside.
  if (error == EIO) held_.reset();
  return ErrnoError(path_, error);
}

}  // namespace velmora::platform
