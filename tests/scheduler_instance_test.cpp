// SPDX-License-Identifier: MIT
// The real scheduler as one instance among others: restarts that must not run a minute twice,
// one scheduler per schedule whatever the environment and the runtime folder, the lock file
// and its record taken again or gone, and the signals a service manager or a stray process
// sends.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "edition/scheduler_lock.h"
#include "platform/posix_instance_lock.h"
#include "tests/platform_test_support.h"
#include "tests/scheduler_bundle.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::FaketimeLibrary;
using testing::kFaketimeWorks;
using testing::ReadAll;
using testing::WaitFor;
using testing::WriteAll;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The message of each stamped line of text, in order.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t bracket = line.find("] ");
    messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
    start = end + 1;
  }
  return messages;
}

std::string ScheduleWith(const std::string& jobs, const fs::path& record) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>Jobs</key><dict>" +
         jobs + "</dict><key>oci</key><dict><key>STAND_IN_RECORD</key><string>" + record.string() +
         "</string></dict></dict></plist>\n";
}

std::string EveryMinute(const std::string& key) {
  return "<key>" + key +
         "</key><dict><key>time</key><string>* * * * *</string>"
         "<key>command</key><array><string>" +
         key + "</string></array></dict>";
}

// The exit status of pid (or -signal), waiting a generous while; a process still running
// then is killed and gives -1000.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1000;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class Instance : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t& pid : started_) testing::SchedulerBundle::stop(pid, SIGKILL);
  }

  void WriteSchedule(const std::string& jobs) {
    WriteAll(bundle_.editionFolder / "schedule.plist", ScheduleWith(jobs, record_));
  }

  // Starts a scheduler from the bundle, its output appended to log. faketime, when given,
  // starts its local clock there (timers stay real). An extra entry replaces a default one
  // of the same name.
  pid_t Spawn(const fs::path& log, const std::string& faketime = "",
              std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + bundle_.data.string(),
                                    "HOME=" + (bundle_.root / "home").string(),
                                    "PATH=/usr/bin:/bin", "TZ=UTC"};
    if (!faketime.empty()) {
      bundle_.useDynamicScheduler();
      env.push_back("LD_PRELOAD=" + FaketimeLibrary());
      env.push_back("FAKETIME=@" + faketime);
      env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
      env.push_back("FAKETIME_DONT_RESET=1");
    }
    for (std::string& e : extra) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      env.push_back(std::move(e));
    }
    const pid_t pid = bundle_.spawn(std::move(env), log);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Stops pid with sig: its exit status, or minus the signal that ended it.
  int Stop(pid_t pid, int sig = SIGTERM) {
    for (pid_t& p : started_) {
      if (p == pid) return testing::SchedulerBundle::stop(p, sig);
    }
    return -1000;
  }

  bool NeedFaketime() {
    if (!kFaketimeWorks) return false;
    return !FaketimeLibrary().empty();
  }

  // Where a scheduler of this user finds the lock of the bundle's data folder.
  std::string LockPath() const {
    return SchedulerLockPathIn(EditionFolderPath(bundle_.data.string()));
  }

  std::string Record() const { return ReadAll(record_); }

  testing::SchedulerBundle bundle_{"velmora-instance"};
  const fs::path record_ = bundle_.root / "record.txt";
  std::vector<pid_t> started_;
};

// A scheduler that follows another within a minute, after a clean stop or a crash, does not
// test that minute again; the one after a clean stop names the minutes no one tested.
TEST_F(Instance, ARestartRunsNoMinuteTwiceAndNamesTheMinutesBetween) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::string untestedLine =
      "no pass tested the minutes from 2026-07-05 09:05 to 2026-07-05 09:06 (2 in all); jobs due "
      "then did not run";
  struct Row {
    const char* name;
    int stop;                 // how the first scheduler ends
    const char* secondStart;  // the second's clock at its start
    std::size_t runsByTheSecond;
    std::vector<std::string> untested;  // what the second says of the minutes between
  };
  const Row rows[] = {
      {"stopped, restarted within the minute", SIGTERM, "2026-07-05 09:04:58", 1, {}},
      {"killed, restarted within the minute", SIGKILL, "2026-07-05 09:04:58", 1, {}},
      {"stopped for two minutes", SIGTERM, "2026-07-05 09:07:30", 1, {untestedLine}},
      // A killed scheduler leaves only the minutes that started a job: which minutes went
      // untested is not known, and nothing is said.
      {"killed, restarted two minutes later", SIGKILL, "2026-07-05 09:07:30", 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(record_);
    fs::remove(LockPath());
    const fs::path firstLog = bundle_.root / "first.log";
    const fs::path secondLog = bundle_.root / "second.log";
    fs::remove(firstLog);
    fs::remove(secondLog);
    const pid_t first = Spawn(firstLog, "2026-07-05 09:04:56");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; }))
        << ReadAll(firstLog);
    const int end = Stop(first, row.stop);
    EXPECT_EQ(end, row.stop == SIGTERM ? 0 : -SIGKILL);
    if (row.stop == SIGTERM) {
      EXPECT_EQ(Messages(ReadAll(firstLog)).back(), "stopping on SIGTERM");
    }

    const pid_t second = Spawn(secondLog, row.secondStart);
    ASSERT_GT(second, 0);
    // The second's first pass, and its next one a few seconds later.
    ASSERT_TRUE(WaitFor([&] {
      return Count(Record(), "arg 1 [every]") == 1 + row.runsByTheSecond;
    })) << ReadAll(secondLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(Record(), "arg 1 [every]"), 1 + row.runsByTheSecond) << ReadAll(secondLog);
    std::vector<std::string> untested;
    for (const std::string& message : Messages(ReadAll(secondLog)))
      if (message.starts_with("no pass tested")) untested.push_back(message);
    EXPECT_EQ(untested, row.untested) << ReadAll(secondLog);
    Stop(second);
  }
}

