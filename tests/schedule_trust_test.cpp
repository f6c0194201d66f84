// SPDX-License-Identifier: MIT
// Who may write the schedule, against real accounts, groups, links and files: throw-away
// users and groups are made for the test and removed after it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/group_members.h"
#include "platform/posix_files.h"
#include "schedule/schedule.h"
#include "schedule/trust.h"
#include "tests/support.h"

namespace velmora {
namespace {

using testing::TempDir;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Accounts made for one test: vt<pid>o owns the schedule in a private group vt<pid>p;
// vt<pid>a and vt<pid>b share the primary group vt<pid>s; vt<pid>l lists vt<pid>b as a member.
struct Accounts : ::testing::Test {
  std::string tag = "vt" + std::to_string(getpid() % 100000);
  std::vector<std::string> users, groups;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making accounts needs root";
    for (const char* g : {"p", "s", "l"}) {
      if (!Shell("groupadd " + tag + g)) GTEST_SKIP() << "groupadd is not usable here";
      groups.push_back(tag + g);
    }
    const struct {
      const char* name;
      const char* group;
    } made[] = {{"o", "p"}, {"a", "s"}, {"b", "s"}};
    for (const auto& m : made) {
      ASSERT_TRUE(Shell("useradd -M -N -g " + tag + m.group + " " + tag + m.name));
      users.push_back(tag + m.name);
    }
    ASSERT_TRUE(Shell("usermod -a -G " + tag + "l " + tag + "b"));
  }
  void TearDown() override {
    for (const std::string& u : users) Shell("userdel " + u);
    for (const std::string& g : groups) Shell("groupdel " + g);
  }
  std::uint32_t uid(const std::string& name) { return getpwnam((tag + name).c_str())->pw_uid; }
  std::uint32_t gid(const std::string& name) { return getgrnam((tag + name).c_str())->gr_gid; }
};

void Write(const std::string& path, std::size_t padding = 0) {
  std::ofstream(path) << "<plist><dict><key>Jobs</key><dict><key>A</key><dict><key>time</key>"
                         "<string>* * * * *</string><key>command</key><array><string>x</string>"
                         "</array></dict></dict></dict></plist>"
                      << std::string(padding, ' ');
}

TEST_F(Accounts, TheGroupDatabaseTellsEveryAccountOfAGroup) {
  EXPECT_EQ(platform::GroupAccounts(gid("p")), std::vector<std::uint32_t>{uid("o")});
  std::optional<std::vector<std::uint32_t>> shared = platform::GroupAccounts(gid("s"));
  ASSERT_TRUE(shared);
  std::sort(shared->begin(), shared->end());
  std::vector<std::uint32_t> expected = {uid("a"), uid("b")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*shared, expected);
  EXPECT_EQ(platform::GroupAccounts(gid("l")), std::vector<std::uint32_t>{uid("b")});
}

// Group write is safe only where the group is the user's alone.
TEST_F(Accounts, AGroupWritableScheduleIsObeyedOnlyForAGroupOfTheUserAlone) {
  struct Row {
    const char* what;
    const char* owner;
    const char* group;
    bool obeyed;
  };
  const Row rows[] = {
      {"the owner's private group", "o", "p", true},
      {"a primary group shared with another user", "a", "s", false},
      {"a group listing another user as a member", "o", "l", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string folder = dir / "Ostrakon";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), uid(row.owner), gid(row.group)), 0);
    const std::string path = folder + "/schedule.plist";
    Write(path);
    ASSERT_EQ(chown(path.c_str(), uid(row.owner), gid(row.group)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    platform::PosixFileTree files;
    const ScheduleResult loaded =
        ReadSchedule(files, path, ScheduleTrust{uid(row.owner), gid(row.group), 1});
    EXPECT_EQ(static_cast<bool>(loaded), row.obeyed);
    if (!row.obeyed && !loaded) {
      EXPECT_EQ(Describe(loaded.error()), path + ": not obeyed: the file is writable by group " +
                                              std::to_string(gid(row.group)) +
                                              " (mode 0664), which is not a group of this user "
                                              "alone");
    }
  }
}

// A schedule that is a link (or lies under a linked folder) is written wherever its target
// lies: the folders above the target count as well as those of the path.
TEST(ScheduleLinks, TheFoldersAboveALinksTargetAreChecked) {
  struct Row {
    const char* what;
    bool linkTheFolder;
    mode_t targetFolderMode;
    bool obeyed;
  };
  const Row rows[] = {
      {"file link into a folder anyone can write", false, 0777, false},
      {"file link into a sticky folder", false, 01777, true},
      {"file link into a safe folder", false, 0755, true},
      {"folder link to a folder anyone can write", true, 0777, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string open = dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), row.targetFolderMode), 0);
    Write(open + "/schedule.plist");
    const std::string folder = dir / "Ostrakon";
    std::string path;
    if (row.linkTheFolder) {
      ASSERT_EQ(symlink(open.c_str(), folder.c_str()), 0);
      path = folder + "/schedule.plist";
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      path = folder + "/schedule.plist";
      ASSERT_EQ(symlink((open + "/schedule.plist").c_str(), path.c_str()), 0);
    }
    platform::PosixFileTree files;
    const ScheduleResult loaded = ReadSchedule(files, path, ScheduleTrust{getuid(), getgid(), 1});
    EXPECT_EQ(static_cast<bool>(loaded), row.obeyed)
        << (loaded ? std::string("obeyed") : Describe(loaded.error()));
    if (!row.obeyed && !loaded) {
      EXPECT_NE(Describe(loaded.error()).find("writable by every user"), std::string::npos);
    }
  }
}

