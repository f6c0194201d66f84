// SPDX-License-Identifier: MIT
// The real file tree, counting what it is asked: for tests and benchmarks that must tell a
// kept schedule from a read one.
#pragma once

#include "platform/posix_files.h"

namespace velmora::testing {

// readFile() reads through readFileIf(), so each read is counted once.
class CountingFiles final : public platform::PosixFileTree {
 public:
  long stats = 0;
  long reads = 0;

  Result<platform::FileInfo> status(const std::string& path) override {
    ++stats;
    return PosixFileTree::status(path);
  }
  Result<platform::FileContent, platform::ReadError> readFileIf(
      const std::string& path, std::size_t limit,
      const std::function<bool(const platform::FileInfo&)>& accept) override {
    ++reads;
    return PosixFileTree::readFileIf(path, limit, accept);
  }
};

}  // namespace velmora::testing
