// SPDX-License-Identifier: MIT
// The real scheduler and its log where the operating system gets in the way: standard error a
// pipe nobody reads, standard output and error pipes whose reader has gone, a background start
// on a terminal set to `stty tostop`, and standard error the journal's stream.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/journal_fields.h"
#include "tests/platform_test_support.h"
#include "tests/scheduler_bundle.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WaitFor;

std::string Schedule(const std::vector<std::string>& keys) {
  std::string jobs;
  for (const std::string& key : keys) {
    jobs += "<key>" + key +
            "</key><dict><key>time</key><string>* * * * *</string><key>command</key><array>"
            "<string>--run</string></array></dict>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
         "</key><dict>" +
         jobs + "</dict></dict></plist>\n";
}

// Stand-in reports in the record file: one per job that ran to its end.
std::size_t Reports(const fs::path& record) {
  std::istringstream lines(ReadAll(record));
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line == "end" ? 1 : 0;
  return n;
}

class LogOfTheRealScheduler : public ::testing::Test {
 protected:
  LogOfTheRealScheduler() { fs::create_directories(bundle_.editionFolder); }
  void WriteSchedule(const std::vector<std::string>& keys) {
    testing::WriteAll(bundle_.editionFolder / "schedule.plist", Schedule(keys));
  }
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = {
        "XDG_DATA_HOME=" + bundle_.data.string(), "HOME=" + (bundle_.root / "home").string(),
        "PATH=/usr/bin:/bin", "TZ=UTC", "STAND_IN_RECORD=" + record_.string()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // Starts the scheduler with out and err as its standard output and error.
  pid_t Spawn(const std::vector<std::string>& environment, int out, int err) const {
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = bundle_.schedulerExe.string();
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }

  testing::SchedulerBundle bundle_{"velmora-log"};
  const fs::path record_ = bundle_.root / "record.txt";
};

// 400 every-minute jobs fill a pipe that nobody reads within the first pass; the next pass
// starts them all again. libfaketime starts the clock two seconds before a minute, so the
// next pass comes three seconds later.
TEST_F(LogOfTheRealScheduler, AStandardErrorNobodyReadsDoesNotStopThePasses) {
  if (!testing::kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  const std::string faketime = testing::FaketimeLibrary();
  ASSERT_FALSE(faketime.empty()) << "libfaketime is not installed";
  bundle_.useDynamicScheduler();
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) keys.push_back("a-job-whose-key-is-long-" + std::to_string(i));
  WriteSchedule(keys);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = Spawn(Env({"LD_PRELOAD=" + faketime, "FAKETIME=@2026-07-05 09:05:58",
                         "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"}),
                    null, ends[1]);
  close(null);
  close(ends[1]);
  ASSERT_GT(pid, 0);
  const bool secondPass =
      WaitFor([&] { return Reports(record_) >= 800; }, std::chrono::seconds(60));
  // The pipe was full: a reader finds 64 KiB waiting.
  int waiting = 0;
  ioctl(ends[0], FIONREAD, &waiting);
  testing::SchedulerBundle::stop(pid, SIGKILL);
  close(ends[0]);
  EXPECT_TRUE(secondPass) << Reports(record_) << " jobs ran";
  EXPECT_GE(waiting, 60000);
}

// A stand-in for the syslog daemon's socket.
int BindDatagramSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Datagrams that arrive on fd within seconds, until one holds until.
std::vector<std::string> Receive(int fd, const std::string& until, int seconds) {
  std::vector<std::string> all;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) continue;
    all.emplace_back(buffer, static_cast<std::size_t>(n));
    if (all.back().find(until) != std::string::npos) break;
  }
  return all;
}

// In a private mount namespace: a /dev holding only null and a syslog socket, whose
// descriptor is returned (-1 when the namespace cannot be made).
int PrivateDevLog(const fs::path& scratch) {
  const fs::path dev = scratch / "dev";
  fs::create_directories(dev);
  testing::WriteAll(dev / "null", "");
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return -1;
  if (mount("/dev/null", (dev / "null").c_str(), nullptr, MS_BIND, nullptr) != 0) return -1;
  const int fd = BindDatagramSocket(dev / "log");
  if (fd < 0 || mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) return -1;
  return fd;
}