// Bytes this process has read through read(2) and its kin.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}

// A file that is not obeyed is judged by its descriptor before its content is read.
TEST(ScheduleLinks, AFileThatIsNotObeyedIsNotRead) {
  if (BytesRead() < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  const std::string path = dir / "schedule.plist";
  Write(path, std::size_t{16} << 20);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  platform::PosixFileTree files;
  const long long before = BytesRead();
  const ScheduleResult loaded = ReadSchedule(files, path, ScheduleTrust{getuid(), getgid(), 0});
  const long long read = BytesRead() - before;
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().fault, ScheduleFault::NotObeyed);
  EXPECT_LT(read, 1 << 20);
}

// A lookup the test answers when it likes: the stand-in for a slow or stuck account database.
class HeldLookup {
 public:
  platform::GroupLookups::Accounts operator()(std::uint32_t) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    ++state_->started;
    state_->changed.wait(lock, [&] { return state_->answer.has_value(); });
    platform::GroupLookups::Accounts accounts = *state_->answer;
    state_->answer.reset();
    return accounts;
  }
  void answer(platform::GroupLookups::Accounts accounts) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answer = std::move(accounts);
    state_->changed.notify_all();
  }
  int started() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<platform::GroupLookups::Accounts> answer;
    int started = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The pass never waits for the account databases: it judges by the verdict it has, refuses a
