// SPDX-License-Identifier: MIT
// Where the scheduler's lock lives: beside the schedule it guards, and where the scheduler
// before it kept its own.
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

// The lock lies in the edition folder, whatever runtime folder there is; the former one where
// the 1.0.0 scheduler kept it, named after the edition folder's path as spelled.
TEST(SchedulerLockPath, InTheEditionFolderWithTheFormerOneBeside) {
  const std::string edition = "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB";
  const std::string former =
      "velmora-scheduler-com.qorvel.VelmoraMariaDB12-" + ShortHash(edition) + ".lock";
  struct Case {
    const char* name;
    ServerType type;
    std::optional<std::string> runtime;
    std::optional<std::string> support;
    std::string lock;
    std::string former;
  };
  const Case cases[] = {
      {"runtime folder", 6, "/run/user/1000", "/home/u/.local/share",
       edition + "/velmora-scheduler.lock", "/run/user/1000/" + former},
      {"another edition", 50, "/run/user/1000", "/home/u/.local/share",
       "/home/u/.local/share/Ostrakon/Velmora CC/Velmora Premium/velmora-scheduler.lock",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraPremium12-" +
           ShortHash("/home/u/.local/share/Ostrakon/Velmora CC/Velmora Premium") + ".lock"},
      {"another data folder", 6, "/run/user/1000", "/tmp/demo",
       "/tmp/demo/Ostrakon/Velmora CC/Velmora for MariaDB/velmora-scheduler.lock",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraMariaDB12-" +
           ShortHash("/tmp/demo/Ostrakon/Velmora CC/Velmora for MariaDB") + ".lock"},
      {"no runtime folder", 6, std::nullopt, "/home/u/.local/share",
       edition + "/velmora-scheduler.lock", edition + "/" + former},
      {"no folder at all", 6, "/run/user/1000", std::nullopt, "", ""},
      {"no edition", 0, "/run/user/1000", "/home/u/.local/share", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.environment.runtime = c.runtime;
    fake.environment.support = c.support;
    const platform::LockPaths paths = SchedulerLockPath(fake.platform, c.type);
    EXPECT_EQ(paths.lock, c.lock);
    EXPECT_EQ(paths.former, c.former);
    // The folder the lock lies in is made.
    if (!c.lock.empty()) {
      EXPECT_EQ(fake.files.folders.count(c.lock.substr(0, c.lock.rfind('/'))), 1u);
    }
    // Another program (the inspector) finds the same file without making anything.
    const std::string editionFolder = c.support ? EditionFolderPath(*c.support, c.type) : "";
    EXPECT_EQ(SchedulerLockPathIn(editionFolder, c.type), c.lock);
    EXPECT_EQ(SchedulerFormerLockPathIn(c.runtime, editionFolder, c.type), c.former);
  }
}

}  // namespace
}  // namespace velmora
