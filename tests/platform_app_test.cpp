// SPDX-License-Identifier: MIT
// The application shell in a forked process of its own, as the scheduler runs it: launch,
// timer, reaping, idling, and the end on SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix_error.h"
#include "platform/posix_runloop.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using testing::TempDir;

void say(int fd, const std::string& word) {
  const std::string line = word + "\n";
  (void)!write(fd, line.data(), line.size());
}

// Tells the test through a pipe what the shell made it do.
class ReportingDelegate final : public ApplicationDelegate {
 public:
  ReportingDelegate(Platform& platform, int pipe, std::string record, int signalAtLaunch)
      : platform_(platform),
        pipe_(pipe),
        record_(std::move(record)),
        signalAtLaunch_(signalAtLaunch) {}
  ~ReportingDelegate() override { say(pipe_, "destroyed"); }

  void applicationShouldReload() override { say(pipe_, "reload"); }

  void applicationDidFinishLaunching() override {
    say(pipe_, "launched");
    platform_.log.write("finished launching");
    if (signalAtLaunch_ != 0) kill(getpid(), signalAtLaunch_);
    if (auto launched =
            platform_.launcher.launch(testing::kStandIn, {"from the shell"},
                                      EnvironmentList{{"STAND_IN_RECORD", record_}}, "test");
        !launched)
      say(pipe_, "launch failed: " + launched.error().description);
    platform_.timer.armOnce(0.1, [this] {
      say(pipe_, "fired");
      platform_.timer.armOnce(3600, [this] { say(pipe_, "fired again"); });
    });
  }

 private:
  Platform& platform_;
  int pipe_;
  std::string record_;
  int signalAtLaunch_;
};

// Reads from fd until text holds needle, or the fd ends, or a long time has passed.
bool readUntil(int fd, std::string& text, const std::string& needle) {
  for (int i = 0; i < 600 && text.find(needle) == std::string::npos; ++i) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text.find(needle) != std::string::npos;
}

// Reads from fd until the other end is closed (or a long time has passed).
void readToEnd(int fd, std::string& text) {
  for (int i = 0; i < 600; ++i) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

long voluntarySwitches(pid_t pid) {
  const std::string status = testing::ReadAll("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 24, nullptr, 10);
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

struct Shell {
  pid_t pid = -1;
  int pipe = -1;
};

// Forks a process that runs ApplicationMain with the reporting delegate, its standard output
// thrown away and its standard error in errPath.
Shell startShell(const std::string& record, const std::string& errPath, int signalAtLaunch) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    char arg0[] = "/somewhere/bin/platform-app-test";
    char* argv[] = {arg0, nullptr};
    const int pipeFd = ends[1];
    const int status = ApplicationMain(1, argv, [&](Platform& platform) {
      return std::make_unique<ReportingDelegate>(platform, pipeFd, record, signalAtLaunch);
    });
    _exit(status);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

int waitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ApplicationMain, RunsTheDelegateReapsIdlesAndEndsWithZeroOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string record = dir / "record";
    const Shell shell = startShell(record, dir / "stderr", 0);
    ASSERT_GT(shell.pid, 0);

    std::string said;
    ASSERT_TRUE(readUntil(shell.pipe, said, "fired\n")) << said;
    EXPECT_EQ(said.find("launch failed"), std::string::npos) << said;

    // The job ended on its own and the shell reaped it: no zombie is left.
    const std::vector<testing::StandInReport> reports = testing::waitForReports(record, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].args, (std::vector<std::string>{testing::kStandIn, "from the shell"}));
    const pid_t job = reports[0].pid;
    for (int i = 0; i < 3000 && !testing::processGone(job); ++i) usleep(10000);
    EXPECT_TRUE(testing::processGone(job)) << "state " << testing::processState(job);

    // With its next timer an hour away, the idle shell does not wake at all.
    // First let it finish handling the job's end and fall asleep.
    long before = voluntarySwitches(shell.pid);
    for (int i = 0; i < 100; ++i) {
      usleep(20000);
      const long now = voluntarySwitches(shell.pid);
      if (now == before && testing::processState(shell.pid) == 'S') break;
      before = now;
    }
    usleep(500000);
    EXPECT_EQ(voluntarySwitches(shell.pid), before);

    ASSERT_EQ(kill(shell.pid, sig), 0);
    EXPECT_EQ(waitForExit(shell.pid), 0);
    readToEnd(shell.pipe, said);
    close(shell.pipe);
    EXPECT_EQ(count(said, "launched"), 1u) << said;
    EXPECT_EQ(count(said, "fired\n"), 1u) << said;
    EXPECT_EQ(count(said, "fired again"), 0u) << said;
    EXPECT_EQ(count(said, "destroyed"), 1u) << said;

    // The log line names the program by its executable's name and its process id.
    const std::regex logLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} platform-app-test\[)" +
                             std::to_string(shell.pid) + R"(\] finished launching\n)");
    EXPECT_TRUE(std::regex_search(testing::ReadAll(dir / "stderr"), logLine))
        << testing::ReadAll(dir / "stderr");
  }
}