// Two schedulers of one user for one schedule: the second steps aside, whatever its
// XDG_RUNTIME_DIR says and however its XDG_DATA_HOME spells the folder. For another data folder
// (a demo) the second runs beside the first.
TEST_F(Instance, OneSchedulerPerScheduleWhateverTheEnvironment) {
  WriteSchedule(EveryMinute("first"));
  const fs::path otherData = bundle_.root / "other-data";
  const fs::path otherRecord = bundle_.root / "other-record.txt";
  WriteAll(otherData / "Ostrakon" / "Velmora CC" / "Velmora for MariaDB" / "schedule.plist",
           ScheduleWith(EveryMinute("other"), otherRecord));
  const fs::path firstLog = bundle_.root / "first.log";
  const pid_t first = Spawn(firstLog);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [first]") == 1; })) << ReadAll(firstLog);
  EXPECT_TRUE(fs::exists(LockPath())) << LockPath();

  const fs::path elsewhere = bundle_.root / "run";
  fs::create_directories(elsewhere);
  const fs::path linked = bundle_.root / "linked-data";
  fs::create_directory_symlink(bundle_.data, linked);
  const std::string root = bundle_.root.string();
  struct Row {
    const char* name;
    std::vector<std::string> env;
  };
  const Row sameSchedule[] = {
      {"the same environment", {}},
      {"another XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR=" + elsewhere.string()}},
      {"no XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR="}},
      {"a doubled slash", {"XDG_DATA_HOME=" + root + "//data"}},
      {"a dot", {"XDG_DATA_HOME=" + root + "/./data"}},
      {"a trailing slash", {"XDG_DATA_HOME=" + root + "/data/"}},
      {"a symbolic link", {"XDG_DATA_HOME=" + linked.string()}},
  };
  for (const Row& row : sameSchedule) {
    SCOPED_TRACE(row.name);
    const fs::path log = bundle_.root / "second.log";
    fs::remove(log);
    const pid_t second = Spawn(log, "", row.env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(ExitStatus(second), 0);
    std::erase(started_, second);
    EXPECT_EQ(Messages(ReadAll(log)),
              (std::vector<std::string>{"another scheduler (pid " + std::to_string(first) +
                                        ") is running for this user and edition; this one stops"}));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "no lock where the variable points";

  const fs::path demoLog = bundle_.root / "demo.log";
  const pid_t demo = Spawn(demoLog, "", {"XDG_DATA_HOME=" + otherData.string()});
  ASSERT_GT(demo, 0);
  EXPECT_TRUE(WaitFor([&] { return Count(ReadAll(otherRecord), "arg 1 [other]") == 1; }))
      << ReadAll(demoLog);
  EXPECT_EQ(kill(first, 0), 0) << "the first still runs";
  EXPECT_EQ(Stop(demo), 0);
  EXPECT_EQ(Stop(first), 0);
}

// Runs body in a child in a private mount namespace with a fresh, empty /run: its result, or
// "skip: ..." where the machine cannot.
std::string InPrivateRun(const std::function<std::string()>& body) {
  return platform::testing::runInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "skip: unshare";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: private";
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return "skip: tmpfs";
    return body();
  });
}

void MakeRuntimeFolder() {
  mkdir("/run/user", 0755);
  mkdir("/run/user/0", 0700);
}

// The runtime folder has no part in the lock: one that appears after the first scheduler
// started, or goes away, leaves a second one to find the first's lock beside the schedule.
TEST_F(Instance, TheRuntimeFolderComingOrGoingLeavesOneScheduler) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace takes root";
  WriteSchedule("");
  const std::string found = InPrivateRun([&]() -> std::string {
    const fs::path log = bundle_.root / "first.log";
    pid_t first = Spawn(log);
    if (!WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; })) return "no start";
    std::string seen;
    for (const char* step : {"appears", "goes", "comes back"}) {
      if (std::string(step) == "goes") {
        fs::remove_all("/run/user/0");
      } else {
        MakeRuntimeFolder();
      }
      const fs::path secondLog = bundle_.root / "second.log";
      fs::remove(secondLog);
      pid_t second = Spawn(secondLog);
      const int end = ExitStatus(second);
      seen +=
          std::string(step) + ": " +
          (Count(ReadAll(secondLog), "another scheduler (pid " + std::to_string(first) + ")") == 1
               ? "stepped aside"
               : "ran:\n" + ReadAll(secondLog)) +
          " " + std::to_string(end) + "; ";
    }
    testing::SchedulerBundle::stop(first, SIGTERM);
    return seen;
  });
  if (found.starts_with("skip")) GTEST_SKIP() << found;
  EXPECT_EQ(found,
            "appears: stepped aside 0; goes: stepped aside 0; comes back: stepped aside 0; ");
  EXPECT_TRUE(fs::exists(LockPath()));
}

