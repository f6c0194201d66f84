// SPDX-License-Identifier: MIT
// The real file tree on a file system that refuses hard links, or renaming without replacing
// too, as some FUSE and network file systems do: so that tests force each way publishNew()
// can take on any file system.
#pragma once

#include <cerrno>
#include <utility>

#include "platform/posix_files.h"

namespace velmora::testing {

struct Refusals {
  bool hardLinks = false;        // link(2) fails with EPERM
  bool renameNoReplace = false;  // renameat2(RENAME_NOREPLACE) fails with EINVAL
};

class RefusingFileTree final : public platform::PosixFileTree {
 public:
  explicit RefusingFileTree(Refusals refusals) : refusals_(refusals) {}

 protected:
  int linkName(const std::string& from, const std::string& to) override {
    return refusals_.hardLinks ? EPERM : PosixFileTree::linkName(from, to);
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return refusals_.renameNoReplace ? EINVAL : PosixFileTree::renameNoReplace(from, to);
  }

 private:
  Refusals refusals_;
};

// Each way the file tree can publish a file, and the file system it is forced onto.
inline const std::pair<const char*, Refusals> kPublishWays[] = {
    {"hard link", Refusals{}},
    {"rename without replacing", Refusals{.hardLinks = true}},
    {"created in place", Refusals{.hardLinks = true, .renameNoReplace = true}},
};

}  // namespace velmora::testing
