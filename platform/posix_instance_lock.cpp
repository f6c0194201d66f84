// SPDX-License-Identifier: MIT
#include "platform/posix_instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  lock.l_pid = 0;  // an open file description lock wants 0 here
  return lock;
}

// Open file description locks belong to the descriptor, so a process that opens and closes
// the lock file another way (a schedule linked to it) keeps its lock. A kernel without them
// answers EINVAL, and the classic locks serve from then on.
#ifdef F_OFD_SETLK
std::atomic<bool> classicOnly{false};

int LockCommand(int fd, int ofd, int classic, flock& lock) {
  if (!classicOnly.load()) {
    if (fcntl(fd, ofd, &lock) == 0) return 0;
    if (errno != EINVAL) return -1;
    classicOnly.store(true);
  }
  return fcntl(fd, classic, &lock);
}
int SetLock(int fd, flock& lock) {
  return LockCommand(fd, F_OFD_SETLK, F_SETLK, lock);
}
int GetLock(int fd, flock& lock) {
  return LockCommand(fd, F_OFD_GETLK, F_GETLK, lock);
}
bool OwnedByTheDescriptor() {
  return !classicOnly.load();
}
#else
int SetLock(int fd, flock& lock) {
  return fcntl(fd, F_SETLK, &lock);
}
int GetLock(int fd, flock& lock) {
  return fcntl(fd, F_GETLK, &lock);
}
bool OwnedByTheDescriptor() {
  return false;
}
#endif

// The process of this user with a descriptor of the file (device, inode) that holds an open
// file description lock on it, from /proc; 0 when none is seen. Only asked when a lock is
// refused, never in a pass.
pid_t DescriptorHolder(dev_t device, ino_t inode) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(processes)) {
    pid_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid == self) continue;
    const std::string fds = "/proc/" + std::string(name) + "/fd";
    DIR* folder = opendir(fds.c_str());
    if (folder == nullptr) continue;  // another user's, or ended
    while (const dirent* fd = readdir(folder)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((fds + "/" + fd->d_name).c_str(), &st) != 0 || st.st_dev != device ||
          st.st_ino != inode)
        continue;
      const UniqueFd info(open(("/proc/" + std::string(name) + "/fdinfo/" + fd->d_name).c_str(),
                               O_RDONLY | O_CLOEXEC));
      char text[4096];
      const ssize_t n = info ? read(info.get(), text, sizeof text - 1) : -1;
      if (n <= 0) continue;
      const std::string_view lines(text, static_cast<std::size_t>(n));
      for (std::size_t at = lines.find("lock:"); at != std::string_view::npos;
           at = lines.find("lock:", at + 1)) {
        const std::string_view line = lines.substr(at, lines.find('\n', at) - at);
        if (line.find("OFDLCK") != std::string_view::npos &&
            line.find("WRITE") != std::string_view::npos)
          found = pid;
      }
      if (found != 0) break;
    }
    closedir(folder);
    if (found != 0) break;
  }
  closedir(processes);
  return found;
}

// Who holds a lock that would conflict with ours: nullopt when none does.
Result<std::optional<pid_t>> Holder(int fd, const std::string& path) {
  flock probe = WholeFileWriteLock();
  if (GetLock(fd, probe) != 0) return ErrnoError(path, errno);
  if (probe.l_type == F_UNLCK) return std::optional<pid_t>();
  // -1: an open file description lock, which has no process.
  if (probe.l_pid != -1) return std::optional<pid_t>(std::max<pid_t>(probe.l_pid, 0));
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::optional<pid_t>(0);
  return std::optional<pid_t>(DescriptorHolder(st.st_dev, st.st_ino));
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
  // The local time too: a moment of 9999 at an offset east of UTC is a minute of year 10000.
  return minute.at >= kFirstSaneMoment && minute.at <= kLastSaneMoment &&
         minute.utcOffset > -kSaneOffset && minute.utcOffset < kSaneOffset &&
         minute.at + minute.utcOffset >= kFirstSaneMoment &&
         minute.at + minute.utcOffset <= kLastSaneMoment && minute.bootNs >= 0 &&
         minute.bootNs <= kSaneBootNs;
}

// CLOCK_BOOTTIME now, in nanoseconds; -1 when it cannot be read.
std::int64_t BootNsNow() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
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
  text = Unpadded(text.substr(0, kMinuteRecordBytes), kMinuteRecordBytes);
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

