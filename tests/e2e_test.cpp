// SPDX-License-Identifier: MIT
// Runs the built scheduler for real: a scratch bundle layout with the stand-in as the main
// executable, a scratch data folder, XML and binary schedules.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edition/scheduler_lock.h"
#include "platform/posix_instance_lock.h"
#include "tests/plist_writer.h"
#include "tests/scheduler_bundle.h"
#include "tests/support.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;

using testing::WriteAll;

using testing::WaitFor;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using testing::FaketimeLibrary;
using testing::kFaketimeWorks;

class Scheduler : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // The "oci" used by most tests: a small environment that tells the stand-in where to report.
  std::string Oci(const std::string& extra = "") const {
    return "<key>oci</key><dict><key>STAND_IN_RECORD</key><string>" + record_.string() +
           "</string>" + extra + "</dict>";
  }

  void WriteXmlSchedule(const std::string& jobsBody, const std::string& extra) {
    WriteAll(editionFolder_ / "schedule.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>Jobs</key><dict>" +
                 jobsBody + "</dict>" + extra + "</dict></plist>\n");
  }

  // Starts the scheduler. faketimeStart, when given, sets the local clock to start there
  // (relative timers stay real).
  void Start(const std::string& faketimeStart = "", std::vector<std::string> extraEnv = {}) {
    pid_ = Spawn(log_, faketimeStart, std::move(extraEnv));
    ASSERT_GT(pid_, 0);
  }

  // Starts a scheduler from the bundle, its standard output and error appended to log; an
  // extraEnv entry replaces the default of the same name. Its pid, or -1.
  pid_t Spawn(const fs::path& log, const std::string& faketimeStart = "",
              std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data_.string(),
                                    "HOME=" + (root_ / "home").string(), "PATH=/usr/bin:/bin",
                                    "TZ=UTC", "STAND_IN_RECORD=" + record_.string()};
    if (!faketimeStart.empty()) {
      env.push_back("LD_PRELOAD=" + FaketimeLibrary());
      env.push_back("FAKETIME=@" + faketimeStart);
      env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
      env.push_back("FAKETIME_DONT_RESET=1");
    }
    for (std::string& e : extraEnv) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      env.push_back(std::move(e));
    }
    const bool faked = std::any_of(env.begin(), env.end(), [](const std::string& e) {
      return e.rfind("LD_PRELOAD=", 0) == 0 && e.find("faketime") != std::string::npos;
    });
    if (faked) bundle_.useDynamicScheduler();
    return bundle_.spawn(std::move(env), log);
  }

  // Sends sig and returns the exit status (or -signal).
  int Stop(int sig = SIGTERM) { return testing::SchedulerBundle::stop(pid_, sig); }

  std::vector<std::string> ZombieChildren() const {
    std::vector<std::string> zombies;
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    std::string child;
    while (children >> child) {
      const std::string stat = ReadAll("/proc/" + child + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
        zombies.push_back(child);
    }
    return zombies;
  }

  std::string Record() const { return ReadAll(record_); }
  std::string Log() const { return ReadAll(log_); }

  testing::SchedulerBundle bundle_{"velmora-e2e"};
  const fs::path root_ = bundle_.root;
  const fs::path app_ = bundle_.app;
  const fs::path mainExe_ = bundle_.mainExe;
  const fs::path schedulerExe_ = bundle_.schedulerExe;
  const fs::path data_ = bundle_.data;
  const fs::path editionFolder_ = bundle_.editionFolder;
  const fs::path record_ = root_ / "record.txt";
  const fs::path log_ = root_ / "scheduler.log";
  pid_t pid_ = -1;
};

