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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/journal_record.h"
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
  // Starts the scheduler on an empty schedule, its lines in log, once its start line is there.
  pid_t StartIdle(const fs::path& log) {
    WriteSchedule({});
    const pid_t pid = bundle_.spawn(Env(), log);
    if (pid > 0) {
      EXPECT_TRUE(
          WaitFor([&] { return ReadAll(log).find("scheduling for") != std::string::npos; }));
    }
    return pid;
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

// Standard error the journal's stream: the start and the job's start reach the journal as
// records with their fields, and nothing is written to the stream as well. A private mount
// namespace gives the scheduler a journal socket of the test's own.
TEST_F(LogOfTheRealScheduler, UnderTheJournalLinesAreRecordsAndNotAlsoText) {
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

// The messages of the scheduler's log lines ("<date> <time> name[pid] message"), in order.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("] ");
    if (at != std::string::npos) messages.push_back(line.substr(at + 2));
  }
  return messages;
}

// Thousands of SIGHUPs within seconds (a script that reloads in a loop): one line when the
// burst begins and its count at the next pass or at the stop, not a line per signal.
TEST_F(LogOfTheRealScheduler, ABurstOfSighupsMakesOneLineAndItsCount) {
  const fs::path log = bundle_.root / "scheduler.log";
  pid_t pid = StartIdle(log);
  ASSERT_GT(pid, 0);
  constexpr int kSignals = 2000;
  for (int i = 0; i < kSignals; ++i) {
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    usleep(1000);
  }
  // The last signal is handled before the stop.
  usleep(500000);
  EXPECT_EQ(testing::SchedulerBundle::stop(pid), 0);
  const std::vector<std::string> messages = Messages(ReadAll(log));
  std::vector<std::string> reloads;
  for (const std::string& m : messages)
    if (m.starts_with("reloading on SIGHUP")) reloads.push_back(m);
  // The burst may cross a minute: its first line and count before the pass, again after it.
  ASSERT_GE(reloads.size(), 2u) << ReadAll(log);
  EXPECT_LE(reloads.size(), 4u) << ReadAll(log);
  EXPECT_EQ(reloads.front(), "reloading on SIGHUP");
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), "stopping on SIGTERM");
  EXPECT_TRUE(std::regex_match(messages[messages.size() - 2],
                               std::regex(R"(reloading on SIGHUP \(repeated \d+ times\))")))
      << ReadAll(log);
}

// Each reload reads the file again: a schedule with a key twice gives one line for the whole
// burst, not a line per signal.
TEST_F(LogOfTheRealScheduler, ABurstOfSighupsSaysTheDuplicateKeysOnce) {
  const fs::path log = bundle_.root / "scheduler.log";
  WriteSchedule({"A", "A"});
  pid_t pid = bundle_.spawn(Env(), log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("duplicate") != std::string::npos; }));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    usleep(1000);
  }
  usleep(500000);
  EXPECT_EQ(testing::SchedulerBundle::stop(pid), 0);
  std::vector<std::string> duplicates;
  for (const std::string& m : Messages(ReadAll(log)))
    if (m.starts_with("duplicate job keys")) duplicates.push_back(m);
  EXPECT_EQ(duplicates.size(), 1u) << ReadAll(log);
}

// Two SIGHUPs: the second is said as itself, never as a count of one.
TEST_F(LogOfTheRealScheduler, TwoSighupsAreTwoLines) {
  const fs::path log = bundle_.root / "scheduler.log";
  pid_t pid = StartIdle(log);
  ASSERT_GT(pid, 0);
  // One after the other: two pending at once would be one signal.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("reloading") != std::string::npos; }));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  usleep(500000);
  EXPECT_EQ(testing::SchedulerBundle::stop(pid), 0);
  std::vector<std::string> reloads;
  for (const std::string& m : Messages(ReadAll(log)))
    if (m.starts_with("reloading on SIGHUP")) reloads.push_back(m);
  EXPECT_EQ(reloads, (std::vector<std::string>{"reloading on SIGHUP", "reloading on SIGHUP"}))
      << ReadAll(log);
}