namespace {

// The lock file at path opened for writing (made when missing), else for reading, with why not
// for writing in unwritable; st is its status.
struct OpenedLockFile {
  UniqueFd fd;
  struct stat st {};
  int unwritable = 0;
};

Result<OpenedLockFile> OpenLockFile(const std::string& path) {
  OpenedLockFile opened;
  // No link is followed: the file is made where the path says, in a folder of the user's.
  opened.fd = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!opened.fd) {
    const int error = errno;
    // A file that may not be written may still hold the record of the scheduler before.
    if (error != EACCES && error != EROFS && error != EPERM) return ErrnoError(path, error);
    opened.fd = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!opened.fd) return ErrnoError(path, error);
    opened.unwritable = error;
  }
  if (fstat(opened.fd.get(), &opened.st) != 0) return ErrnoError(path, errno);
  if (!S_ISREG(opened.st.st_mode)) return ErrnoError(path, EINVAL);
  return opened;
}

// Locks the opened file, or finds who has it.
Result<InstanceLock> LockOpened(OpenedLockFile opened, const std::string& path) {
  InstanceLock result;
  if (opened.st.st_uid != geteuid()) {
    result.foreignOwner = opened.st.st_uid;
    return result;
  }
  const int fd = opened.fd.get();
  if (opened.unwritable != 0) {
    // A write lock needs a descriptor open for writing: only who holds it can be asked.
    result.unwritable = opened.unwritable;
    result.content = ReadContent(fd);
    Result<std::optional<pid_t>> holder = Holder(fd, path);
    if (holder && *holder) {
      result.otherHolds = true;
      result.holder = **holder;
    }
    return result;
  }
  // A holder that lets go between our attempt and our question is asked about again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    flock lock = WholeFileWriteLock();
    if (SetLock(fd, lock) == 0) {
      result.content = ReadContent(fd);
      result.held = std::move(opened.fd);
      return result;
    }
    if (errno != EACCES && errno != EAGAIN) return ErrnoError(path, errno);
    Result<std::optional<pid_t>> holder = Holder(fd, path);
    if (!holder) return holder.error();
    if (*holder) {
      result.holder = **holder;
      return result;
    }
  }
  return ErrnoError(path, EAGAIN);
}

}  // namespace

