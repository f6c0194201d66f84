// SPDX-License-Identifier: MIT
// The file tree through POSIX calls. Every descriptor is opened close-on-exec and closed before
// the call returns.
#pragma once

#include "platform/platform.h"

namespace velmora::platform {

class PosixFileTree : public FileTree {
 public:
  // stat() succeeds: a dangling link or a path that cannot be searched counts as missing.
  bool exists(const std::string& path) override;
  // mkdir -p: each missing folder is made with mode 0777 less the umask; a link to a folder
  // counts as a folder. The error names the folder that failed: /a/b with "File exists" for a
  // file standing where the folder should be, with "Not a directory" for one above it.
  Result<void, PathError> createDirectories(const std::string& path) override;
  Result<FileInfo> status(const std::string& path) override;
  // Follows links. A FIFO or device is refused without blocking (NotRegularFile); a regular
  // file whose size exceeds limit (before or while being read) is refused (TooLarge).
  Result<FileContent, ReadError> readFile(const std::string& path, std::size_t limit) override;
  // Judged by fstat() of the opened descriptor, before a byte is read. An accepted file's real
  // path is the one the system gives its descriptor (Linux's /proc/self/fd).
  Result<FileContent, ReadError> readFileIf(
      const std::string& path, std::size_t limit,
      const std::function<bool(const FileInfo&)>& accept) override;
  std::optional<std::string> realPath(const std::string& path) override;
  std::optional<std::vector<std::uint32_t>> groupAccounts(std::uint32_t gid) override;
  // True when the access list lets anyone but the owner write (a named user or group after the
  // mask, or all others), or cannot be read or decoded; an access list that only lets others
  // read is not counted (the mode bits show its mask). Read only when info's mode lets the
  // group or others write: otherwise no entry can.
  bool hasAccessList(const std::string& path, const FileInfo& info) override;
  // Mode 0666 less the umask. Written whole under a fresh hidden name in path's folder
  // (".pending-...", created with O_EXCL and O_NOFOLLOW), then given its name by link(2),
  // which refuses a taken name atomically. Where the file system refuses hard links (EPERM,
  // EOPNOTSUPP, ENOSYS: some FUSE and network file systems), renameat2 with RENAME_NOREPLACE
  // does the same; where that is refused too (EINVAL, ENOSYS, EOPNOTSUPP), path itself is
  // created with O_EXCL and O_NOFOLLOW and written.
  Result<void, PublishError> publishNew(const std::string& path, std::string_view content) override;

 protected:
  // The two calls publishNew() gives a file its name with, each 0 or the errno value: link(2),
  // and renameat2 with RENAME_NOREPLACE (ENOSYS where the system has none). Virtual so that a
  // test can stand for a file system that refuses them.
  virtual int linkName(const std::string& from, const std::string& to);
  virtual int renameNoReplace(const std::string& from, const std::string& to);
};

}  // namespace velmora::platform