// One report of the stand-in, from "start" to "end".
std::vector<std::string> Reports(const std::string& record) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = record.find("start ", at)) != std::string::npos) {
    const std::size_t end = record.find("end\n", at);
    if (end == std::string::npos) break;
    out.push_back(record.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& report, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

TEST_F(Scheduler, DueXmlJobStartsTheMainExecutableWithExactlyItsArgumentsAndEnvironment) {
  WriteXmlSchedule(
      "<key>job</key><dict><key>time</key><string>* * * * *</string><key>command</key><array>"
      "<string>--run</string><string>two words</string><string>$HOME *</string>"
      "<string>caf&#xE9;</string><string></string></array></dict>"
      "<key>never</key><dict><key>time</key><string>0 0 31 2 *</string><key>command</key>"
      "<array><string>never</string></array></dict>",
      Oci("<key>GREETING</key><string>a b=c</string>"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Reports(Record()).size() >= 1; })) << Log();
  const std::string report = Reports(Record())[0];
  EXPECT_EQ(Lines(report, "arg "),
            (std::vector<std::string>{"0 [" + mainExe_.string() + "]", "1 [--run]", "2 [two words]",
                                      "3 [$HOME *]", "4 [caf\xC3\xA9]", "5 []"}));
  std::vector<std::string> env = Lines(report, "env ");
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{"[GREETING=a b=c]",
                                           "[STAND_IN_RECORD=" + record_.string() + "]"}));
  EXPECT_EQ(Reports(Record()).size(), 1u);
  EXPECT_EQ(Log().find("error"), std::string::npos) << Log();
}

TEST_F(Scheduler, BinaryScheduleWithoutOciPassesTheSchedulersOwnEnvironment) {
  const fs::path path = editionFolder_ / "schedule.plist";
  fs::create_directories(editionFolder_);
  // Non-ASCII strings are stored as UTF-16 in the binary encoding; a NUL is kept by the reader
  // and refused at launch, as no process argument can carry one.
  testing::BinaryPlistWriter w;
  const auto time = w.string("* * * * *");
  const auto command = w.string("command");
  const auto b =
      w.dict({w.string("time"), command},
             {time, w.array({w.string("bin ary"), w.string("\xC3\xBC\xF0\x9F\x98\x80")})});
  const auto nul =
      w.dict({w.string("time"), command}, {time, w.array({w.string(std::string("a\0b", 3))})});
  WriteAll(path, w.finish(w.dict({w.string("Jobs")},
                                 {w.dict({w.string("b"), w.string("nul")}, {b, nul})})));
  ASSERT_EQ(ReadAll(path).substr(0, 8), "bplist00");
  Start();
  ASSERT_TRUE(WaitFor([&] { return Reports(Record()).size() >= 1; })) << Log();
  const std::string report = Reports(Record())[0];
  EXPECT_EQ(Lines(report, "arg "),
            (std::vector<std::string>{"0 [" + mainExe_.string() + "]", "1 [bin ary]",
                                      "2 [\xC3\xBC\xF0\x9F\x98\x80]"}));
  const std::vector<std::string> env = Lines(report, "env ");
  EXPECT_NE(std::find(env.begin(), env.end(), "[XDG_DATA_HOME=" + data_.string() + "]"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "[TZ=UTC]"), env.end());
  ASSERT_TRUE(WaitFor([&] { return Log().find("error when launching") != std::string::npos; }))
      << Log();
  EXPECT_EQ(Count(Log(), "error when launching " + mainExe_.string() +
                             ": an argument holds a NUL character (job nul)\n"),
            1u)
      << Log();
}

TEST_F(Scheduler, LaunchedProcessStartsCleanInItsOwnProcessGroup) {
  WriteXmlSchedule(
      "<key>job</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array/></dict>",
      Oci());
  // The scheduler itself starts with signals ignored and blocked and a stray descriptor.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {
  }, oldUsr1{}, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &oldUsr1);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  const int stray = open("/dev/null", O_RDONLY);  // inherited: not close-on-exec
  ASSERT_GE(stray, 3);
  Start();
  close(stray);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);

  ASSERT_TRUE(WaitFor([&] { return Reports(Record()).size() >= 1; })) << Log();
  const std::string report = Reports(Record())[0];
  EXPECT_EQ(Lines(report, "blocked "), std::vector<std::string>{});
  // glibc's own spawn leaves its two internal real-time signals ignored; nothing else may be.
  for (const std::string& s : Lines(report, "ignored ")) EXPECT_TRUE(s == "32" || s == "33") << s;
  EXPECT_EQ(Lines(report, "fd "), (std::vector<std::string>{"0", "1", "2"}));
  const std::vector<std::string> ids = Lines(report, "pid ");
  ASSERT_EQ(ids.size(), 1u);
  std::istringstream in(ids[0]);
  std::string pid, pgidWord, pgid;
  in >> pid >> pgidWord >> pgid;
  EXPECT_EQ(pid, pgid) << "the job leads a process group of its own";
}

