// The one-per-user lock between real processes: taken, refused with the holder's pid, freed by
// the holder's death however it dies, and never inherited by a job.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace velmora::platform