// A real systemd-journald of the test's own. The test runs in a child process in a private
// mount namespace: /run on a tmpfs, journald's settings bound over the system's (volatile
// storage, no kernel messages, no rate limit), so the machine's journal is untouched.
class PrivateJournald {
 public:
  static constexpr const char* kJournald = "/lib/systemd/systemd-journald";
  static constexpr const char* kSettings = "/etc/systemd/journald.conf";

  // Empty when the namespace is set up; else why the test is skipped.
  static std::string enter(const fs::path& scratch) {
    if (access(kJournald, X_OK) != 0) return "skip: no systemd-journald";
    if (access(kSettings, F_OK) != 0) return "skip: no journald.conf to stand in for";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      return "skip: no private mount namespace";
    const fs::path settings = scratch / "journald.conf";
    testing::WriteAll(settings,
                      "[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\n"
                      "ForwardToWall=no\nRateLimitBurst=0\n");
    if (mount(settings.c_str(), kSettings, nullptr, MS_BIND, nullptr) != 0)
      return "skip: cannot bind journald's settings";
    return "";
  }
  // Starts journald; false when its stream socket does not answer within seconds.
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(kJournald, kJournald, nullptr);
      _exit(127);
    }
    // Ready when both its stream socket and its native socket answer: it binds them in turn.
    return WaitFor(
        [] {
          const int stream = Connect();
          if (stream < 0) return false;
          close(stream);
          const int native = Connect("/run/systemd/journal/socket", SOCK_DGRAM);
          if (native < 0) return false;
          close(native);
          return true;
        },
        std::chrono::seconds(10));
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~PrivateJournald() { stop(); }

  // A stream to journald as the service manager makes one for the unit: the header names the
  // unit's SyslogIdentifier= (else the program's name, as the manager does), priority info,
  // and the level prefix read off each line.
  static int Stream() {
    std::string identifier = "velmora-scheduler";
    std::istringstream unit(
        ReadAll(fs::path(VELMORA_SOURCE_DIR) / "dist/velmora-scheduler.service.in"));
    for (std::string line; std::getline(unit, line);)
      if (line.starts_with("SyslogIdentifier=")) identifier = line.substr(17);
    const int fd = Connect();
    if (fd < 0) return -1;
    const std::string header = identifier + "\n\n6\n1\n0\n0\n0\n";
    if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
      close(fd);
      return -1;
    }
    shutdown(fd, SHUT_RD);
    return fd;
  }

  // Every entry of the journal, each as its fields (export form).
  static std::vector<std::map<std::string, std::string>> Entries() {
    std::vector<std::map<std::string, std::string>> entries;
    FILE* out = popen("journalctl -D /run/log/journal --no-pager -o export 2>/dev/null", "r");
    if (out == nullptr) return entries;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    pclose(out);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\n\n", at);
      if (end == std::string::npos) end = text.size();
      entries.push_back(testing::JournalFields(text.substr(at, end - at + 1)));
      at = end + 2;
    }
    return entries;
  }

 private:
  static int Connect(const char* path = "/run/systemd/journal/stdout", int type = SOCK_STREAM) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }
  pid_t pid_ = -1;
};

std::string JournalStreamOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string FieldOf(const std::map<std::string, std::string>& entry, const std::string& name) {
  const auto it = entry.find(name);
  return it == entry.end() ? std::string() : it->second;
}

bool HasEntry(const std::vector<std::map<std::string, std::string>>& entries,
              const std::string& field, const std::string& value) {
  for (const auto& e : entries)
    if (auto it = e.find(field); it != e.end() && it->second == value) return true;
  return false;
}