TEST_F(Scheduler, NothingDueStartsNothingAndSigtermEndsWithStatusZero) {
  WriteXmlSchedule(
      "<key>job</key><dict><key>time</key><string>0 0 31 2 *</string><key>command</key>"
      "<array/></dict>",
      Oci());
  Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(editionFolder_); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(Stop(SIGTERM), 0);
}

TEST_F(Scheduler, SigintAlsoEndsWithStatusZero) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(editionFolder_); }));
  EXPECT_EQ(Stop(SIGINT), 0);
}

// A fault that lasts is said once, not every minute; the passes go on.
TEST_F(Scheduler, MissingMainExecutableIsLoggedOnceAndTheSchedulerGoesOn) {
  fs::remove(mainExe_);
  WriteXmlSchedule(
      "<key>job</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array/></dict>",
      Oci());
  // Two seconds before a minute ends: the second pass follows about three seconds later.
  if (!kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  ASSERT_FALSE(FaketimeLibrary().empty()) << "libfaketime is not installed";
  Start("2026-07-05 09:04:58");
  const std::string line =
      "error when launching " + mainExe_.string() + ": No such file or directory (job job)";
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), line) >= 1; })) << Log();
  // The second pass comes about three seconds later and keeps quiet.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(Count(Log(), line), 1u) << Log();
  EXPECT_EQ(kill(pid_, 0), 0) << "still running";
}

// The clock stepped back two seconds after a pass: the next pass lands in the same minute
// again and must not run its jobs a second time. libfaketime's timestamp file moves the
// running scheduler's clock; x30 makes a minute last two real seconds.
TEST_F(Scheduler, AClockSteppedBackALittleDoesNotRunAMinuteTwice) {
  WriteXmlSchedule(
      "<key>once</key><dict><key>time</key><string>6 9 * * *</string><key>command</key>"
      "<array><string>once</string></array></dict>"
      "<key>every</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>every</string></array></dict>",
      Oci());
  if (!kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  ASSERT_FALSE(FaketimeLibrary().empty()) << "libfaketime is not installed";
  const fs::path clock = root_ / "faketime";
  WriteAll(clock, "@2026-07-05 09:05:58 x30\n");
  Start("", {"LD_PRELOAD=" + FaketimeLibrary(), "FAKETIME_TIMESTAMP_FILE=" + clock.string(),
             "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"});
  // 09:06:01: both run.
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [once]") == 1; })) << Log();
  WriteAll(clock, "@2026-07-05 09:05:56 x30\n");  // two seconds back
  // 09:05:58 and 09:06:01 ran the every-minute job; the next pass comes at 09:06:59 by the new
  // clock and tests nothing; 09:07:01 runs the every-minute job a third time.
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") >= 3; })) << Log();
  EXPECT_EQ(Count(Record(), "arg 1 [once]"), 1u) << Log();
  EXPECT_EQ(Count(Record(), "arg 1 [every]"), 3u) << Log();
}

// A writer that truncates the schedule and rewrites it slowly is caught half-way by the pass
// of 09:06:01; the pass reads it again a few times and the minute's job still runs.
TEST_F(Scheduler, AScheduleCaughtMidWriteIsReadAgainAndItsJobsRun) {
  const std::string job =
      "<key>every</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>every</string></array></dict>";
  WriteXmlSchedule(job, Oci());
  const std::string whole = ReadAll(editionFolder_ / "schedule.plist");
  if (!kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  ASSERT_FALSE(FaketimeLibrary().empty()) << "libfaketime is not installed";
  Start("2026-07-05 09:05:59");
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [every]") == 1; })) << Log();
  // The pass of 09:06:01 comes about two seconds after the first: half the file is there a
  // second before it, the rest about half a second after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  {
    std::ofstream out(editionFolder_ / "schedule.plist", std::ios::binary | std::ios::trunc);
    out << whole.substr(0, whole.size() / 2) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    out << whole.substr(whole.size() / 2);
  }
  EXPECT_TRUE(
      WaitFor([&] { return Count(Record(), "arg 1 [every]") == 2; }, std::chrono::seconds(5)))
      << Log();
  EXPECT_EQ(Log().find("schedule not used"), std::string::npos) << Log();
}

// The shipped (static) scheduler at real time counts weekdays from the locale's first day:
// one job can be due today only where weeks start on Sunday, the other only where they start
// on Monday. (A static glibc once read the C locale's week start for every locale.)
TEST_F(Scheduler, ShippedSchedulerCountsWeekdaysFromTheLocalesFirstDay) {
  const auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    gmtime_r(&now, &local);  // the scheduler runs with TZ=UTC
    return local.tm_wday;
  };
  const int weekday = today();
  WriteXmlSchedule("<key>sunday-first</key><dict><key>time</key><string>* * * * " +
                       std::to_string(weekday) +
                       "</string><key>command</key><array><string>sunday-first</string></array>"
                       "</dict><key>monday-first</key><dict><key>time</key><string>* * * * " +
                       std::to_string((weekday + 6) % 7) +
                       "</string><key>command</key><array><string>monday-first</string></array>"
                       "</dict>",
                   Oci());
  for (const auto& [lang, expected] :
       {std::pair<std::string, std::string>{"en_US.UTF-8", "sunday-first"},
        {"de_DE.UTF-8", "monday-first"}}) {
    SCOPED_TRACE(lang);
    fs::remove(record_);
    // Without the lock file's record the next scheduler tests its first minute, as after a
    // reboot, also when it is the minute the one before tested.
    fs::remove(SchedulerLockPathIn(EditionFolderPath(data_.string())));
    Start("", {"LANG=" + lang, std::string("LOCPATH=") + VELMORA_TEST_LOCALES});
    ASSERT_TRUE(WaitFor([&] { return !Reports(Record()).empty(); })) << Log();
    Stop();
    if (today() != weekday) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(Lines(Reports(Record())[0], "arg 1 "), std::vector<std::string>{"[" + expected + "]"})
        << Log();
    EXPECT_EQ(Reports(Record()).size(), 1u) << Record();
  }
}

