// SPDX-License-Identifier: MIT
// Where the scheduler's lock lives, from the edition, the user's runtime folder and the
// schedule it guards.
#include "edition/scheduler_lock.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"

namespace velmora {
namespace {

using testing::FakePlatform;

TEST(ShortHash, IsFnv1aIn16HexDigits) {
  // The published test vectors of 64-bit FNV-1a: a name must not change between builds.
  EXPECT_EQ(ShortHash(""), "cbf29ce484222325");
  EXPECT_EQ(ShortHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(ShortHash("foobar"), "85944171f73967e8");
}

TEST(SchedulerLockPath, RuntimeFolderElseEditionFolderNamedByBundleIdAndSchedule) {
  const std::string edition = "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB";
  const std::string mariaDb =
      "velmora-scheduler-com.qorvel.VelmoraMariaDB12-" + ShortHash(edition) + ".lock";
  struct Case {
    const char* name;
    ServerType type;
    std::optional<std::string> runtime;
    std::optional<std::string> support;
    std::string path;
  };
  const Case cases[] = {
      {"runtime folder", 6, "/run/user/1000", "/home/u/.local/share", "/run/user/1000/" + mariaDb},
      {"another edition", 50, "/run/user/1000", "/home/u/.local/share",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraPremium12-" +
           ShortHash("/home/u/.local/share/Ostrakon/Velmora CC/Velmora Premium") + ".lock"},
      {"another data folder", 6, "/run/user/1000", "/tmp/demo",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraMariaDB12-" +
           ShortHash("/tmp/demo/Ostrakon/Velmora CC/Velmora for MariaDB") + ".lock"},
      {"no runtime folder", 6, std::nullopt, "/home/u/.local/share", edition + "/" + mariaDb},
      {"no folder at all", 6, std::nullopt, std::nullopt, ""},
      {"runtime folder but no data folder", 6, "/run/user/1000", std::nullopt, ""},
      {"no edition", 0, "/run/user/1000", "/home/u/.local/share", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.environment.runtime = c.runtime;
    fake.environment.support = c.support;
    EXPECT_EQ(SchedulerLockPath(fake.platform, c.type), c.path);
    // The edition folder is made only when the lock goes there.
    EXPECT_EQ(fake.files.folders.count(edition) != 0, c.path.rfind(edition, 0) == 0);
    // Another program (the inspector) finds the same file without making anything.
    const std::string editionFolder = c.support ? EditionFolderPath(*c.support, c.type) : "";
    EXPECT_EQ(SchedulerLockPathIn(c.runtime, editionFolder, c.type), c.path);
  }
}

}  // namespace
}  // namespace velmora
