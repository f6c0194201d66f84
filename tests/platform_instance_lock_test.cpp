// SPDX-License-Identifier: MIT
// The one-per-schedule lock between real processes: taken, refused with the holder's pid
// whatever the folder's spelling, freed by the holder's death however it dies, never inherited
// by a job; and the record of the tested minute it keeps.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

// A child that takes the lock, says so through a pipe and then waits to be killed; first, when
// given, it runs before (which may change its user).
pid_t startHolder(const std::string& path, const std::function<void()>& before = nullptr) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (before) before();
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
  if (told && said == 'y') return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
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

// The kernel locks the file, not its name: a folder spelled another way, or reached through a
// link, meets the lock its holder took.
TEST(InstanceLock, EverySpellingOfTheFolderMeetsTheSameLock) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "data").c_str(), (dir / "linked").c_str()), 0);
  const pid_t holder = startHolder(dir / "data/scheduler.lock");
  ASSERT_GT(holder, 0);
  for (const std::string& spelling :
       {dir.path() + "//data/scheduler.lock", dir.path() + "/./data/scheduler.lock",
        dir.path() + "/data/../data/scheduler.lock", dir.path() + "/linked/scheduler.lock"}) {
    SCOPED_TRACE(spelling);
    Result<InstanceLock> refused = TakeInstanceLock(spelling);
    ASSERT_TRUE(refused) << refused.error().description;
    EXPECT_FALSE(refused->held);
    EXPECT_EQ(refused->holder, holder);
  }
  killAndReap(holder, SIGKILL);
}

constexpr const char* kThisBoot = "0f5e7d44-2d1b-4f43-9a4b-7b2f4c0a1e11";
constexpr const char* kAnotherBoot = "9a1c3e2b-5d4f-4e6a-8b7c-0d1e2f3a4b5c";

LocalTime Moment(std::int64_t epoch, std::int64_t bootSeconds) {
  LocalTime at;
  at.epoch = epoch;
  at.utcOffset = 7200;
  at.bootNs = bootSeconds * 1000000000;
  return at;
}

// The record a holder leaves is what the next holder finds, whatever way the first ended; its
// boot stamp counts only in the same boot of the machine.
TEST(InstanceLockFile, TheNextHolderFindsTheMinuteTheLastOneRecorded) {
  for (const char* nextBoot : {kThisBoot, kAnotherBoot}) {
    SCOPED_TRACE(nextBoot == kThisBoot ? "the same boot" : "another boot");
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    const pid_t pid = fork();
    if (pid == 0) {
      InstanceLockFile first(path, kThisBoot);
      if (!first.take()) _exit(2);
      if (first.previous().kind != PreviousMinute::Kind::None) _exit(3);  // a new file
      (void)first.record(Moment(1783242360 + 41, 5000), false);
      _exit(0);  // killed or not, what was written stays
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    InstanceLockFile next(path, nextBoot);
    Result<LockOutcome> taken = next.take();
    ASSERT_TRUE(taken) << taken.error().description;
    EXPECT_EQ(taken->kind, LockOutcome::Kind::Taken);
    const PreviousMinute found = next.previous();
    EXPECT_EQ(found.kind, PreviousMinute::Kind::Found);
    EXPECT_EQ(found.where, path);
    const std::int64_t stamp = nextBoot == kThisBoot ? std::int64_t{5000} * 1000000000 : 0;
    EXPECT_EQ(found.minute, (TestedMinute{1783242360 + 41, 7200, stamp, false}));
  }
}

// The first tested minute is written, so the file holds a record from the start; after that
// only the minutes that started a job, and the last one when the scheduler stops.
TEST(InstanceLockFile, OnlyTheFirstMinuteAndMinutesThatStartedJobsAreWritten) {
  struct Step {
    int minute;
    bool started;
    std::int64_t writtenMinute;  // the minute the file holds after the step
    bool wrote;
  };
  const Step steps[] = {
      {0, false, 0, true}, {1, false, 0, false}, {2, true, 2, true}, {3, false, 2, false}};
  TempDir dir;
  const std::string path = dir / "scheduler.lock";
  InstanceLockFile lock(path, kThisBoot);
  ASSERT_TRUE(lock.take());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.minute);
    const Result<bool> wrote =
        lock.record(Moment(1783242360 + step.minute * 60 + 1, 1), step.started);
    ASSERT_TRUE(wrote) << wrote.error().description;
    EXPECT_EQ(*wrote, step.wrote);
    const std::optional<ParsedMinuteRecord> held = ParseMinuteRecord(testing::ReadAll(path));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->minute.at, 1783242360 + step.writtenMinute * 60 + 1);
    EXPECT_FALSE(held->minute.last);
    EXPECT_EQ(held->bootId, kThisBoot);
  }
  lock.recordLast();
  const std::optional<ParsedMinuteRecord> last = ParseMinuteRecord(testing::ReadAll(path));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->minute, (TestedMinute{1783242360 + 3 * 60 + 1, 7200, 1000000000, true}));
  EXPECT_EQ(testing::ReadAll(path).size(), kMinuteRecordBytes);
}

