// SPDX-License-Identifier: MIT
// The one-per-user lock between real processes: taken, refused with the holder's pid, freed by
// the holder's death however it dies, and never inherited by a job.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_instance_lock.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using testing::TempDir;

// A child that takes the lock, says so through a pipe and then waits to be killed.
pid_t startHolder(const std::string& path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    Result<InstanceLock> lock = TakeInstanceLock(path);
    const char said = lock && lock->held ? 'y' : 'n';
    (void)!write(ends[1], &said, 1);
    for (;;) pause();
  }
  close(ends[1]);
  char said = 0;
  const bool told = read(ends[0], &said, 1) == 1;
  close(ends[0]);
  EXPECT_TRUE(told && said == 'y') << "the holder did not get the lock";
  return pid;
}

void killAndReap(pid_t pid, int sig) {
  kill(pid, sig);
  waitpid(pid, nullptr, 0);
}

TEST(InstanceLock, SecondProcessIsRefusedWithTheHoldersPidUntilTheHolderDies) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    const pid_t holder = startHolder(path);
    ASSERT_GT(holder, 0);

    Result<std::optional<pid_t>> asked = LockHolder(path);
    ASSERT_TRUE(asked) << asked.error().description;
    EXPECT_EQ(*asked, holder);
    Result<InstanceLock> refused = TakeInstanceLock(path);
    ASSERT_TRUE(refused) << refused.error().description;
    EXPECT_FALSE(refused->held);
    EXPECT_EQ(refused->holder, holder);

    // The file stays behind; the lock does not.
    killAndReap(holder, sig);
    asked = LockHolder(path);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, std::nullopt);
    Result<InstanceLock> taken = TakeInstanceLock(path);
    ASSERT_TRUE(taken) << taken.error().description;
    EXPECT_TRUE(taken->held);
  }
}

TEST(InstanceLock, LockFileIsPrivateAndItsDescriptorCloseOnExec) {
  TempDir dir;
  const std::string path = dir / "scheduler.lock";
  Result<InstanceLock> taken = TakeInstanceLock(path);
  ASSERT_TRUE(taken) << taken.error().description;
  ASSERT_TRUE(taken->held);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(taken->held.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(InstanceLock, FailuresNameThePathAndAMissingFileHasNoHolder) {
  TempDir dir;
  Result<InstanceLock> taken = TakeInstanceLock(dir / "missing/scheduler.lock");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().description, dir / "missing/scheduler.lock: No such file or directory");
  EXPECT_EQ(taken.error().code, ENOENT);

  Result<std::optional<pid_t>> asked = LockHolder(dir / "scheduler.lock");
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, std::nullopt);
}

// The runtime folder comes from the user id: <parent>/<uid>, only when it is a folder of that
// user's that no one else may write.
TEST(UserRuntimeFolder, IsTheUsersOwnUnsharedFolderByUid) {
  const std::uint32_t me = getuid();
  struct Row {
    const char* name;
    std::function<void(const std::string& folder)> make;
    bool found;
    bool needsRoot;
  };
  const Row rows[] = {
      {"missing", [](const std::string&) {}, false, false},
      {"a folder of the user's, 0700", [](const std::string& d) { mkdir(d.c_str(), 0700); }, true,
       false},
      {"readable by others, 0755", [](const std::string& d) { mkdir(d.c_str(), 0755); }, true,
       false},
      {"writable by its group",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0770);
       },
       false, false},
      {"writable by anyone, sticky",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 01777);
       },
       false, false},
      {"a file", [](const std::string& d) { testing::writeFile(d, "", 0600); }, false, false},
      {"a folder of another user",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         (void)!chown(d.c_str(), 65534, 65534);
       },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && geteuid() != 0) continue;
    TempDir parent;
    const std::string folder = parent / std::to_string(me);
    row.make(folder);
    EXPECT_EQ(UserRuntimeFolder(me, parent.path()),
              row.found ? std::optional<std::string>(folder) : std::nullopt);
  }
}