TEST_F(Scheduler, EveryEndedJobIsReapedAndTheNextMinuteRunsItAgain) {
  WriteXmlSchedule(
      "<key>job</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>x</string></array></dict>",
      Oci());
  if (!kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  ASSERT_FALSE(FaketimeLibrary().empty()) << "libfaketime is not installed";
  Start("2026-07-05 09:04:58");
  ASSERT_TRUE(WaitFor([&] { return Reports(Record()).size() >= 2; })) << Log();
  ASSERT_TRUE(WaitFor([&] { return ZombieChildren().empty(); }, std::chrono::seconds(5)))
      << "zombie children: " << ZombieChildren().size();
  EXPECT_EQ(kill(pid_, 0), 0);
}

// The exit status of pid (or -signal), waiting for it a generous while; a process still
// running then is killed and gives -1000.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1000;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string Stopping(pid_t first) {
  return "another scheduler (pid " + std::to_string(first) +
         ") is running for this user and edition; this one stops";
}

// The message of text when text is exactly one stamped log line of the scheduler pid, else
// the whole text.
std::string LineOf(pid_t pid, const std::string& text) {
  std::smatch match;
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} velmora-scheduler\[)" +
                        std::to_string(pid) + R"(\] (.*)\n)");
  return std::regex_match(text, match, line) ? match[1].str() : text;
}

// One scheduler per schedule, restarts and signals: scheduler_instance_test.cpp.

TEST_F(Scheduler, UnderTheJournalALineIsWrittenOnceWithItsPriorityAndNoStamp) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(editionFolder_); })) << Log();
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "standard error is the journal" : "standard error is a plain file");
    const fs::path secondLog = root_ / "second.log";
    fs::remove(secondLog);
    WriteAll(secondLog, "");
    struct stat st {};
    ASSERT_EQ(stat(secondLog.c_str(), &st), 0);
    // A stream that is not this file, as a job started from a service would inherit it.
    const std::uint64_t inode = journal ? st.st_ino : st.st_ino + 1;
    const pid_t second =
        Spawn(secondLog, "",
              {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(inode)});
    ASSERT_GT(second, 0);
    EXPECT_EQ(ExitStatus(second), 0);
    if (journal) {
      EXPECT_EQ(ReadAll(secondLog), "<6>" + Stopping(pid_) + "\n");
    } else {
      EXPECT_EQ(LineOf(second, ReadAll(secondLog)), Stopping(pid_));
    }
  }
}

}  // namespace
}  // namespace velmora