Result<InstanceLock> TakeInstanceLock(const std::string& path) {
  Result<OpenedLockFile> opened = OpenLockFile(path);
  if (!opened) return opened.error();
  return LockOpened(std::move(*opened), path);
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

void InstanceLockFile::readPrevious(const std::string& content) {
  if (takenBefore_) return;
  takenBefore_ = true;
  previous_.where = path_;
  // An empty file is one made just now, or left by a scheduler killed before its first write,
  // which is made before its first job starts: no minute that started a job is lost with it.
  if (content.empty()) {
    previous_.kind = PreviousMinute::Kind::None;
    return;
  }
  std::optional<ParsedMinuteRecord> parsed = ParseMinuteRecord(content);
  if (parsed && !bootId_.empty() && parsed->bootId == bootId_) {
    // A stamp of this boot later than now was never a moment of a pass: nothing it says can
    // be measured against the clock.
    const std::int64_t now = BootNsNow();
    if (now >= 0 && parsed->minute.bootNs > now) parsed.reset();
  }
  if (!parsed) {
    previous_.kind = PreviousMinute::Kind::Invalid;
    return;
  }
  previous_.kind = PreviousMinute::Kind::Found;
  previous_.minute = parsed->minute;
  // A stamp of another boot measures nothing.
  if (bootId_.empty() || parsed->bootId != bootId_) previous_.minute->bootNs = 0;
}

Result<LockOutcome> InstanceLockFile::take() {
  Result<OpenedLockFile> opened = OpenLockFile(path_);
  if (!opened) {
    held_.reset();
    const int error = opened.error().code;
    // Something stands at the path: not a file that could not be made, but one that cannot be
    // locked. A read-only file system is the documented exception: no scheduler can lock there.
    struct stat st {};
    if (error != 0 && error != EROFS && lstat(path_.c_str(), &st) == 0)
      return LockOutcome{LockOutcome::Kind::Unusable, 0, 0, error};
    return opened.error();
  }
  if (held_ && opened->st.st_dev == device_ && opened->st.st_ino == inode_) {
    // The path names the held file still. With classic locks the descriptor just closed took
    // the lock with it; taking it again through the kept one mends that.
    opened->fd.reset();
    if (!OwnedByTheDescriptor()) {
      flock lock = WholeFileWriteLock();
      if (SetLock(held_.get(), lock) != 0) {
        const int error = errno;
        held_.reset();
        return ErrnoError(path_, error);
      }
    }
    unwritable_ = 0;
    return LockOutcome{};
  }
  const dev_t device = opened->st.st_dev;
  const ino_t inode = opened->st.st_ino;
  // On a read-only file system a file the user may not write is refused with EACCES before
  // the file system is asked: it is the documented read-only case all the same.
  struct statvfs fs {};
  if (opened->unwritable != 0 && fstatvfs(opened->fd.get(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    opened->unwritable = EROFS;
  oversized_ = opened->st.st_size > static_cast<off_t>(kMinuteRecordBytes);
  Result<InstanceLock> taken = LockOpened(std::move(*opened), path_);
  // The old file is no longer named: its lock keeps no other scheduler away.
  if (!taken || !taken->held) held_.reset();
  if (!taken) return taken.error();
  if (taken->foreignOwner) {
    return LockOutcome{LockOutcome::Kind::ForeignOwner, 0, *taken->foreignOwner};
  }
  unwritable_ = taken->unwritable;
  if (taken->unwritable != 0) {
    readPrevious(taken->content);
    if (taken->otherHolds) return LockOutcome{LockOutcome::Kind::HeldElsewhere, taken->holder, 0};
    if (taken->unwritable != EROFS)
      return LockOutcome{LockOutcome::Kind::Unusable, 0, 0, taken->unwritable};
    return ErrnoError(path_, taken->unwritable);
  }
  if (!taken->held) return LockOutcome{LockOutcome::Kind::HeldElsewhere, taken->holder, 0};
  held_ = std::move(taken->held);
  device_ = device;
  inode_ = inode;
  checkError_ = 0;
  readPrevious(taken->content);
  written_.reset();
  // A file made anew (its folder removed and made again) gets the minute at once, for a
  // scheduler that starts before this one tests another.
  if (tested_) (void)write(*tested_);
  return LockOutcome{};
}

LockOutcome InstanceLockFile::takeFormer(const std::string& path) {
  Result<InstanceLock> taken = TakeInstanceLock(path);
  if (!taken || taken->foreignOwner || taken->unwritable != 0) return LockOutcome{};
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
  // Not followed: a link put in the file's place is another file, which cannot be locked.
  if (lstat(path_.c_str(), &st) == 0) {
    checkError_ = 0;
    return st.st_dev == device_ && st.st_ino == inode_;
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    checkError_ = 0;
    return false;
  }
  if (error == EIO) {
    checkError_ = 0;
    held_.reset();
    return false;
  }
  // No permission to look for a moment, or the like: nothing says the file went.
  checkError_ = error;
  return true;
}

Result<bool> InstanceLockFile::record(const LocalTime& moment, bool startedJobs) {
  // A pass that started nothing leaves the record as it is: a write now and then is no cost,
  // but not one every minute for the life of the process. The first minute is written so that
  // the file holds a record from the start.
  tested_ = TestedMinute{moment.epoch, moment.utcOffset, moment.bootNs, false};
  if (!startedJobs && triedFirst_) return false;
  triedFirst_ = true;
  if (!held_ && unwritable_ != 0) return ErrnoError(path_, unwritable_);
  return write(*tested_);
}

Result<bool> InstanceLockFile::recordLast() {
  if (!tested_) return false;
  tested_->last = true;
  if (written_ == tested_) return false;
  const std::optional<int> before = writeError_;
  Result<bool> wrote = write(*tested_);
  // The passes said a failure that goes on already.
  if (!wrote && before == wrote.error().code) return false;
  return wrote;
}

Result<bool> InstanceLockFile::write(const TestedMinute& minute) {
  if (!held_) return false;
  const std::string record = FormatMinuteRecord(minute, bootId_);
  const ssize_t n = pwrite(held_.get(), record.data(), record.size(), 0);
  if (n == static_cast<ssize_t>(record.size())) {
    written_ = minute;
    writeError_.reset();
    // Bytes after the record (a file found longer when the lock was taken) go, so that the file
    // is the record alone; only then, so that a file that is a record is never cut and a write
    // stays one call. Bytes added while the lock is held are never read, and go at a retake.
    if (oversized_ && ftruncate(held_.get(), static_cast<off_t>(record.size())) == 0)
      oversized_ = false;
    return true;
  }
  // A short write is a full file system that took what fitted.
  const int error = n < 0 ? errno : ENOSPC;
  // A network file system that lost the lock with its lease fails every call on the file:
  // the lock is taken again before the next pass, or this scheduler steps aside.
  if (error == EIO) held_.reset();
  writeError_ = error;
  return ErrnoError(path_, error);
}

}  // namespace velmora::platform