// Logging out and in again within a minute, linger off: the user's manager stops the
// scheduler, the runtime folder is made anew, and the next scheduler finds the tested minute
// beside the schedule.
TEST_F(Instance, ALoginAnewWithinAMinuteRunsNoMinuteTwice) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace takes root";
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::string found = InPrivateRun([&]() -> std::string {
    MakeRuntimeFolder();
    const fs::path log = bundle_.root / "first.log";
    pid_t first = Spawn(log, "2026-07-05 09:04:56");
    if (!WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) return "no job";
    testing::SchedulerBundle::stop(first, SIGTERM);
    fs::remove_all("/run/user/0");
    MakeRuntimeFolder();
    const fs::path secondLog = bundle_.root / "second.log";
    pid_t second = Spawn(secondLog, "2026-07-05 09:04:58");
    WaitFor([&] { return Count(ReadAll(secondLog), "scheduling for") == 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing::SchedulerBundle::stop(second, SIGTERM);
    return std::to_string(Count(Record(), "arg 1 [every]")) + " start(s)";
  });
  if (found.starts_with("skip")) GTEST_SKIP() << found;
  EXPECT_EQ(found, "1 start(s)");
}

// The edition folder removed and made again under a running scheduler, and a second one
// started in that minute. Where the former lock lies in the runtime folder, the second finds it
// held and steps aside. Otherwise the record went with the folder: the second runs, and the
// first, at its next look at the lock, says that the record was lost and steps aside.
TEST_F(Instance, AnEditionFolderMadeAgainIsSaidAndLeavesOneScheduler) {
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "first.log";
  const pid_t first = Spawn(log);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
  fs::remove_all(bundle_.editionFolder);
  WriteSchedule(EveryMinute("every"));
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog);
  ASSERT_GT(second, 0);
  if (platform::UserRuntimeFolder(getuid())) {
    EXPECT_EQ(ExitStatus(second), 0);
    std::erase(started_, second);
    EXPECT_EQ(Count(ReadAll(secondLog), "another scheduler (pid " + std::to_string(first) + ")"),
              1u);
    EXPECT_EQ(Stop(first), 0);
    return;
  }
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(secondLog), "scheduling for") == 1; }));
  // A reload looks at the lock at once, as the next pass would.
  ASSERT_EQ(kill(first, SIGHUP), 0);
  EXPECT_EQ(ExitStatus(first), 0) << ReadAll(log);
  std::erase(started_, first);
  const std::vector<std::string> messages = Messages(ReadAll(log));
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "the lock file " + LockPath() +
                " was removed or replaced with the record of the tested minutes: the scheduler "
                "that took it may have tested a minute again");
  EXPECT_EQ(messages.back(), "another scheduler (pid " + std::to_string(second) +
                                 ") is running for this user and edition; this one stops");
  EXPECT_EQ(kill(second, 0), 0) << "the second runs on";
  EXPECT_EQ(Stop(second), 0);
}

// A record that cannot be written (its file system full) is said once, with the reason, while
// the passes go on.
TEST_F(Instance, ARecordThatCannotBeWrittenIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace takes root";
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  const std::string found = InPrivateRun([&]() -> std::string {
    // A small file system for the data folder, the schedule in it, then filled to the last
    // block.
    fs::create_directories(bundle_.data);
    if (mount("tmpfs", bundle_.data.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      return "skip: tmpfs";
    WriteSchedule(EveryMinute("every"));
    {
      const std::string filler = (bundle_.data / "filler").string();
      const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'x');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      while (write(fd, block.data(), 1) > 0) {
      }
      close(fd);
    }
    const fs::path log = bundle_.root / "scheduler.log";
    pid_t pid = Spawn(log, "2026-07-05 09:04:58");
    const bool ran = WaitFor([&] { return Count(Record(), "arg 1 [every]") == 2; });
    testing::SchedulerBundle::stop(pid, SIGTERM);
    umount2(bundle_.data.c_str(), MNT_DETACH);
    if (!ran) return "the jobs did not run:\n" + ReadAll(log);
    std::string said;
    for (const std::string& message : Messages(ReadAll(log)))
      if (message.starts_with("the tested minute could not be recorded")) said += message + "\n";
    return said;
  });
  if (found.starts_with("skip")) GTEST_SKIP() << found;
  EXPECT_EQ(found, "the tested minute could not be recorded: " + LockPath() +
                       ": No space left on device; a restart may test it again\n");
}

// The 1.0.0 scheduler kept its lock elsewhere: one still running keeps this one from starting,
// and its record spares a restart across the upgrade the minute it tested.
TEST_F(Instance, TheFormerSchedulersLockAndRecordAreHonoured) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::string former = SchedulerFormerLockPathIn(platform::UserRuntimeFolder(getuid()),
                                                       EditionFolderPath(bundle_.data.string()));
  fs::create_directories(fs::path(former).parent_path());
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  pid_t old = fork();
  if (old == 0) {
    const platform::Result<platform::InstanceLock> lock = platform::TakeInstanceLock(former);
    (void)!write(ends[1], lock && lock->held ? "y" : "n", 1);
    for (;;) pause();
  }
  close(ends[1]);
  char said = 0;
  ASSERT_EQ(read(ends[0], &said, 1), 1);
  close(ends[0]);
  ASSERT_EQ(said, 'y');
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t refused = Spawn(log, "2026-07-05 09:04:30");
  EXPECT_EQ(ExitStatus(refused), 0);
  std::erase(started_, refused);
  EXPECT_EQ(Messages(ReadAll(log)),
            (std::vector<std::string>{"another scheduler (pid " + std::to_string(old) +
                                      ") is running for this user and edition; this one stops"}));
  testing::SchedulerBundle::stop(old, SIGKILL);

  // 2026-07-05 09:04 UTC, tested by the former scheduler before it stopped.
  WriteAll(former, "tested-minute 1783242240 0 last" + std::string(32, ' ') + "\n");
  fs::remove(LockPath());
  fs::remove(log);
  const pid_t pid = Spawn(log, "2026-07-05 09:04:30");
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Record(), "") << ReadAll(log);
  EXPECT_EQ(Stop(pid), 0);
}

