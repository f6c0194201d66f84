// SPDX-License-Identifier: MIT
// Who may write the schedule, against real accounts, groups, links and files: throw-away
// users and groups are made for the test and removed after it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/group_members.h"
#include "platform/posix_files.h"
#include "schedule/schedule.h"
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

}  // namespace
}  // namespace velmora
