// The file tree through POSIX calls. Every descriptor is opened close-on-exec and closed before
// the call returns.
#pragma once

#include "platform/platform.h"

namespace velmora::platform {

class PosixFileTree final : public FileTree {
 public:
  // stat() succeeds: a dangling link or a path that cannot be searched counts as missing.
  bool exists(const std::string& path) override;
  // mkdir -p: each missing folder is made with mode 0777 less the umask; a link to a folder
  // counts as a folder. The error names the path that failed, e.g. "/a/b: File exists" for a
  // file standing where a folder should be, "/a/b: Not a directory" for one above it.
  std::optional<Error> createDirectories(const std::string& path) override;
  Result<FileInfo> status(const std::string& path) override;
  // Follows links. A FIFO or device is refused without blocking (EINVAL); a regular file whose
  // size exceeds limit (before or while being read) is refused (EFBIG).
  Result<FileContent> readFile(const std::string& path, std::size_t limit) override;
  // Mode 0666 less the umask, created with O_EXCL and O_NOFOLLOW under a fresh random name.
  std::optional<Error> writeHiddenFile(const std::string& folder, std::string_view content,
                                       std::string& path) override;
  // link(2): refuses a taken name atomically, so two writers never get the same one.
  std::optional<Error> linkNew(const std::string& existing, const std::string& path,
                               bool& taken) override;
  void remove(const std::string& path) override;
};

}  // namespace velmora::platform
