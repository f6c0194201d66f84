// Where the scheduler's one-per-user lock lives, from the edition and the user's folders.
#include "edition/scheduler_lock.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"

namespace velmora {
namespace {

using testing::FakePlatform;

TEST(SchedulerLockPath, RuntimeFolderElseEditionFolderNamedByBundleId) {
  const std::string edition = "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB";
  struct Case {
    const char* name;
    ServerType type;
    std::optional<std::string> runtime;
    std::optional<std::string> support;
    std::string path;
  };
  const Case cases[] = {
      {"runtime folder", 6, "/run/user/1000", "/home/u/.local/share",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraMariaDB12.lock"},
      {"another edition", 50, "/run/user/1000", "/home/u/.local/share",
       "/run/user/1000/velmora-scheduler-com.qorvel.VelmoraPremium12.lock"},
      {"no runtime folder", 6, std::nullopt, "/home/u/.local/share",
       edition + "/velmora-scheduler-com.qorvel.VelmoraMariaDB12.lock"},
      {"no folder at all", 6, std::nullopt, std::nullopt, ""},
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
  }
}

}  // namespace
}  // namespace velmora
