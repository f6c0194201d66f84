// The launcher against real processes: the stand-in reports what it was started with.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix_files.h"
#include "platform/posix_launcher.h"
#include "platform/posix_log.h"
#include "platform/posix_runloop.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsSubsetOf;
using testing::kStandIn;
using testing::StandInReport;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  return all;
}

// Starts the stand-in with its standard output in a file, then waits for it to end.
StandInReport launchStandIn(const std::vector<std::string>& args,
                            const std::optional<EnvironmentList>& env,
                            const std::string& path = kStandIn) {
  TempDir dir;
  const std::string out = dir / "stdout";
  std::optional<Error> error;
  {
    testing::StdoutRedirect redirect(out);
    const Result<int> launched = PosixLauncher().launch(path, args, env, "test");
    if (!launched) error = launched.error();
  }
  if (error) {
    ADD_FAILURE() << "launch failed: " << error->description;
    return {};
  }
  const std::vector<StandInReport> reports = testing::waitForReports(out, 1);
  if (reports.empty()) return {};
  waitpid(reports[0].pid, nullptr, 0);
  return reports[0];
}

std::vector<std::string> withPath(std::vector<std::string> args) {
  args.insert(args.begin(), kStandIn);
  return args;
}

TEST(PosixLauncher, ArgumentsReachTheProgramUnchangedWithNoShell) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"two words", "\"double\"", "'single'", "$HOME", "${PATH}", "*", "~", "a;b|c&d", "`date`",
       "back\\slash", "tab\there", "ünïcödé"},
      {"-x", "--", "-"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_THAT(launchStandIn(args, std::nullopt).args, ElementsAreArray(withPath(args)));
  }
}

TEST(PosixLauncher, GivenEnvironmentIsTheWholeEnvironment) {
  const EnvironmentList cases[] = {
      {},
      {{"A", "1"},
       {"EMPTY", ""},
       {"WITH_EQUALS", "a=b=c"},
       {"SPACES", " x y "},
       {"HOME", "/nowhere"}},
  };
  for (const EnvironmentList& env : cases) {
    std::vector<std::string> expected;
    for (const auto& [name, value] : env) expected.push_back(name + "=" + value);
    SCOPED_TRACE(::testing::PrintToString(expected));
    EXPECT_THAT(launchStandIn({}, env).env, ElementsAreArray(expected));
  }
}

TEST(PosixLauncher, NoEnvironmentGivenInheritsTheCallers) {
  testing::EnvGuard env;
  env.set("VELMORA_LAUNCH_MARK", "inherited value");
  EXPECT_THAT(launchStandIn({}, std::nullopt).env, UnorderedElementsAreArray(currentEnvironment()));
}

// The caller refuses NULs before launching; here they must only not bring the launcher down.
TEST(PosixLauncher, StringsHoldingNulAreCutThere) {
  const std::string withNul("a\0b", 3);
  const StandInReport report =
      launchStandIn({withNul}, EnvironmentList{{"NAME", withNul}, {"", "x"}});
  EXPECT_THAT(report.args, ElementsAreArray(withPath({"a"})));
  EXPECT_THAT(report.env, ElementsAreArray({"NAME=a", "=x"}));
}

TEST(PosixLauncher, RefusedLaunchesGiveTheSystemsReason) {
  TempDir dir;
  testing::writeFile(dir / "not-executable", "#!/bin/sh\n", 0644);
  testing::writeFile(dir / "no-format", "neither a script nor a program\n", 0755);
  mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string path;
    std::string description;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "missing-folder/stand-in", "No such file or directory"},
      {dir / "not-executable", "Permission denied"},
      {dir / "folder", "Permission denied"},
      {dir / "no-format", "Exec format error"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<int> launched = PosixLauncher().launch(c.path, {"arg"}, std::nullopt, "test");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().description, c.description);
  }
}