// A file at the lock's path that cannot be locked (another user's, a folder, a link): another
// scheduler, reaching the schedule by another spelling of its path, may hold the lock on the
// file that was there before. So no job starts: that is said once, with the path escaped, and
// the lock is tried again each minute and on SIGHUP; once the file can be locked, it is taken
// and the jobs run.
TEST_F(Instance, ALockFileThatCannotBeLockedStartsNoJobUntilItCanBe) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  // A line break in the data folder's name must not split the line.
  const fs::path data = bundle_.root / "data\nfolder";
  const fs::path editionFolder = data / "Ostrakon" / "Velmora CC" / "Velmora for MariaDB";
  WriteAll(editionFolder / "schedule.plist", ScheduleWith(EveryMinute("every"), record_));
  const std::string lock = SchedulerLockPathIn(editionFolder.string());
  std::string escaped = lock;
  escaped.replace(escaped.find('\n'), 1, "\\n");
  struct Row {
    const char* what;
    std::function<bool()> make;  // false: this row cannot be made here
    const char* reason;
  };
  const Row rows[] = {
      {"a folder", [&] { return fs::create_directories(lock); }, "Is a directory"},
      {"a link",
       [&] {
         fs::create_symlink(bundle_.root / "elsewhere.lock", lock);
         return true;
       },
       "Too many levels of symbolic links"},
      {"another user's file",
       [&] {
         if (geteuid() != 0) return false;
         WriteAll(lock, "");
         return chown(lock.c_str(), 65534, 65534) == 0;
       },
       "it belongs to user 65534"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(lock);
    fs::remove(record_);
    if (!row.make()) continue;
    const fs::path log = bundle_.root / "scheduler.log";
    fs::remove(log);
    const pid_t pid = Spawn(log, "2026-07-05 09:04:58", {"XDG_DATA_HOME=" + data.string()});
    ASSERT_GT(pid, 0);
    const std::string waiting = "no lock for this schedule yet (the lock file " + escaped +
                                " cannot be locked: " + row.reason +
                                "); no job starts until the lock is taken";
    ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "no lock for this schedule") == 1; }))
        << ReadAll(log);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Record(), "") << ReadAll(log);
    EXPECT_EQ(Count(ReadAll(log), waiting), 1u) << ReadAll(log);
    fs::remove_all(lock);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    EXPECT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
    EXPECT_EQ(Count(ReadAll(log), "took the lock " + escaped + "\n"), 1u) << ReadAll(log);
    EXPECT_EQ(Stop(pid), 0);
  }
}

// The folders removed while a scheduler waits for a lock it cannot take: they are made again
// and the lock taken, never a pass without it.
TEST_F(Instance, FoldersRemovedDuringTheWaitAreMadeAgainAndTheLockTaken) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::string lock = LockPath();
  fs::create_symlink(bundle_.root / "nowhere", lock);
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t pid = Spawn(log, "2026-07-05 09:04:10");
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "no lock for this schedule") == 1; }))
      << ReadAll(log);
  fs::remove_all(bundle_.data / "Ostrakon");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "took the lock " + lock + "\n") == 1; }))
      << ReadAll(log);
  EXPECT_EQ(Count(ReadAll(log), "error when locking"), 0u) << ReadAll(log);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  EXPECT_EQ(Stop(pid), 0);
}

// The lock file replaced by a link to itself while its scheduler runs, and a second scheduler
// started by another spelling of the data folder (so the former lock, named by the spelling,
// keeps it out no more than the link does): neither starts the minute's jobs a second time.
TEST_F(Instance, ALockFileReplacedByALinkStartsNoMinuteTwice) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "first.log";
  const pid_t first = Spawn(log, "2026-07-05 09:04:50");
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
  const std::string lock = LockPath();
  const fs::path moved = bundle_.root / "moved.lock";
  fs::rename(lock, moved);
  fs::create_symlink(moved, lock);
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog, "2026-07-05 09:04:52",
                             {"XDG_DATA_HOME=" + bundle_.root.string() + "//data"});
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(secondLog), "no lock for this schedule") == 1; }))
      << ReadAll(secondLog);
  // Past the next minute's pass of both.
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "no lock for this schedule") == 1; },
                      std::chrono::seconds(15)))
      << ReadAll(log);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Count(Record(), "arg 1 [every]"), 1u) << ReadAll(log) << ReadAll(secondLog);
  EXPECT_EQ(Stop(second), 0);
  EXPECT_EQ(Stop(first), 0);
}