// A write that fails gives the file and the system's words, so the pass can say it.
TEST(InstanceLockFile, AFailedWriteGivesItsReason) {
  TempDir dir;
  const std::string path = dir / "scheduler.lock";
  const std::string said = platform::testing::runInChild([&]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) return "skip: setrlimit";
    InstanceLockFile lock(path, kThisBoot);
    if (!lock.take()) return "not taken";
    const Result<bool> wrote = lock.record(Moment(1783242361, 1), true);
    return wrote ? "written" : wrote.error().description;
  });
  if (said.starts_with("skip")) GTEST_SKIP() << said;
  EXPECT_EQ(said, path + ": File too large");
}

// A lock file that is not the user's own is neither locked nor written; a link is not followed,
// and stands in the way as a file that cannot be locked.
TEST(InstanceLockFile, AFileOfAnotherUserOrALinkIsRefused) {
  TempDir dir;
  const std::string target = dir / "elsewhere";
  const std::string link = dir / "linked.lock";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  InstanceLockFile linked(link);
  Result<LockOutcome> refused = linked.take();
  ASSERT_TRUE(refused) << refused.error().description;
  EXPECT_EQ(refused->kind, LockOutcome::Kind::Unusable);
  EXPECT_EQ(refused->error, ELOOP);
  EXPECT_FALSE(linked.held());
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "nothing is made where the link points";

  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  const std::string foreign = dir / "foreign.lock";
  testing::writeFile(foreign, "left by someone else", 0666);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  InstanceLockFile lock(foreign);
  Result<LockOutcome> outcome = lock.take();
  ASSERT_TRUE(outcome) << outcome.error().description;
  EXPECT_EQ(outcome->kind, LockOutcome::Kind::ForeignOwner);
  EXPECT_EQ(outcome->owner, 65534u);
  EXPECT_FALSE(lock.held());
  const Result<bool> wrote = lock.record(LocalTime{}, true);
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(testing::ReadAll(foreign), "left by someone else");
}

