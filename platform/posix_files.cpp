// SPDX-License-Identifier: MIT
#include "platform/posix_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/group_members.h"

#include "platform/posix_error.h"
#include "platform/posix_fd.h"

namespace velmora::platform {

bool PosixFileTree::exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Result<void, PathError> PosixFileTree::createDirectories(const std::string& path) {
  if (path.empty()) return PathErrnoError("\"\"", ENOENT);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};

  // Every prefix that ends a component, from the top down; "/" itself is never made.
  std::vector<std::string> prefixes;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if ((i == path.size() || path[i] == '/') && path[i - 1] != '/')
      prefixes.push_back(path.substr(0, i));
  }
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& folder = prefixes[i];
    const bool last = i + 1 == prefixes.size();
    // Looked at before mkdir: an existing folder on a read-only or unwritable parent is fine.
    if (stat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return PathErrnoError(folder, last ? EEXIST : ENOTDIR);
    }
    if (errno != ENOENT) return PathErrnoError(folder, errno);
    if (mkdir(folder.c_str(), 0777) == 0) continue;
    const int err = errno;
    // Made by someone else in the meantime: fine as long as it is a folder.
    if (err == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return PathErrnoError(folder, err);
  }
  return {};
}

namespace {

#if defined(__linux__)
// POSIX access lists live in this attribute; without one, the mode bits tell all.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";

// Whether the access list read by get (an xattr call: size 0 asks for the size) of a file or
// folder with status info lets anyone but the owner write: a named user or group whose entry
// grants writing after the mask, or the entry for all others. Mode bits show the mask in place
// of the owning group's rights, so the group rule already applies to a mask that allows
// writing. An access list that cannot be read or decoded counts as one that does.
//
// The list is read only when the mode lets the group or others write. Where a file has named
// entries the group bits of its mode are the mask (acl(5)), and a named user's or group's
// rights count only as far as the mask allows; the other bits are the entry for all others.
// With neither writable, no entry can let anyone but the owner write, whatever the list holds.
template <class Get>
bool AccessListLetsOthersWrite(Get get, const FileInfo& info) {
  constexpr std::uint32_t kGroupOrOtherWrite = 022;
  if ((info.mode & kGroupOrOtherWrite) == 0) return false;
  const std::uint32_t owner = info.owner;
  std::vector<unsigned char> value;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return !(errno == ENODATA || errno == ENOTSUP);
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return !(errno == ENODATA || errno == ENOTSUP);
    value.clear();
  }
  // The kernel's form: a 4-byte version (2), then entries of tag (2 bytes), permissions (2)
  // and id (4), little-endian.
  constexpr std::size_t kHeader = 4, kEntry = 8;
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(value[at] | (value[at + 1] << 8));
  };
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  if (value.size() < kHeader || (value.size() - kHeader) % kEntry != 0 || u32(0) != 2) return true;
  constexpr unsigned kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
  constexpr unsigned kWrite = 02;
  unsigned mask = 07;
  for (std::size_t at = kHeader; at < value.size(); at += kEntry)
    if (u16(at) == kMask) mask = u16(at + 2);
  for (std::size_t at = kHeader; at < value.size(); at += kEntry) {
    const unsigned tag = u16(at), perm = u16(at + 2);
    if ((tag == kUser && u32(at + 4) != owner) || tag == kGroup) {
      if ((perm & mask & kWrite) != 0) return true;
    } else if (tag == kOther) {
      if ((perm & kWrite) != 0) return true;
    } else if (tag != 0x01 && tag != kGroupObj && tag != kMask && tag != kUser) {
      return true;  // an entry this reading does not know
    }
  }
  return false;
}
#endif

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.mode = st.st_mode;
  return info;
}

// The path the system gives the file open at fd, every link resolved: one call, where
// resolving the path again walks and reads each of its parts. Empty when the system cannot
// say (no /proc), or the file was removed since it was opened, as a file replaced by a rename
// is: the caller resolves the path then. sizeHint: about how long the path is.
std::string PathOfOpenFile(int fd, std::size_t sizeHint) {
#if defined(__linux__)
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(sizeHint + 64, '\0');
  for (;;) {
    const ssize_t n = readlink(link, path.data(), path.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    if (path.size() >= PATH_MAX) return {};
    path.resize(PATH_MAX);
  }
  // Anything else (a pipe, a file outside this process's root) is no path.
  if (path[0] != '/' || path.ends_with(" (deleted)")) return {};
  return path;
#else
  (void)fd;
  (void)sizeHint;
  return {};
#endif
}

}  // namespace

Result<FileInfo> PosixFileTree::status(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ErrnoError(path, errno);
  return InfoOf(st);
}

namespace {

ReadError ReadErrno(int err) {
  return ReadError{err == ENOENT ? ReadFault::Missing : ReadFault::Unreadable, ErrnoError(err)};
}

}  // namespace

Result<FileContent, ReadError> PosixFileTree::readFile(const std::string& path, std::size_t limit) {
  return readFileIf(path, limit, [](const FileInfo&) { return true; });
}

std::optional<std::string> PosixFileTree::realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::vector<std::uint32_t>> PosixFileTree::groupAccounts(std::uint32_t gid) {
  return GroupAccounts(gid);
}