// A lock file removed while its scheduler runs is taken again at the next pass, so a second
// scheduler started after that still steps aside.
TEST_F(Instance, ARemovedLockFileIsTakenAgainAtTheNextPass) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t pid = Spawn(log, "2026-07-05 09:04:58");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
  const std::string lock = LockPath();
  ASSERT_TRUE(fs::remove(lock));
  const std::string retaken =
      "the lock file " + lock + " was removed or replaced; took the lock again";
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), retaken) == 1; })) << ReadAll(log);
  EXPECT_TRUE(fs::exists(lock));
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog);
  EXPECT_EQ(ExitStatus(second), 0);
  std::erase(started_, second);
  EXPECT_EQ(Count(ReadAll(secondLog), "another scheduler (pid " + std::to_string(pid) + ")"), 1u)
      << ReadAll(secondLog);
  EXPECT_EQ(Stop(pid), 0);
}

// The lock file gone with its folders, and a file where the company folder was: the folders
// cannot be made again, and the pass says so once, not once more for the lock.
TEST_F(Instance, FoldersThatCannotBeMadeAgainAreSaidOnce) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t pid = Spawn(log, "2026-07-05 09:04:58");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
  const fs::path company = bundle_.data / "Ostrakon";
  fs::remove_all(company);
  WriteAll(company, "not a folder\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "error when creating path") >= 1; }))
      << ReadAll(log);
  // The rest of the pass, and the next one if it comes, say nothing more of it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Count(ReadAll(log), "error when creating path"), 1u) << ReadAll(log);
  EXPECT_EQ(Count(ReadAll(log), "error when locking"), 1u) << ReadAll(log);
  EXPECT_EQ(Stop(pid), 0);
}

// A scheduler started while the lock file was gone takes a new one; the first finds it held
// at its next pass and steps aside, so one scheduler is left.
TEST_F(Instance, ASchedulerThatLostItsLockFileToAnotherStepsAside) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t first = Spawn(log, "2026-07-05 09:04:58");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
  ASSERT_TRUE(fs::remove(LockPath()));
  // The former lock too, which the first holds as well.
  fs::remove(SchedulerFormerLockPathIn(platform::UserRuntimeFolder(getuid()),
                                       EditionFolderPath(bundle_.data.string())));
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog, "2026-07-05 09:04:59");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(secondLog), "scheduling for") == 1; }));
  EXPECT_EQ(ExitStatus(first), 0) << ReadAll(log);
  std::erase(started_, first);
  EXPECT_EQ(Messages(ReadAll(log)).back(),
            "another scheduler (pid " + std::to_string(second) +
                ") is running for this user and edition; this one stops");
  EXPECT_EQ(kill(second, 0), 0) << "the second runs on";
  EXPECT_EQ(Stop(second), 0);
}

// A clean stop after the edition folder was removed or moved away, the schedule put back: the
// last minute goes into a lock file at the path, where the next scheduler reads it, rather than
// into the file that went.
TEST_F(Instance, AStopAfterTheLockFileWentRecordsTheMinuteWhereTheNextSchedulerReadsIt) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  const fs::path moved = bundle_.root / "moved";
  struct Row {
    const char* name;
    std::function<void()> lose;
  };
  const Row rows[] = {
      {"removed", [&] { fs::remove_all(bundle_.editionFolder); }},
      {"moved away", [&] { fs::rename(bundle_.editionFolder, moved); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(record_);
    fs::remove_all(moved);
    fs::remove_all(bundle_.editionFolder);
    WriteSchedule(EveryMinute("every"));
    const fs::path log = bundle_.root / "first.log";
    const fs::path secondLog = bundle_.root / "second.log";
    fs::remove(log);
    fs::remove(secondLog);
    // Early in the minute: no pass comes between the loss and the stop.
    const pid_t first = Spawn(log, "2026-07-05 09:04:05");
    ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
    row.lose();
    WriteSchedule(EveryMinute("every"));
    EXPECT_EQ(Stop(first), 0);
    EXPECT_EQ(Messages(ReadAll(log)).back(), "stopping on SIGTERM") << ReadAll(log);
    const pid_t second = Spawn(secondLog, "2026-07-05 09:04:30");
    ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(secondLog), "scheduling for") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Count(Record(), "arg 1 [every]"), 1u) << ReadAll(secondLog);
    EXPECT_EQ(Stop(second), 0);
  }
}

// A stop after the edition folder was replaced by a file says why the minute could not be
// recorded, in words that read as one sentence.
TEST_F(Instance, AStopThatCannotTakeTheLockFileAgainSaysWhy) {
  WriteSchedule("");
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t pid = Spawn(log);
  ASSERT_GT(pid, 0);
  // The start line comes once the lock is taken.
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; })) << ReadAll(log);
  fs::remove_all(bundle_.editionFolder);
  WriteAll(bundle_.editionFolder, "a file where the folder was\n");
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_EQ(
      Count(ReadAll(log), "the tested minute could not be recorded: the lock file " + LockPath() +
                              " was removed or replaced, and it cannot be taken again: "
                              "Not a directory; a restart may test it again"),
      1u)
      << ReadAll(log);
}