// A lock file removed (or replaced) under the holder is noticed, and taken again with the
// record in it, so that the next scheduler finds both the lock and the minute.
TEST(InstanceLockFile, ARemovedFileIsNoticedAndTakenAgainWithTheRecord) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    InstanceLockFile lock(path, kThisBoot);
    ASSERT_TRUE(lock.take());
    EXPECT_TRUE(lock.stillNamed());
    ASSERT_TRUE(lock.record(Moment(1783242360 + 5, 1), false));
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
    EXPECT_EQ(lock.previous().kind, PreviousMinute::Kind::None) << "what it found first stays";
    // Another process finds the new file held, with the record in it. (Read there: closing
    // any descriptor of the file here would drop this process's lock.)
    const pid_t child = fork();
    if (child == 0) {
      Result<std::optional<pid_t>> holder = LockHolder(path);
      if (!holder || !*holder || **holder != getppid()) _exit(1);
      const std::optional<ParsedMinuteRecord> held = ParseMinuteRecord(testing::ReadAll(path));
      _exit(held && held->minute.at == 1783242360 + 5 ? 0 : 2);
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

// The lock of the scheduler before this version: held by a running one, it is named and this
// one must step aside; free, it is held as well, and its record stands in for a missing one.
TEST(InstanceLockFile, TheFormerLockIsHeldTooAndItsRecordStandsIn) {
  TempDir dir;
  const std::string path = dir / "velmora-scheduler.lock";
  const std::string former = dir / "former.lock";
  {
    const pid_t old = startHolder(former);
    ASSERT_GT(old, 0);
    InstanceLockFile lock(path, kThisBoot);
    ASSERT_TRUE(lock.take());
    const LockOutcome outcome = lock.takeFormer(former);
    EXPECT_EQ(outcome.kind, LockOutcome::Kind::HeldElsewhere);
    EXPECT_EQ(outcome.holder, old);
    killAndReap(old, SIGKILL);
  }
  ASSERT_EQ(unlink(path.c_str()), 0);
  testing::writeFile(former, "tested-minute 1783242360 7200 last" + std::string(29, ' ') + "\n",
                     0600);
  InstanceLockFile lock(path, kThisBoot);
  ASSERT_TRUE(lock.take());
  EXPECT_EQ(lock.takeFormer(former).kind, LockOutcome::Kind::Taken);
  const PreviousMinute found = lock.previous();
  EXPECT_EQ(found.kind, PreviousMinute::Kind::Found);
  EXPECT_EQ(found.where, former);
  EXPECT_EQ(found.minute, (TestedMinute{1783242360, 7200, 0, true})) << "of no known boot";
  EXPECT_FALSE(FreeForAnother(former));
  EXPECT_FALSE(FreeForAnother(path));
}

// What a scheduler finds of a file left behind: a record followed by other bytes is read (and
// the file is cut to the record at the next write), as is nothing in an empty file; a stamp of
// this boot later than now, or a minute of year 10000, is no record.
TEST(InstanceLockFile, AFileLeftBehindIsReadOrRefusedAndCutToTheRecord) {
  const TestedMinute minute{1783242361, 7200, 0, true};
  const std::int64_t centuryNs = std::int64_t{90} * 365 * 86400 * 1000000000;
  struct Row {
    const char* name;
    std::string content;
    PreviousMinute::Kind found;
  };
  const Row rows[] = {
      {"a record and bytes after it",
       FormatMinuteRecord(minute, kAnotherBoot) + std::string(100, 'x'),
       PreviousMinute::Kind::Found},
      {"bytes longer than a record", std::string(300, 'x'), PreviousMinute::Kind::Invalid},
      {"an empty file", "", PreviousMinute::Kind::None},
      {"a stamp of this boot later than now",
       FormatMinuteRecord({1783242361, 7200, centuryNs, true}, kThisBoot),
       PreviousMinute::Kind::Invalid},
      {"a stamp of another boot later than now",
       FormatMinuteRecord({1783242361, 7200, centuryNs, true}, kAnotherBoot),
       PreviousMinute::Kind::Found},
      {"a minute of year 10000", FormatMinuteRecord({253402300799 - 30, 3600, 0, true}, kThisBoot),
       PreviousMinute::Kind::Invalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    testing::writeFile(path, row.content, 0600);
    InstanceLockFile lock(path, kThisBoot);
    ASSERT_TRUE(lock.take());
    EXPECT_EQ(lock.previous().kind, row.found);
    if (row.found == PreviousMinute::Kind::Found) {
      ASSERT_TRUE(lock.previous().minute);
      EXPECT_EQ(lock.previous().minute->at, minute.at);
      EXPECT_EQ(lock.previous().minute->bootNs, 0) << "another boot's stamp measures nothing";
    }
    const Result<bool> wrote = lock.record(Moment(1783242360 + 61, 1), false);
    ASSERT_TRUE(wrote) << wrote.error().description;
    const std::string after = testing::ReadAll(path);
    EXPECT_EQ(after.size(), kMinuteRecordBytes) << "the file is the record alone";
    const std::optional<ParsedMinuteRecord> held = ParseMinuteRecord(after);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->minute.at, 1783242360 + 61);
  }
}

// Runs body in a child as an ordinary user: as root, as nobody (65534), which the permission
// checks below bind; dir is handed to that user first.
std::string AsOrdinaryUser(const std::string& dir, const std::function<std::string()>& body) {
  if (geteuid() == 0) {
    if (chown(dir.c_str(), 65534, 65534) != 0 || chmod(dir.c_str(), 0700) != 0) return "skip";
    // Its parent, a folder of TMPDIR, must let nobody through.
    const std::string parent = dir.substr(0, dir.rfind('/'));
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return "skip: TMPDIR";
  }
  return platform::testing::runInChild([&]() -> std::string {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return "skip: setuid";
    return body();
  });
}

// A lock file that may be read but not written (mode 0400): the record in it is still the
// previous one, a holder is still found, and the record's failure to be written says why.
TEST(InstanceLockFile, AFileThatCannotBeWrittenIsStillReadAndItsHolderFound) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by another" : "held by none");
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    testing::writeFile(path, FormatMinuteRecord({1783242361, 0, 0, true}, kAnotherBoot), 0600);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    // A holder of the same user, that took the lock while the file could be written.
    const pid_t holder =
        held ? startHolder(path,
                           [] {
                             if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                                                    setgid(65534) != 0 || setuid(65534) != 0))
                               _exit(1);
                             // As after an exec: a process that changed its user is not dumpable,
                             // and others of that user could not see its descriptors.
                             prctl(PR_SET_DUMPABLE, 1);
                           })
             : 0;
    if (held) {
      ASSERT_GT(holder, 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    const std::string found = AsOrdinaryUser(dir.path(), [&]() -> std::string {
      InstanceLockFile lock(path, kThisBoot);
      const Result<LockOutcome> taken = lock.take();
      std::string out;
      if (!taken) {
        out = "error " + std::to_string(taken.error().code);
      } else if (taken->kind == LockOutcome::Kind::Unusable) {
        out = "unusable " + std::to_string(taken->error);
      } else if (taken->kind == LockOutcome::Kind::HeldElsewhere) {
        out = std::string("held by ") + (taken->holder == holder ? "the holder" : "another pid");
      } else {
        out = "taken";
      }
      const PreviousMinute before = lock.previous();
      out += before.minute ? ", found " + std::to_string(before.minute->at) : ", nothing found";
      const Result<bool> wrote = lock.record(Moment(1783242421, 1), true);
      out += wrote ? ", recorded" : ", not recorded: " + wrote.error().description;
      return out;
    });
    if (holder > 0) killAndReap(holder, SIGKILL);
    if (found.starts_with("skip")) GTEST_SKIP() << found;
    EXPECT_EQ(found, held
                         ? "held by the holder, found 1783242361, not recorded: " + path +
                               ": Permission denied"
                         : "unusable " + std::to_string(EACCES) +
                               ", found 1783242361, not recorded: " + path + ": Permission denied");
  }
}

