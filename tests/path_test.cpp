// SPDX-License-Identifier: MIT
#include "platform/path.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

// Each row shows a leading slash, even a doubled one, kept as a single "/" component, while the
// empty pieces between or after slashes are dropped, so "a//b/" splits into just "a" and "b".
TEST(Path, ComponentsKeepTheRootAndDropEmptyOnes) {
  using V = std::vector<std::string_view>;
  const std::pair<const char*, V> rows[] = {
      {"/Applications/V.app/Contents", {"/", "Applications", "V.app", "Contents"}},
      {"a//b/", {"a", "b"}},
      {"/", {"/"}},
      {"", {}},
      {"//x", {"/", "x"}},
  };
  for (const auto& [path, parts] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PathComponents(path), parts);
    // Splitting what the join gives returns the same parts, so the two functions undo each other
    // on every row.
    EXPECT_EQ(PathComponents(JoinPathComponents(parts)), parts) << "joining gives them back";
  }
  EXPECT_EQ(JoinPathComponents({"/", "a", "b"}), "/a/b");
  EXPECT_EQ(JoinPathComponents({"a", "b"}), "a/b");
}

// A trailing slash on the base, a root base and an empty base each still join with one slash or
// none.
TEST(Path, AppendJoinsWithExactlyOneSlash) {
  EXPECT_EQ(AppendPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(AppendPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(AppendPathComponent("/", "b"), "/b");
  EXPECT_EQ(AppendPathComponent("", "b"), "b");
}

}  // namespace
}  // namespace velmora::platform