// A scheduler killed in a long pass leaves the minute tested: the next one, in that minute,
// starts none of its jobs again.
TEST_F(Instance, AKillInALongPassLeavesItsMinuteTested) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  std::string jobs;
  for (int i = 0; i < 30000; ++i) {
    jobs += "<key>j" + std::to_string(i) +
            "</key><dict><key>time</key><string>* * * * *</string><key>command</key><array/>"
            "</dict>";
  }
  WriteSchedule(jobs);
  fs::remove(bundle_.mainExe);
  fs::copy_file("/bin/true", bundle_.mainExe);
  const fs::path log = bundle_.root / "first.log";
  const pid_t first = Spawn(log, "2026-07-05 09:04:05");
  ASSERT_TRUE(
      WaitFor([&] { return Count(ReadAll(log), "started job") >= 50; }, std::chrono::seconds(60)))
      << "the pass never got going";
  EXPECT_EQ(Stop(first, SIGKILL), -SIGKILL);
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog, "2026-07-05 09:04:30");
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(secondLog), "scheduling for") == 1; }));
  EXPECT_FALSE(WaitFor([&] { return Count(ReadAll(secondLog), "started job") > 0; },
                       std::chrono::seconds(3)))
      << "jobs of the minute started again";
  EXPECT_EQ(Stop(second), 0);
}

// What a scheduler finds in a lock file left behind: a record with bytes after it is read; a
// stamp of this boot later than now is said and ignored; an empty file (a scheduler killed
// before its first write) is no record, and nothing is said.
TEST_F(Instance, ALockFileLeftBehindIsReadOrSaid) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::int64_t k0904 = 1783242240;  // 2026-07-05 09:04 UTC
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::int64_t bootNs = std::int64_t{boot.tv_sec} * 1000000000 + boot.tv_nsec;
  const std::string bootId = platform::BootId();
  const std::string ignored = "the record of the last tested minute in " + LockPath() +
                              " is not valid and was ignored: 2026-07-05 09:04 is tested "
                              "whether or not a scheduler tested it before";
  struct Row {
    const char* name;
    std::string content;
    std::size_t runs;
    std::vector<std::string> said;
  };
  const Row rows[] = {
      {"a record of this minute and bytes after it",
       platform::FormatMinuteRecord({k0904 + 5, 0, 0, true}, "") + std::string(100, 'x'),
       0,
       {}},
      {"a stamp of this boot an hour later than now",
       platform::FormatMinuteRecord(
           {k0904 + 3600, 0, bootNs + std::int64_t{3600} * 1000000000, true}, bootId),
       1,
       {ignored}},
      {"an empty file", "", 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (bootId.empty() && row.runs == 1 && !row.said.empty()) continue;  // no boot id here
    fs::remove(record_);
    WriteAll(LockPath(), row.content);
    const fs::path log = bundle_.root / "scheduler.log";
    fs::remove(log);
    const pid_t pid = Spawn(log, "2026-07-05 09:04:30");
    ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; }));
    if (row.runs > 0) {
      EXPECT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == row.runs; }))
          << ReadAll(log);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(Count(Record(), "arg 1 [every]"), 0u) << ReadAll(log);
    }
    std::vector<std::string> said;
    for (const std::string& message : Messages(ReadAll(log)))
      if (message.starts_with("the record of")) said.push_back(message);
    EXPECT_EQ(said, row.said) << ReadAll(log);
    EXPECT_EQ(Stop(pid), 0);
  }
}

// An edition folder on a read-only file system, its lock file holding the record of a minute:
// the next scheduler reads the record, so a restart in that minute starts nothing again, and
// one a minute later says once that it cannot record.
TEST_F(Instance, AReadOnlyEditionFolderStillGivesTheRecordToTheNextScheduler) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace takes root";
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  WriteSchedule(EveryMinute("every"));
  const std::string lock = LockPath();
  const std::string found = InPrivateRun([&]() -> std::string {
    const fs::path log = bundle_.root / "first.log";
    pid_t first = Spawn(log, "2026-07-05 09:04:05");
    if (!WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) return "no job";
    testing::SchedulerBundle::stop(first, SIGTERM);
    const char* folder = bundle_.editionFolder.c_str();
    if (mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return "skip: read-only bind mount";
    std::string seen;
    for (const char* start : {"2026-07-05 09:04:30", "2026-07-05 09:05:30"}) {
      const fs::path next = bundle_.root / "next.log";
      fs::remove(next);
      pid_t pid = Spawn(next, start);
      WaitFor([&] { return Count(ReadAll(next), "scheduling for") == 1; });
      WaitFor([&] { return Count(Record(), "arg 1 [every]") == 2; }, std::chrono::seconds(2));
      testing::SchedulerBundle::stop(pid, SIGTERM);
      seen +=
          std::string(start) + ": " + std::to_string(Count(Record(), "arg 1 [every]")) + " runs;";
      for (const std::string& message : Messages(ReadAll(next)))
        if (message.starts_with("error when locking") || message.starts_with("the tested minute"))
          seen += " " + message + ";";
      seen += "\n";
    }
    umount2(folder, MNT_DETACH);
    return seen;
  });
  if (found.starts_with("skip")) GTEST_SKIP() << found;
  EXPECT_EQ(found, "2026-07-05 09:04:30: 1 runs; error when locking " + lock +
                       ": Read-only file system;\n"
                       "2026-07-05 09:05:30: 2 runs; error when locking " +
                       lock + ": Read-only file system; the tested minute could not be recorded: " +
                       lock + ": Read-only file system; a restart may test it again;\n");
}