// posix_spawn never searches PATH: a bare name is a path relative to the current folder.
TEST(PosixLauncher, BareNameIsNotLookedUpInPath) {
  const Result<int> launched = PosixLauncher().launch("sh", {"-c", "true"}, std::nullopt, "test");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().description, "No such file or directory");
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = static_cast<int>(std::strtol(e->d_name, nullptr, 10));
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// Blocks and ignores signals for one scope, as a scheduler (or whatever started it) might.
class SignalState {
 public:
  SignalState(std::initializer_list<int> block, std::initializer_list<int> ignore) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : block) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    for (int sig : ignore) {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      struct sigaction old {};
      sigaction(sig, &action, &old);
      savedActions_.emplace_back(sig, old);
    }
  }
  ~SignalState() {
    for (const auto& [sig, action] : savedActions_) sigaction(sig, &action, nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  SignalState(const SignalState&) = delete;
  SignalState& operator=(const SignalState&) = delete;

 private:
  sigset_t savedMask_{};
  std::vector<std::pair<int, struct sigaction>> savedActions_;
};

void handleNothing(int) {}

// A job starts clean whatever state the scheduler is in: with its run loop's signalfd and
// timerfd open and SIGTERM, SIGINT and SIGCHLD blocked, with the log's descriptors, with more
// signals blocked, ignored or caught, and with a descriptor opened without close-on-exec.
TEST(PosixLauncher, ProgramStartsWithDefaultSignalsNoMaskOwnGroupAndOnlyStandardDescriptors) {
  auto created = PosixRunLoop::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PosixRunLoop>>(created));
  PosixLog log("platform-launcher-test", STDERR_FILENO, false);
  const SignalState signals({SIGUSR1, SIGHUP, SIGQUIT, SIGRTMIN + 2},
                            {SIGUSR2, SIGPIPE, SIGTSTP, SIGTTOU, SIGRTMIN + 3});
  struct sigaction caught {};
  caught.sa_handler = handleNothing;
  struct sigaction oldAlarm {};
  sigaction(SIGALRM, &caught, &oldAlarm);
  const int inheritable = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(inheritable, 3);

  const StandInReport report = launchStandIn({}, std::nullopt);

  close(inheritable);
  sigaction(SIGALRM, &oldAlarm, nullptr);
  EXPECT_THAT(report.blocked, ::testing::IsEmpty());
  // glibc's own spawn keeps its two internal signals ignored in the child; harmless.
  EXPECT_THAT(report.ignored, IsSubsetOf(std::vector<int>{32, 33}));
  std::set<int> allowed = {0, 1, 2};
  if (!kLaunchClosesEveryInheritedDescriptor) allowed.insert(inheritable);
  EXPECT_THAT(report.fds, IsSubsetOf(allowed));
  EXPECT_EQ(report.pgid, report.pid);
  EXPECT_NE(report.pgid, getpgrp());
}

// Independently of the launcher closing descriptors: each one the platform opens itself is
// close-on-exec, so no exec of any kind can carry it along.
TEST(PosixLauncher, EveryDescriptorThePlatformOpensIsCloseOnExec) {
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::set<int> before = openDescriptors();
  auto created = PosixRunLoop::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PosixRunLoop>>(created));
  PosixLog log("platform-launcher-test", quiet);
  log.write("descriptor test");  // opens the syslog connection, where there is one
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  PosixFileTree files;
  testing::writeFile(dir / "file", "content");
  EXPECT_TRUE(files.readFile(dir / "file", 100));
  EXPECT_FALSE(files.readFile(dir / "fifo", 100));

  std::set<int> added;
  for (int fd : openDescriptors())
    if (before.count(fd) == 0) added.insert(fd);
  EXPECT_GE(added.size(), 2u) << "the run loop holds descriptors";
  for (int fd : added) {
    SCOPED_TRACE(fd);
    const int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
  close(quiet);
}

}  // namespace
}  // namespace velmora::platform