// The lock belongs to its descriptor: the holder opening and closing the file another way (a
// schedule that is a link to it) keeps it, and another process still finds the holder's pid.
TEST(InstanceLock, OpeningAndClosingTheFileAnotherWayKeepsTheLock) {
  TempDir dir;
  const std::string path = dir / "scheduler.lock";
  const pid_t holder = startHolder(path);
  ASSERT_GT(holder, 0);
  // The holder must be the one to open and close: its lock is the one at stake.
  killAndReap(holder, SIGKILL);
  const std::string said = platform::testing::runInChild([&]() -> std::string {
    InstanceLockFile lock(path, kThisBoot);
    if (!lock.take()) return "not taken";
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    close(other);
    if (FreeForAnother(path)) return "lost with the other descriptor";
    // Asked from another process, as the inspector does.
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
      Result<std::optional<pid_t>> asked = LockHolder(path);
      _exit(asked && *asked && **asked == self ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "kept" : "kept, holder not found";
  });
  EXPECT_EQ(said, "kept");
}

// Records round-trip; anything else, a torn or edited record or values outside sane bounds
// (which made lines of years before 1970 and overflowed the arithmetic), is not one, and a
// lock file holding one says so.
TEST(MinuteRecordText, RoundTripsAndRefusesWhatIsNotOneOrIsOutOfBounds) {
  const TestedMinute sane{1783242361, -12600, std::int64_t{86400} * 1000000000, true};
  for (const auto& [minute, boot] : {std::pair<TestedMinute, std::string>{sane, kThisBoot},
                                     {sane, ""},
                                     {TestedMinute{946684800, 50400, 0, false}, kThisBoot}}) {
    const std::string text = FormatMinuteRecord(minute, boot);
    EXPECT_EQ(text.size(), kMinuteRecordBytes);
    const std::optional<ParsedMinuteRecord> parsed = ParseMinuteRecord(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->minute, minute);
    EXPECT_EQ(parsed->bootId, boot);
  }
  const std::string good = FormatMinuteRecord(sane, kThisBoot);
  std::string edited = good;
  edited[good.find("1783242361") + 9] = '2';
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"empty", ""},
      {"a minute of year 10000 by its offset",
       FormatMinuteRecord({253402300799 - 30, 3600, 0, true}, kThisBoot)},
      {"zeros", std::string(kMinuteRecordBytes, '\0')},
      {"cut short", good.substr(0, 100)},
      {"edited", edited},
      {"the former format", "tested-minute 1783242360 0 last" + std::string(32, ' ') + "\n"},
      {"the largest moment", FormatMinuteRecord({INT64_MAX, 0, 0, true}, kThisBoot)},
      {"the smallest moment", FormatMinuteRecord({INT64_MIN, 0, 0, true}, kThisBoot)},
      {"before 2000", FormatMinuteRecord({86400, 0, 0, true}, kThisBoot)},
      {"after 9999", FormatMinuteRecord({253402300800, 0, 0, true}, kThisBoot)},
      {"an offset of a day", FormatMinuteRecord({1783242361, 86400, 0, true}, kThisBoot)},
      {"the largest offset", FormatMinuteRecord({1783242361, LONG_MAX, 0, true}, kThisBoot)},
      {"a negative boot stamp", FormatMinuteRecord({1783242361, 0, -1, true}, kThisBoot)},
      {"the largest boot stamp", FormatMinuteRecord({1783242361, 0, INT64_MAX, true}, kThisBoot)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseMinuteRecord(row.text), std::nullopt) << row.text;
    if (row.text.empty()) continue;
    TempDir dir;
    const std::string path = dir / "scheduler.lock";
    testing::writeFile(path, row.text, 0600);
    InstanceLockFile lock(path, kThisBoot);
    ASSERT_TRUE(lock.take());
    EXPECT_EQ(lock.previous().kind, PreviousMinute::Kind::Invalid);
    EXPECT_EQ(lock.previous().minute, std::nullopt);
  }
  // The former record keeps the same bounds.
  EXPECT_EQ(ParseFormerMinuteRecord("tested-minute 9223372036854775807 0 last" +
                                    std::string(23, ' ') + "\n"),
            std::nullopt);
  EXPECT_TRUE(
      ParseFormerMinuteRecord("tested-minute 1783242360 0 more" + std::string(32, ' ') + "\n"));
}

TEST(BootId, IsThisBootsOrEmpty) {
  const std::string id = BootId();
  if (id.empty()) GTEST_SKIP() << "no boot id here";
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(ParseMinuteRecord(FormatMinuteRecord({1783242361, 0, 1, true}, id))->bootId, id);
}

}  // namespace
}  // namespace velmora::platform