// No data folder in which the lock's folders can be made (a file stands where it should be):
// no job starts until the lock is taken, as another scheduler may hold it. The lock is sought
// again at each pass (here a reload), and taken, or found held.
TEST_F(Instance, NoJobStartsBeforeTheLockWhoseFolderCannotBeMade) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  const fs::path data = bundle_.root / "late-data";
  const fs::path folder = data / "Ostrakon" / "Velmora CC" / "Velmora for MariaDB";
  const std::string lock = SchedulerLockPathIn(folder.string());
  const std::string waiting = "no lock for this schedule yet (error when creating path " +
                              (data / "Ostrakon").string() + ": " + data.string() +
                              ": Not a directory); no job starts until the lock is taken";
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another scheduler takes it first" : "none other");
    fs::remove_all(data);
    fs::remove(record_);
    WriteAll(data, "not a folder\n");
    const fs::path log = bundle_.root / "first.log";
    fs::remove(log);
    // Early in the minute: its next try is about a minute away.
    const pid_t first = Spawn(log, "2026-07-05 09:04:05", {"XDG_DATA_HOME=" + data.string()});
    ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "no lock for this schedule") == 1; }))
        << ReadAll(log);
    EXPECT_EQ(Messages(ReadAll(log)), std::vector<std::string>{waiting});
    fs::remove(data);
    WriteAll(folder / "schedule.plist", ScheduleWith(EveryMinute("every"), record_));
    if (another) {
      const fs::path secondLog = bundle_.root / "second.log";
      fs::remove(secondLog);
      const pid_t second =
          Spawn(secondLog, "2026-07-05 09:04:10", {"XDG_DATA_HOME=" + data.string()});
      ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; }))
          << ReadAll(secondLog);
      ASSERT_EQ(kill(first, SIGHUP), 0);
      EXPECT_EQ(ExitStatus(first), 0) << ReadAll(log);
      std::erase(started_, first);
      EXPECT_EQ(Messages(ReadAll(log)).back(),
                "another scheduler (pid " + std::to_string(second) +
                    ") is running for this user and edition; this one stops");
      EXPECT_EQ(Count(Record(), "arg 1 [every]"), 1u);
      EXPECT_EQ(Stop(second), 0);
    } else {
      ASSERT_EQ(kill(first, SIGHUP), 0);
      EXPECT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << ReadAll(log);
      EXPECT_EQ(Count(ReadAll(log), "took the lock " + lock + "\n"), 1u) << ReadAll(log);
      EXPECT_EQ(Stop(first), 0);
    }
  }
}

// As root, permissions bind only another user: the schedulers of this test run as nobody, the
// folders handed to it.
class InstanceAsUser : public Instance {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    ASSERT_EQ(chmod(bundle_.root.c_str(), 0755), 0);
    fs::create_directories(bundle_.editionFolder);
    for (const fs::path& p : fs::recursive_directory_iterator(bundle_.data))
      ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(bundle_.data.c_str(), 65534, 65534), 0);
  }

  pid_t SpawnAsUser(const fs::path& log) {
    std::vector<std::string> prefix;
    if (geteuid() == 0)
      prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    const pid_t pid =
        bundle_.spawn({"XDG_DATA_HOME=" + bundle_.data.string(),
                       "HOME=" + (bundle_.root / "home").string(), "PATH=/usr/bin:/bin", "TZ=UTC"},
                      log, prefix);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
};

// The edition folder unreadable for a moment (chmod 000): the look at the lock file fails, which
// says nothing of the file being gone. The lock is kept and the failure said once, so a second
// scheduler started once the folder is back steps aside.
TEST_F(InstanceAsUser, AnEditionFolderUnreadableForAMomentKeepsTheLock) {
  const fs::path log = bundle_.root / "first.log";
  const pid_t first = SpawnAsUser(log);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; })) << ReadAll(log);
  ASSERT_EQ(chmod(bundle_.editionFolder.c_str(), 0), 0);
  ASSERT_EQ(kill(first, SIGHUP), 0);
  const std::string unchecked =
      "cannot look at the lock file " + LockPath() + ": Permission denied; the lock is kept";
  EXPECT_TRUE(WaitFor([&] { return Count(ReadAll(log), unchecked) == 1; })) << ReadAll(log);
  // Once more: the same failure is not said again.
  ASSERT_EQ(kill(first, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(chmod(bundle_.editionFolder.c_str(), 0700), 0);
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = SpawnAsUser(secondLog);
  EXPECT_EQ(ExitStatus(second), 0);
  std::erase(started_, second);
  EXPECT_EQ(Messages(ReadAll(secondLog)),
            (std::vector<std::string>{"another scheduler (pid " + std::to_string(first) +
                                      ") is running for this user and edition; this one stops"}));
  EXPECT_EQ(Count(ReadAll(log), "removed or replaced"), 0u) << ReadAll(log);
  EXPECT_EQ(Count(ReadAll(log), unchecked), 1u) << ReadAll(log);
  EXPECT_EQ(Stop(first), 0);
}

// A schedule that is a link to the lock file: reading it opens and closes a descriptor of the
// lock file, which leaves the lock held, so a second scheduler still steps aside.
TEST_F(Instance, AScheduleLinkedToTheLockFileLeavesTheLockHeld) {
  // Not empty, so that the read opens it rather than going by its size.
  WriteAll(LockPath(), std::string(200, 'x'));
  fs::create_symlink(LockPath(), bundle_.editionFolder / "schedule.plist");
  const fs::path log = bundle_.root / "first.log";
  const pid_t first = Spawn(log);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "schedule not used") == 1; }))
      << ReadAll(log);
  // As the inspector asks: the lock is held, and by the first. (A second scheduler would step
  // aside for the former lock the first holds as well, whatever became of this one.)
  const platform::Result<std::optional<pid_t>> holder = platform::LockHolder(LockPath());
  ASSERT_TRUE(holder);
  EXPECT_EQ(*holder, std::optional<pid_t>(first));
  const fs::path secondLog = bundle_.root / "second.log";
  const pid_t second = Spawn(secondLog);
  EXPECT_EQ(ExitStatus(second), 0);
  std::erase(started_, second);
  EXPECT_EQ(Messages(ReadAll(secondLog)),
            (std::vector<std::string>{"another scheduler (pid " + std::to_string(first) +
                                      ") is running for this user and edition; this one stops"}));
  EXPECT_EQ(Stop(first), 0);
}