// group-writable schedule while there is none or the last lookup failed or took too long, and
// judges again when a verdict changes, or the account files do.
TEST(GroupVerdicts, AReadNeverWaitsAndIsRefusedUntilALookupAnswers) {
  TempDir dir;
  const std::string path = dir / "schedule.plist";
  const std::string passwd = dir / "passwd";
  Write(path);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  Write(passwd);
  const std::uint32_t me = getuid(), group = getgid();
  HeldLookup held;
  platform::GroupLookups lookups([held](std::uint32_t gid) mutable { return held(gid); });
  GroupVerdicts verdicts(me, lookups, {passwd});
  platform::PosixFileTree files;
  std::int64_t now = 1000;
  const auto read = [&] {
    const ScheduleResult loaded =
        ReadSchedule(files, path, ScheduleTrust{me, group, 0, &verdicts, now});
    if (loaded) return std::string("obeyed");
    const std::string text = Describe(loaded.error());
    return text.substr(text.find("mode 0664), ") + 12);
  };
  // Waits until the held lookup's answer is taken: the verdicts' count of changes moves.
  const auto settle = [&](std::uint64_t before) {
    return testing::WaitFor([&] { return verdicts.refresh(files, now) != before; },
                            std::chrono::seconds(10));
  };
  EXPECT_EQ(read(), "whose accounts are still being looked up");
  ASSERT_TRUE(testing::WaitFor([&] { return held.started() == 1; }));
  now += GroupVerdicts::kLookupLimit + 1;
  EXPECT_EQ(read(), "whose accounts took too long to look up");
  std::uint64_t generation = verdicts.generation();
  held.answer(std::vector<std::uint32_t>{me});
  ASSERT_TRUE(settle(generation));
  EXPECT_EQ(read(), "obeyed");
  EXPECT_EQ(held.started(), 1) << "a verdict is kept";

  struct Step {
    const char* what;
    platform::GroupLookups::Accounts answer;
    const char* judged;
  };
  const Step steps[] = {
      {"another account joined", std::vector<std::uint32_t>{me, me + 1},
       "which is not a group of this user alone"},
      {"a lookup failed midway", std::nullopt, "whose accounts could not be looked up"},
      {"the user alone again", std::vector<std::uint32_t>{me}, "obeyed"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The account files change: what was known is void until looked up again.
    ::usleep(20000);
    // Counted before the read: the lookup it starts may begin before the read returns.
    const int started = held.started();
    Write(passwd, 1 + started);
    now += 1;
    EXPECT_EQ(read(), "whose accounts are still being looked up");
    ASSERT_TRUE(testing::WaitFor([&] { return held.started() == started + 1; })) << started;
    generation = verdicts.generation();
    held.answer(step.answer);
    ASSERT_TRUE(settle(generation));
    EXPECT_EQ(read(), std::string(step.judged));
  }
  // An old verdict is looked up again, and used meanwhile.
  now += GroupVerdicts::kLifetime;
  EXPECT_EQ(read(), "obeyed");
  ASSERT_TRUE(testing::WaitFor([&] { return held.started() == 5; }));
  held.answer(std::vector<std::uint32_t>{me});
}

// A schedule everyone may read, in a folder made for it: the schedule's path.
std::string ScheduleIn(const std::string& folder) {
  EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/schedule.plist";
  Write(path);
  EXPECT_EQ(chmod(path.c_str(), 0644), 0);
  return path;
}

// The schedule read as this user reads their own, obeyed or not as expected.
ScheduleResult ReadAsOwner(const std::string& path, bool obeyed) {
  platform::PosixFileTree files;
  ScheduleResult loaded = ReadSchedule(files, path, ScheduleTrust{getuid(), getgid(), 1});
  EXPECT_EQ(static_cast<bool>(loaded), obeyed)
      << (loaded ? std::string("obeyed") : Describe(loaded.error()));
  return loaded;
}

// An access list counts only when it lets someone other than the owner write: by a named user
// or group after the mask, or by all others.
TEST(ScheduleTrust, OnlyAnAccessListThatLetsOthersWriteIsRefused) {
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08,
                          kMask = 0x10, kOther = 0x20;
  const std::uint32_t me = getuid();
  struct Row {
    const char* what;
    std::vector<std::string> named;  // the entries besides owner, group and others
    std::uint16_t other;
    bool onFolder;
    bool obeyed;
  };
  const Row rows[] = {
      {"another user may only read",
       {entry(kUser, 4, 65534), entry(kMask, 4, kNoId)},
       4,
       false,
       true},
      {"another user may write", {entry(kUser, 6, 65534), entry(kMask, 6, kNoId)}, 4, false, false},
      {"another user's write masked off",
       {entry(kUser, 6, 65534), entry(kMask, 4, kNoId)},
       4,
       false,
       true},
      {"another group may write",
       {entry(kGroup, 6, 65534), entry(kMask, 6, kNoId)},
       4,
       false,
       false},
      {"the owner named again", {entry(kUser, 6, me), entry(kMask, 4, kNoId)}, 4, false, true},
      {"a folder another user may only read",
       {entry(kUser, 5, 65534), entry(kMask, 5, kNoId)},
       5,
       true,
       true},
      {"a folder another user may write",
       {entry(kUser, 7, 65534), entry(kMask, 7, kNoId)},
       5,
       true,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string folder = dir / "Ostrakon";
    const std::string path = ScheduleIn(folder);
    constexpr std::uint32_t kVersion = 2;
    std::string acl(reinterpret_cast<const char*>(&kVersion), 4);
    acl += entry(kUserObj, row.onFolder ? 7 : 6, kNoId);
    if (row.named[0].substr(0, 2) == entry(kUser, 0, 0).substr(0, 2)) acl += row.named[0];
    acl += entry(kGroupObj, row.onFolder ? 5 : 4, kNoId);
    if (row.named[0].substr(0, 2) != entry(kUser, 0, 0).substr(0, 2)) acl += row.named[0];
    acl += row.named[1] + entry(kOther, row.other, kNoId);
    const std::string target = row.onFolder ? folder : path;
    if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
      GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
    const ScheduleResult loaded = ReadAsOwner(path, row.obeyed);
    if (!loaded) {
      EXPECT_NE(Describe(loaded.error()).find("given an access list that may let others write it"),
                std::string::npos);
    }
  }
}

// The same through setfacl on the real file system, where the group bits of the mode are the
// mask: a named user's writing counts only as far as the mask allows, whatever lowered it.
TEST(ScheduleTrust, AccessListsMadeBySetfaclCountThroughTheirMask) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is not installed";
  struct Row {
    const char* what;
    bool onFolder;
    const char* setfacl;  // arguments, then the path
    const char* chmod;    // applied after, if any
    bool obeyed;
  };
  const Row rows[] = {
      {"a named user rw, mask r--", false, "-m u:nobody:rw,m::r", nullptr, true},
      {"a named user rw, mask rw-", false, "-m u:nobody:rw,m::rw", nullptr, false},
      {"a named group rw, mask rw-", false, "-m g:nogroup:rw,m::rw", nullptr, false},
      {"a named user rw, the mask lowered by chmod g-w", false, "-m u:nobody:rw", "g-w", true},
      {"a folder: a named user rwx, mask r-x", true, "-m u:nobody:rwx,m::rx", nullptr, true},
      {"a folder: a named user rwx, mask rwx", true, "-m u:nobody:rwx,m::rwx", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string folder = dir / "Ostrakon";
    const std::string path = ScheduleIn(folder);
    const std::string target = row.onFolder ? folder : path;
    if (!Shell(std::string("setfacl ") + row.setfacl + " '" + target + "'")) {
      GTEST_SKIP() << "this file system keeps no access lists";
    }
    if (row.chmod) {
      ASSERT_TRUE(Shell(std::string("chmod ") + row.chmod + " '" + target + "'"));
    }
    const ScheduleResult loaded = ReadAsOwner(path, row.obeyed);
    if (!loaded) {
      EXPECT_EQ(loaded.error().distrust, DistrustKind::AccessList);
    }
  }
}

}  // namespace
}  // namespace velmora