// The record a holder leaves is what the next holder finds, whatever way the first ended.
TEST(InstanceLockFile, TheNextHolderFindsTheMinuteTheLastOneRecorded) {
  TempDir dir;
  const std::string path = dir / "scheduler.lock";
  LocalTime at;
  at.epoch = 1783242360 + 41;  // 09:06:41
  at.utcOffset = 7200;
  const pid_t pid = fork();
  if (pid == 0) {
    InstanceLockFile first(path, true);
    if (!first.take()) _exit(2);
    first.record(at, false);
    _exit(first.previous() ? 3 : 0);  // a new file holds no record
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  InstanceLockFile next(path, true);
  Result<LockOutcome> taken = next.take();
  ASSERT_TRUE(taken) << taken.error().description;
  EXPECT_EQ(taken->kind, LockOutcome::Kind::Taken);
  EXPECT_EQ(next.previous(), (TestedMinute{1783242360, 7200, true}));
}

// In the runtime folder every tested minute is written; on a disk only the minutes that
// started a job, and the last one when the scheduler stops.
TEST(InstanceLockFile, OnADiskOnlyMinutesThatStartedJobsAreWritten) {
  struct Step {
    int minute;
    bool started;
  };
  const Step steps[] = {{0, false}, {1, true}, {2, false}};
  for (const bool runtime : {true, false}) {
    SCOPED_TRACE(runtime ? "runtime folder" : "disk");
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    InstanceLockFile lock(path, runtime);
    ASSERT_TRUE(lock.take());
    std::vector<std::string> seen;
    for (const Step& step : steps) {
      LocalTime at;
      at.epoch = 1783242360 + step.minute * 60 + 1;
      lock.record(at, step.started);
      seen.push_back(testing::ReadAll(path).substr(0, 30));
    }
    lock.recordLast();
    seen.push_back(testing::ReadAll(path).substr(0, 30));
    const std::vector<std::string> expected =
        runtime ? std::vector<std::string>{"tested-minute 1783242360 0 las",
                                           "tested-minute 1783242420 0 las",
                                           "tested-minute 1783242480 0 las",
                                           "tested-minute 1783242480 0 las"}
                : std::vector<std::string>{"", "tested-minute 1783242420 0 mor",
                                           "tested-minute 1783242420 0 mor",
                                           "tested-minute 1783242480 0 las"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(testing::ReadAll(path).size(), kMinuteRecordBytes);
  }
}

// A lock file that is not the user's own is neither locked nor written; a link is not followed.
TEST(InstanceLockFile, AFileOfAnotherUserOrALinkIsRefused) {
  TempDir dir;
  const std::string target = dir / "elsewhere";
  const std::string link = dir / "linked.lock";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  InstanceLockFile linked(link, true);
  Result<LockOutcome> refused = linked.take();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ELOOP);
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "nothing is made where the link points";

  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  const std::string foreign = dir / "foreign.lock";
  testing::writeFile(foreign, "left by someone else", 0666);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  InstanceLockFile lock(foreign, true);
  Result<LockOutcome> outcome = lock.take();
  ASSERT_TRUE(outcome) << outcome.error().description;
  EXPECT_EQ(outcome->kind, LockOutcome::Kind::ForeignOwner);
  EXPECT_EQ(outcome->owner, 65534u);
  EXPECT_FALSE(lock.held());
  LocalTime at;
  lock.record(at, true);
  EXPECT_EQ(testing::ReadAll(foreign), "left by someone else");
}

// A lock file removed (or replaced) under the holder is noticed, and taken again with the
// record in it, so that the next scheduler finds both the lock and the minute.
TEST(InstanceLockFile, ARemovedFileIsNoticedAndTakenAgainWithTheRecord) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    InstanceLockFile lock(path, true);
    ASSERT_TRUE(lock.take());
    EXPECT_TRUE(lock.stillNamed());
    LocalTime at;
    at.epoch = 1783242360 + 5;
    lock.record(at, false);
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (replaced) testing::writeFile(path, "", 0600);
    EXPECT_FALSE(lock.stillNamed());
    Result<std::optional<pid_t>> before = LockHolder(path);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, std::nullopt) << "no one holds the file now at the path";

    Result<LockOutcome> again = lock.take();
    ASSERT_TRUE(again) << again.error().description;
    EXPECT_EQ(again->kind, LockOutcome::Kind::Taken);
    EXPECT_TRUE(lock.stillNamed());
    EXPECT_EQ(lock.previous(), std::nullopt) << "what this process found first stays";
    // Another process finds the new file held, with the record in it. (Read there: closing
    // any descriptor of the file here would drop this process's lock.)
    const pid_t child = fork();
    if (child == 0) {
      Result<std::optional<pid_t>> holder = LockHolder(path);
      if (!holder || !*holder || **holder != getppid()) _exit(1);
      _exit(ParseMinuteRecord(testing::ReadAll(path)) == TestedMinute{1783242360, 0, true} ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not held, 2: no record";
  }
}

// Whether another process could take the lock on path now.
bool FreeForAnother(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    Result<InstanceLock> taken = TakeInstanceLock(path);
    _exit(taken && taken->held ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// When the runtime folder comes or goes, the lock moves: the new file is held before the old
// one is let go, and a new file held by another leaves the old lock as it was.
TEST(InstanceLockFile, MovingTakesTheNewFileBeforeLettingGoOfTheOld) {
  TempDir dir;
  const std::string disk = dir / "edition.lock";
  const std::string runtime = dir / "runtime.lock";
  InstanceLockFile lock(disk, false);
  ASSERT_TRUE(lock.take());
  LocalTime at;
  at.epoch = 1783242360 + 5;
  lock.record(at, false);

  const pid_t other = startHolder(runtime);
  ASSERT_GT(other, 0);
  Result<LockOutcome> refused = lock.moveTo(runtime, true);
  ASSERT_TRUE(refused) << refused.error().description;
  EXPECT_EQ(refused->kind, LockOutcome::Kind::HeldElsewhere);
  EXPECT_EQ(refused->holder, other);
  EXPECT_EQ(lock.path(), disk);
  EXPECT_TRUE(lock.stillNamed());
  EXPECT_FALSE(FreeForAnother(disk)) << "the old lock stays";
  killAndReap(other, SIGKILL);

  Result<LockOutcome> moved = lock.moveTo(runtime, true);
  ASSERT_TRUE(moved) << moved.error().description;
  EXPECT_EQ(moved->kind, LockOutcome::Kind::Taken);
  EXPECT_EQ(lock.path(), runtime);
  EXPECT_TRUE(lock.inRuntimeFolder());
  EXPECT_TRUE(lock.stillNamed());
  EXPECT_TRUE(FreeForAnother(disk)) << "the old lock is let go";
  EXPECT_FALSE(FreeForAnother(runtime));
  // A minute not recorded on the disk (no job started) reaches the runtime folder's file.
  const pid_t reader = fork();
  if (reader == 0) {
    _exit(ParseMinuteRecord(testing::ReadAll(runtime)) == TestedMinute{1783242360, 0, true} ? 0
                                                                                            : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velmora::platform
