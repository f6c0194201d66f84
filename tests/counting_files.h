// SPDX-License-Identifier: MIT
// The real file tree, counting what it is asked: for tests and benchmarks that must tell a
// kept schedule from a read one.
#pragma once

#include "platform/posix_files.h"

namespace velmora::testing {

class CountingFiles final : public platform::FileTree {
 public:
  platform::PosixFileTree real;
  long stats = 0;
  long reads = 0;

  bool exists(const std::string& path) override { return real.exists(path); }
  Result<void, platform::PathError> createDirectories(const std::string& path) override {
    return real.createDirectories(path);
  }
  Result<platform::FileInfo> status(const std::string& path) override {
    ++stats;
    return real.status(path);
  }
  Result<platform::FileContent, platform::ReadError> readFile(const std::string& path,
                                                              std::size_t limit) override {
    ++reads;
    return real.readFile(path, limit);
  }
  Result<platform::FileContent, platform::ReadError> readFileIf(
      const std::string& path, std::size_t limit,
      const std::function<bool(const platform::FileInfo&)>& accept) override {
    ++reads;
    return real.readFileIf(path, limit, accept);
  }
  std::optional<std::string> realPath(const std::string& path) override {
    return real.realPath(path);
  }
  std::optional<std::vector<std::uint32_t>> groupAccounts(std::uint32_t gid) override {
    return real.groupAccounts(gid);
  }
  bool hasAccessList(const std::string& path) override { return real.hasAccessList(path); }
  Result<void, platform::PublishError> publishNew(const std::string& path,
                                                  std::string_view content) override {
    return real.publishNew(path, content);
  }
};

}  // namespace velmora::testing