Result<FileContent, ReadError> PosixFileTree::readFileIf(
    const std::string& path, std::size_t limit,
    const std::function<bool(const FileInfo&)>& accept) {
  // Looked at before opening, so a device is never opened (opening some has side effects)...
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ReadErrno(errno);
  if (!S_ISREG(st.st_mode)) return ReadError{ReadFault::NotRegularFile, {}};
  // ...and again through the descriptor, in case the path was swapped meanwhile; O_NONBLOCK
  // keeps a FIFO put there from blocking the open.
  UniqueFd fd;
  do {
    fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } while (!fd && errno == EINTR);
  if (!fd || fstat(fd.get(), &st) != 0) return ReadErrno(errno);
  if (!S_ISREG(st.st_mode)) return ReadError{ReadFault::NotRegularFile, {}};
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
    return ReadError{ReadFault::TooLarge, {}};

  // Read to the end rather than to st_size: files may grow, and some report size 0.
  FileContent content;
  content.info = InfoOf(st);
#if defined(__linux__)
  content.info.accessList = AccessListLetsOthersWrite(
      [&](void* value, std::size_t size) {
        return fgetxattr(fd.get(), kAccessListAttribute, value, size);
      },
      content.info);
#endif
  if (!accept(content.info)) return content;
  content.realPath = PathOfOpenFile(fd.get(), path.size());
  // Straight into the string, one byte past the size so the end is seen in the same read: a
  // buffer on the stack would copy every byte twice and leave its pages dirty all day.
  std::string& bytes = content.bytes;
  std::size_t used = 0;
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;  // one past the limit is enough
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (used == bytes.size()) {
      if (used > limit) return ReadError{ReadFault::TooLarge, {}};
      bytes.resize(std::min(most, used + used / 2 + 4096));
    }
    const ssize_t n = read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadErrno(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return ReadError{ReadFault::TooLarge, {}};
  bytes.resize(used);
  return content;
}

namespace {

// A name no other writer is likely to pick; O_EXCL settles the unlikely rest.
std::string HiddenName() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[64];
  std::snprintf(name, sizeof name, ".pending-%ld-%u-%016llx", static_cast<long>(getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(random()));
  return name;
}

Result<void, PathError> WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErrnoError(path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file at path, written whole and closed; nothing is left at path on failure. EEXIST
// when anything stands there.
Result<void, PathError> CreateAndWrite(const std::string& path, std::string_view content) {
  UniqueFd fd;
  do {
    fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  } while (!fd && errno == EINTR);
  if (!fd) return PathErrnoError(path, errno);
  Result<void, PathError> written = WriteAll(fd.get(), content, path);
  if (written && close(fd.release()) != 0) written = PathErrnoError(path, errno);
  if (!written) unlink(path.c_str());
  return written;
}

// content under a fresh hidden name in folder; the name on success.
Result<std::string, PathError> WriteHidden(const std::string& folder, std::string_view content) {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = folder + "/" + HiddenName();
    Result<void, PathError> written = CreateAndWrite(candidate, content);
    if (written) return candidate;
    if (written.error().error.code != EEXIST || attempt >= 100) return written.error();
  }
}

// How a file system says it cannot do an operation at all, as opposed to failing it this time.
bool Unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOSYS;
}

PublishError PublishFailure(PathError failure) {
  const PublishFault fault =
      failure.error.code == EEXIST ? PublishFault::Taken : PublishFault::Failed;
  return PublishError{fault, std::move(failure)};
}

}  // namespace

int PosixFileTree::linkName(const std::string& from, const std::string& to) {
  return link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFileTree::renameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(__GLIBC__) && __GLIBC_PREREQ(2, 28)
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
#elif defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
  const long rc =
      syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace);
  return rc == 0 ? 0 : errno;
#else
  (void)from;
  (void)to;
  return ENOSYS;
#endif
}

Result<void, PublishError> PosixFileTree::publishNew(const std::string& path,
                                                     std::string_view content) {
  const std::size_t slash = path.rfind('/');
  std::string folder = ".";
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  Result<std::string, PathError> hidden = WriteHidden(folder, content);
  if (!hidden) return PublishError{PublishFault::Failed, hidden.error()};

  // The hidden name goes however this ends, unless a rename took it away.
  int err = linkName(*hidden, path);
  bool renamed = false;
  if (err == EPERM || Unsupported(err)) {
    err = renameNoReplace(*hidden, path);
    if (err == EINVAL || Unsupported(err)) {
      unlink(hidden->c_str());
      // No way left to make the file appear whole. A reader may see it partial for a moment,
      // but the content is not lost, and O_EXCL still refuses a taken name.
      Result<void, PathError> written = CreateAndWrite(path, content);
      if (!written) return PublishFailure(written.error());
      return {};
    }
    renamed = err == 0;
  }
  if (!renamed) unlink(hidden->c_str());
  if (err != 0) return PublishFailure(PathErrnoError(path, err));
  return {};
}

bool PosixFileTree::hasAccessList(const std::string& path, const FileInfo& info) {
#if defined(__linux__)
  return AccessListLetsOthersWrite(
      [&](void* value, std::size_t size) {
        return getxattr(path.c_str(), kAccessListAttribute, value, size);
      },
      info);
#else
  (void)path;
  (void)info;
  return false;
#endif
}

}  // namespace velmora::platform