// journald stopped for a while and started again: the scheduler's lines it could not take
// are counted, and the count is the first thing the new journald hears from it.
TEST_F(LogOfTheRealScheduler, LinesLostWhileTheJournalWasStoppedAreCountedWhenItIsBack) {
  WriteSchedule({});
  const std::string result = platform::testing::runInChild([&] {
    alarm(120);
    if (std::string skip = PrivateJournald::enter(bundle_.root); !skip.empty()) return skip;
    PrivateJournald journald;
    if (!journald.start()) return std::string("skip: journald did not start here");
    const int stream = PrivateJournald::Stream();
    pid_t pid = Spawn(Env({JournalStreamOf(stream)}), stream, stream);
    close(stream);
    const std::string started(journal::MessageId(journal::RecordKind::SchedulerStarted));
    if (!WaitFor([&] { return HasEntry(PrivateJournald::Entries(), "MESSAGE_ID", started); }))
      return std::string("the start never reached the journal");
    journald.stop();
    kill(pid, SIGUSR1);
    kill(pid, SIGUSR2);
    usleep(500000);
    if (!journald.start()) return std::string("journald did not start again");
    kill(pid, SIGALRM);
    WaitFor([&] { return HasEntry(PrivateJournald::Entries(), "MESSAGE", "ignoring SIGALRM"); });
    testing::SchedulerBundle::stop(pid);
    std::string out;
    for (const auto& e : PrivateJournald::Entries()) {
      auto id = e.find("SYSLOG_IDENTIFIER");
      if (id == e.end() || id->second != "velmora-scheduler") continue;
      out += FieldOf(e, "MESSAGE");
      if (auto count = e.find("VELMORA_COUNT"); count != e.end())
        out += " [" + FieldOf(e, "MESSAGE_ID") + " " + count->second + "]";
      out += "\n";
    }
    return out;
  });
  if (result.starts_with("skip: ")) GTEST_SKIP() << result;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      result, m,
      std::regex("\n(\\d+) log lines were dropped: the journal did not take them "
                 "\\[2261c9b5bc094541b1e5f4369c1e8159 (\\d+)\\]\nignoring SIGALRM\n")))
      << result;
  // The two signals, and the line that the stream's reader had gone.
  EXPECT_GE(std::stoul(m[1]), 2u) << result;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(result.find("ignoring SIGUSR1"), std::string::npos) << result;
}

// A job's output goes to the unit's stream, which it inherits; journald records each of its
// lines with the job's pid (and command line, as for any process), under the unit's
// identifier for jobs, never the scheduler's. The scheduler's own records carry no argument
// of a job in any field, and each has its MESSAGE_ID.
TEST_F(LogOfTheRealScheduler, AJobsLinesNeverCarryTheSchedulersIdentifier) {
  testing::WriteAll(
      bundle_.editionFolder / "schedule.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs</key>"
      "<dict><key>A</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>--password=hunter2</string></array></dict></dict></dict></plist>\n");
  const std::string result = platform::testing::runInChild([&] {
    alarm(120);
    if (std::string skip = PrivateJournald::enter(bundle_.root); !skip.empty()) return skip;
    PrivateJournald journald;
    if (!journald.start()) return std::string("skip: journald did not start here");
    const int stream = PrivateJournald::Stream();
    pid_t pid = Spawn(Env({JournalStreamOf(stream)}), stream, stream);
    close(stream);
    const std::string ended(journal::MessageId(journal::RecordKind::JobEnded));
    if (!WaitFor([&] { return HasEntry(PrivateJournald::Entries(), "MESSAGE_ID", ended); },
                 std::chrono::seconds(30)))
      return std::string("the job's end never reached the journal");
    const std::string schedulerPid = std::to_string(pid);
    testing::SchedulerBundle::stop(pid);
    std::string out;
    for (const auto& e : PrivateJournald::Entries()) {
      auto id = e.find("SYSLOG_IDENTIFIER");
      auto message = e.find("MESSAGE");
      if (id == e.end() || message == e.end()) continue;
      if (id->second == "velmora-scheduler") {
        for (const auto& [name, value] : e) {
          if (name != "_CMDLINE" && value.find("hunter2") != std::string::npos)
            out += "scheduler field " + name + ": " + value + "\n";
        }
        if (FieldOf(e, "_PID") != schedulerPid)
          out += "scheduler record from " + FieldOf(e, "_PID") + "\n";
        // Every line of the scheduler is a record a reader finds by its kind.
        if (!e.contains("MESSAGE_ID")) out += "no MESSAGE_ID: " + message->second + "\n";
      } else if (message->second == "arg 1 [--password=hunter2]") {
        out += "job line as " + id->second +
               (FieldOf(e, "_PID") == schedulerPid ? " from the scheduler" : "") + "\n";
      }
    }
    return out;
  });
  if (result.starts_with("skip: ")) GTEST_SKIP() << result;
  EXPECT_EQ(result, "job line as velmora-job\n");
}

}  // namespace
}  // namespace velmora