// Standard output and error one pipe whose reader has gone: the scheduler points both at
// /dev/null before its first pass, tells the system log, and its jobs, which write to
// standard output, end normally instead of by SIGPIPE.
TEST_F(LogOfTheRealScheduler, PipesWithoutAReaderGoToDevNullAndTheJobsLive) {
  WriteSchedule({"A"});
  const std::string result = platform::testing::runInChild([&] {
    alarm(60);
    const int syslog = PrivateDevLog(bundle_.root);
    if (syslog < 0) return std::string("skip: no private mount namespace");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::string("pipe2");
    close(ends[0]);
    pid_t pid = Spawn(Env(), ends[1], ends[1]);
    close(ends[1]);
    std::string out;
    for (const std::string& d : Receive(syslog, " after ", 20)) out += d + "\n";
    testing::SchedulerBundle::stop(pid);
    return out;
  });
  if (result.starts_with("skip: ")) GTEST_SKIP() << result;
  EXPECT_NE(result.find("standard output and standard error were pipes without a reader: both "
                        "now point at /dev/null, and so do those of the jobs started from now "
                        "on"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find(") exited with status 0 after "), std::string::npos) << result;
  EXPECT_EQ(result.find("signal"), std::string::npos) << result;
  EXPECT_EQ(Reports(record_), 1u);
}

// Started in the background of a terminal with `stty tostop`: the first line must not stop
// the scheduler (SIGTTOU) before its first pass. A session leader on a new terminal starts the
// scheduler in a process group of its own and watches for it to stop.
TEST_F(LogOfTheRealScheduler, ABackgroundStartOnATerminalWithTostopRunsItsPasses) {
  WriteSchedule({"A"});
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_lflag |= TOSTOP;
  tcsetattr(slave, TCSANOW, &mode);
  const std::vector<std::string> env = Env();
  const pid_t leader = fork();
  if (leader == 0) {
    close(master);
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
    const pid_t scheduler = fork();
    if (scheduler == 0) {
      setpgid(0, 0);  // not the terminal's foreground group
      std::vector<std::string> e = env;
      std::vector<char*> envp;
      for (std::string& s : e) envp.push_back(s.data());
      envp.push_back(nullptr);
      std::string exe = bundle_.schedulerExe.string();
      char* argv[] = {exe.data(), nullptr};
      dup2(slave, 1);
      dup2(slave, 2);
      execve(exe.c_str(), argv, envp.data());
      _exit(127);
    }
    // Stopped, or still running after a pass had time to start the job.
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(scheduler, &status, WNOHANG | WUNTRACED) == scheduler) {
        kill(scheduler, SIGKILL);
        _exit(WIFSTOPPED(status) ? 1 : 2);
      }
      usleep(100000);
    }
    kill(scheduler, SIGKILL);
    waitpid(scheduler, &status, 0);
    _exit(0);
  }
  close(slave);
  std::string shown;
  int status = 0;
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
      if (n < 0) break;  // the terminal closed with the session
    }
    if (waitpid(leader, &status, WNOHANG) == leader) break;
  }
  if (waitpid(leader, &status, WNOHANG) == 0) waitpid(leader, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the scheduler stopped or ended: " << status << "\n"
      << shown;
  EXPECT_NE(shown.find("scheduling for "), std::string::npos) << shown;
  EXPECT_NE(shown.find("started job A (pid "), std::string::npos) << shown;
}

#ifdef VELMORA_HAVE_SD_JOURNAL

// Standard error the journal's stream: the start and the job's start reach the journal as
// records with their fields, and nothing is written to the stream as well. A private mount
// namespace gives the scheduler a journal socket of the test's own.
TEST_F(LogOfTheRealScheduler, UnderTheJournalLinesAreRecordsAndNotAlsoText) {
  bundle_.useDynamicScheduler();  // the static one is built without sd-journal
  WriteSchedule({"A"});
  const fs::path stream = bundle_.root / "stream";
  const std::string result = platform::testing::runInChild([&] {
    alarm(60);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      return std::string("skip: no private mount namespace");
    fs::create_directories("/run/systemd/journal");
    const int journal = BindDatagramSocket("/run/systemd/journal/socket");
    const int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    pid_t pid = Spawn(
        Env({"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}),
        null, fd);  // the jobs' output stays out of the stream
    close(fd);
    close(null);
    std::string out;
    for (const std::string& d : Receive(journal, "VELMORA_JOB_PID=", 20)) {
      const auto fields = testing::JournalFields(d);
      for (const char* name : {"MESSAGE_ID", "PRIORITY", "SYSLOG_IDENTIFIER", "VELMORA_EDITION",
                               "VELMORA_JOB", "VELMORA_SCHEDULE"}) {
        if (auto it = fields.find(name); it != fields.end())
          out += it->first + "=" + it->second + "\n";
      }
      out += "--\n";
    }
    testing::SchedulerBundle::stop(pid);
    return out;
  });
  if (result.starts_with("skip: ")) GTEST_SKIP() << result;
  EXPECT_EQ(result,
            "MESSAGE_ID=8a0511e592c54ff2b4405a02693eb533\nPRIORITY=6\n"
            "SYSLOG_IDENTIFIER=velmora-scheduler\nVELMORA_EDITION=" +
                std::to_string(VELMORA_SERVER_TYPE) +
                "\nVELMORA_SCHEDULE=" + (bundle_.editionFolder / "schedule.plist").string() +
                "\n--\nMESSAGE_ID=fc39831b544e4f9f846a661ecc7f98ea\nPRIORITY=6\n"
                "SYSLOG_IDENTIFIER=velmora-scheduler\nVELMORA_EDITION=" +
                std::to_string(VELMORA_SERVER_TYPE) + "\nVELMORA_JOB=A\n--\n");
  EXPECT_EQ(ReadAll(stream), "");
}
#endif

}  // namespace
}  // namespace velmora