// SIGHUP reaches the delegate as a reload, with a line, and the shell runs on; the stop that
// ends it is named in the log.
TEST(ApplicationMain, SighupReachesTheDelegateAndTheStopIsNamed) {
  TempDir dir;
  const Shell shell = startShell(dir / "record", dir / "stderr", 0);
  ASSERT_GT(shell.pid, 0);
  std::string said;
  ASSERT_TRUE(readUntil(shell.pipe, said, "fired\n")) << said;
  ASSERT_EQ(kill(shell.pid, SIGHUP), 0);
  ASSERT_TRUE(readUntil(shell.pipe, said, "reload\n")) << said;
  ASSERT_EQ(kill(shell.pid, SIGTERM), 0);
  EXPECT_EQ(waitForExit(shell.pid), 0);
  readToEnd(shell.pipe, said);
  close(shell.pipe);
  EXPECT_EQ(count(said, "reload"), 1u) << said;
  const std::string log = testing::ReadAll(dir / "stderr");
  const std::size_t reread = log.find("] reloading on SIGHUP\n");
  const std::size_t stopping = log.find("] stopping on SIGTERM\n");
  EXPECT_NE(reread, std::string::npos) << log;
  EXPECT_NE(stopping, std::string::npos) << log;
  EXPECT_LT(reread, stopping) << log;
  testing::waitForReports(dir / "record", 1);  // lets the job finish first
}

// A stop request that comes while the shell is still starting waits for the run loop and
// still ends the process cleanly.
TEST(ApplicationMain, SignalDuringStartUpEndsWithZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Shell shell = startShell(dir / "record", dir / "stderr", sig);
    ASSERT_GT(shell.pid, 0);
    EXPECT_EQ(waitForExit(shell.pid), 0);
    std::string said;
    readToEnd(shell.pipe, said);
    close(shell.pipe);
    EXPECT_EQ(said, "launched\ndestroyed\n");
    testing::waitForReports(dir / "record", 1);  // lets the orphaned job finish first
  }
}

// What descriptor fd of process pid is, e.g. "/dev/null" or "anon_inode:[timerfd]"; empty
// when it is not open.
std::string descriptorTarget(pid_t pid, int fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Started with its standard descriptors closed (`<&- >&- 2>&-`), the real scheduler keeps
// 0-2 for /dev/null, so its run loop's descriptors, the schedule and the log do not take them.
TEST(ApplicationMain, ClosedStandardDescriptorsAreHeldByDevNull) {
  TempDir dir;
  const std::string scheduler = std::string(VELMORA_BIN_DIR) + "/velmora-scheduler";
  std::vector<std::string> env = {"HOME=" + (dir / "home"), "XDG_DATA_HOME=" + (dir / "data"),
                                  "PATH=/usr/bin:/bin", "TZ=UTC"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = scheduler;
  char* argv[] = {path.data(), nullptr};

  // posix_spawn returns once the program runs, so no descriptor seen below is the test's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << ErrnoText(spawned);
  // The run loop is up once both of its descriptors are there: a signalfd and a timerfd, or
  // the two ends of the portable loop's pipe.
  const std::vector<std::string> loopKinds =
      PosixRunLoop::kDefaultVariant == PosixRunLoop::Variant::SignalFd
          ? std::vector<std::string>{"anon_inode:[signalfd]", "anon_inode:[timerfd]"}
          : std::vector<std::string>{"pipe:"};
  std::map<int, std::string> loopDescriptors;
  for (int i = 0; i < 3000 && loopDescriptors.size() < 2; ++i) {
    for (int fd = 0; fd < 64; ++fd) {
      const std::string target = descriptorTarget(pid, fd);
      for (const std::string& kind : loopKinds)
        if (target.rfind(kind, 0) == 0) loopDescriptors[fd] = target;
    }
    if (loopDescriptors.size() < 2) usleep(10000);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null");
  }
  ASSERT_EQ(loopDescriptors.size(), 2u) << "the run loop never came up";
  for (const auto& [fd, what] : loopDescriptors) EXPECT_GT(fd, 2) << what;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(waitForExit(pid), 0);
}

}  // namespace
}  // namespace velmora::platform