// SIGHUP runs a pass at once with the schedule read afresh; the minute tested already starts
// nothing again.
TEST_F(Instance, SighupReadsTheScheduleAgainAtOnce) {
  if (!NeedFaketime()) GTEST_SKIP() << "libfaketime is not usable here";
  const fs::path schedule = bundle_.editionFolder / "schedule.plist";
  WriteAll(schedule, "not a property list");
  const fs::path log = bundle_.root / "scheduler.log";
  // Early in a minute: the next pass is about fifty seconds away.
  const pid_t pid = Spawn(log, "2026-07-05 09:04:05");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "schedule not used") == 1; }))
      << ReadAll(log);
  WriteSchedule(EveryMinute("every"));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "schedule loaded again") == 1; },
                      std::chrono::seconds(30)))
      << ReadAll(log);
  const std::vector<std::string> messages = Messages(ReadAll(log));
  const auto reread = std::find(messages.begin(), messages.end(), "reloading on SIGHUP");
  ASSERT_NE(reread, messages.end()) << ReadAll(log);
  EXPECT_TRUE((reread + 1)->starts_with("schedule loaded again")) << ReadAll(log);
  EXPECT_EQ(Record(), "") << "09:04 was tested before the signal";
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(Stop(pid), 0);
}

// A stop request in a long pass ends it between two launches rather than after all of them.
TEST_F(Instance, SigtermInALongPassStopsItBetweenTwoLaunches) {
  constexpr int kJobs = 30000;
  std::string jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs += "<key>j" + std::to_string(i) +
            "</key><dict><key>time</key><string>* * * * *</string><key>command</key><array/>"
            "</dict>";
  }
  WriteSchedule(jobs);
  // A main executable that costs little, so the pass is long only for its count.
  fs::remove(bundle_.mainExe);
  fs::copy_file("/bin/true", bundle_.mainExe);
  const fs::path log = bundle_.root / "scheduler.log";
  const pid_t pid = Spawn(log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(
      WaitFor([&] { return Count(ReadAll(log), "started job") >= 200; }, std::chrono::seconds(60)))
      << "the pass never got going";
  const std::size_t before = Count(ReadAll(log), "started job");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitStatus(pid), 0);
  std::erase(started_, pid);
  const std::string text = ReadAll(log);
  const std::size_t after = Count(text, "started job");
  EXPECT_LT(after, before + 1000) << "launches went on after the stop request";
  EXPECT_LT(after, static_cast<std::size_t>(kJobs));
  const std::vector<std::string> messages = Messages(text);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "stopping on SIGTERM");
  // The jobs left are counted, so that none is lost without a word.
  const auto left = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("stopping in the pass of ");
  });
  ASSERT_NE(left, messages.end()) << text;
  const std::string count = left->substr(left->rfind(": ") + 2);
  EXPECT_EQ(std::stoul(count) + after, static_cast<std::size_t>(kJobs)) << *left;
}

// Signals that would end the process silently: a user signal is said and ignored, SIGQUIT is
// said and then dumps as it should.
TEST_F(Instance, StraySignalsAreSaidAndIgnoredOrTakeTheirDefaultAction) {
  WriteSchedule("");
  const fs::path log = bundle_.root / "scheduler.log";
  // No core file in the build folder: the limit is inherited.
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  const rlimit none{0, before.rlim_max};
  setrlimit(RLIMIT_CORE, &none);
  const pid_t pid = Spawn(log);
  setrlimit(RLIMIT_CORE, &before);
  ASSERT_GT(pid, 0);
  // Once it runs (before that, the signals would still have their default actions).
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "scheduling for") == 1; }));
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM}) ASSERT_EQ(kill(pid, sig), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "ignoring SIG") == 3; })) << ReadAll(log);
  EXPECT_EQ(kill(pid, 0), 0) << "still running";
  EXPECT_EQ(Stop(pid, SIGQUIT), -SIGQUIT);
  const std::vector<std::string> messages = Messages(ReadAll(log));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "ending on SIGQUIT");
  for (const char* name : {"ignoring SIGUSR1", "ignoring SIGUSR2", "ignoring SIGALRM"})
    EXPECT_EQ(std::count(messages.begin(), messages.end(), name), 1) << name;
}

// A parent that ignores SIGCHLD hands that on to the scheduler; the ends of its jobs are
// still seen and said.
TEST_F(Instance, JobsEndLinesComeWhenTheParentIgnoredSigchld) {
  WriteSchedule(EveryMinute("every"));
  const fs::path log = bundle_.root / "scheduler.log";
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  const pid_t pid = Spawn(log);
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadAll(log), "started job every (pid ") == 1; }))
      << ReadAll(log);
  EXPECT_TRUE(WaitFor([&] { return Count(ReadAll(log), ") exited with status 0 after ") == 1; }))
      << ReadAll(log);
  EXPECT_EQ(Stop(pid), 0);
}

}  // namespace
}  // namespace velmora
