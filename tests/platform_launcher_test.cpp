// SPDX-License-Identifier: MIT
// The launcher against real processes: the stand-in reports what it was started with.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix_error.h"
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
TEST(PosixLauncher, ProgramStartsWithDefaultSignalsNoMaskOwnSessionAndOnlyStandardDescriptors) {
  auto created = PosixRunLoop::create();
  ASSERT_TRUE(created) << created.error().description;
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
#ifdef POSIX_SPAWN_SETSID
  EXPECT_EQ(report.sid, report.pid);
  EXPECT_NE(report.sid, getsid(0));
#endif
}

// Independently of the launcher closing descriptors: each one the platform opens itself is
// close-on-exec, so no exec of any kind can carry it along.
TEST(PosixLauncher, EveryDescriptorThePlatformOpensIsCloseOnExec) {
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::set<int> before = openDescriptors();
  auto created = PosixRunLoop::create();
  ASSERT_TRUE(created) << created.error().description;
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

// Run from a terminal, the scheduler's standard input is that terminal, but a job is never in
// its foreground group: reading it would stop the job (SIGTTIN) for good. The scheduler here
// is a child that holds a pseudo-terminal as its controlling terminal and standard input, in
// the terminal's foreground group, as a shell would start it.
TEST(PosixLauncher, JobReadingStandardInputGetsEndOfFileEvenWhenTheSchedulerHasATerminal) {
  TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const std::string output = dir / "output";
  const std::string result = dir / "result";

  const pid_t scheduler = fork();
  if (scheduler == 0) {
    // A session of its own whose controlling terminal the pseudo-terminal becomes on open.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || setsid() < 0) _exit(10);
    const int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || dup2(tty, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(11);
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) _exit(12);
    close(tty);
    close(out);
    const Result<int> job = PosixLauncher().launch(
        "/bin/sh",
        {"-c",
         "if read line; then echo \"read [$line]\"; else echo \"end of input\"; fi; "
         "read -r _ _ _ _ _ session _ < /proc/$$/stat; echo \"session $session\""},
        std::nullopt, "reader");
    if (!job) _exit(13);
    // WUNTRACED: a job stopped by the terminal reports that instead of hanging the test.
    int status = 0;
    if (waitpid(*job, &status, WUNTRACED) != *job) _exit(14);
    const bool stopped = WIFSTOPPED(status);
    if (stopped) {
      kill(*job, SIGKILL);
      waitpid(*job, nullptr, 0);
    }
    const std::string text = "job " + std::to_string(*job) + " scheduler-session " +
                             std::to_string(getsid(0)) + (stopped ? " stopped" : " ended") + "\n";
    testing::writeFile(result, text);
    _exit(0);
  }
  ASSERT_GT(scheduler, 0);
  int status = 0;
  ASSERT_EQ(waitpid(scheduler, &status, 0), scheduler);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0)
      << "the scheduler's set-up failed at step " << WEXITSTATUS(status);

  std::istringstream words(testing::ReadAll(result));
  std::string jobWord, sessionWord, how;
  pid_t job = 0;
  pid_t schedulerSession = 0;
  words >> jobWord >> job >> sessionWord >> schedulerSession >> how;
  EXPECT_EQ(how, "ended") << "the job was stopped by the terminal";
  const std::string out = testing::ReadAll(output);
  EXPECT_NE(out.find("end of input\n"), std::string::npos) << out;
#ifdef POSIX_SPAWN_SETSID
  EXPECT_NE(out.find("session " + std::to_string(job) + "\n"), std::string::npos)
      << out << "(job " << job << ")";
  EXPECT_NE(schedulerSession, job);
#endif
}

// The ends of launched children reach the handler as in the application shell: the run loop
// hands SIGCHLD to the launcher. Ends are reported once each, with the label the child was launched
// under, how it ended and how long it ran; a child the launcher did not start is reaped but not
// reported.
TEST(PosixLauncher, EndsAreReportedThroughTheRunLoopWithLabelStatusSignalAndDuration) {
  auto created = PosixRunLoop::create();
  ASSERT_TRUE(created) << created.error().description;
  PosixRunLoop& loop = **created;
  PosixLauncher launcher;
  loop.onChildrenEnded([&] { launcher.reapEnded(); });
  struct Case {
    std::string label;
    std::vector<std::string> args;  // for /bin/sh
    int exitStatus;
    int signal;
    double atLeast;  // seconds
  };
  const Case cases[] = {
      {"exits with 0", {"-c", "exit 0"}, 0, 0, 0},
      {"exits with 3", {"-c", "exit 3"}, 3, 0, 0},
      {"killed", {"-c", "kill -KILL $$"}, 0, SIGKILL, 0},
      {"terminated", {"-c", "kill -TERM $$"}, 0, SIGTERM, 0},
      {"sleeps", {"-c", "sleep 0.4"}, 0, 0, 0.4},
  };
  std::map<int, const Case*> byPid;
  std::vector<ChildExit> ends;
  launcher.onChildExit([&](const ChildExit& end) {
    ends.push_back(end);
    if (ends.size() == std::size(cases)) kill(getpid(), SIGTERM);
  });
  for (const Case& c : cases) {
    const Result<int> pid = launcher.launch("/bin/sh", c.args, std::nullopt, c.label);
    ASSERT_TRUE(pid) << pid.error().description;
    byPid[*pid] = &c;
  }
  pid_t stranger = 0;
  char truePath[] = "/bin/true";
  char* trueArgv[] = {truePath, nullptr};
  ASSERT_EQ(posix_spawn(&stranger, truePath, nullptr, nullptr, trueArgv, environ), 0);
  // Only so that a fault cannot hang the suite.
  loop.armOnce(120, [] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(loop.run(), 0);

  ASSERT_EQ(ends.size(), std::size(cases));
  for (const ChildExit& end : ends) {
    ASSERT_EQ(byPid.count(end.pid), 1u) << end.pid << " " << end.label;
    const Case& c = *byPid[end.pid];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(end.label, c.label);
    EXPECT_EQ(end.exitStatus, c.exitStatus);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_GE(end.seconds, c.atLeast);
    EXPECT_LT(end.seconds, 120);
    byPid.erase(end.pid);  // reported once
  }
  for (int i = 0; i < 3000 && !testing::processGone(stranger); ++i) usleep(10000);
  EXPECT_TRUE(testing::processGone(stranger)) << "state " << testing::processState(stranger);
}

// Tasks (threads) whose real user id is uid, as RLIMIT_NPROC counts them.
long tasksOf(uid_t uid) {
  long tasks = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    // Processes only: not "self" and "thread-self", which would count the caller again.
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream status(testing::ReadAll(entry.path() / "status"));
    bool mine = false;
    for (std::string line; std::getline(status, line);) {
      std::istringstream words(line);
      std::string key;
      long value = -1;
      words >> key >> value;
      if (key == "Uid:") mine = value == static_cast<long>(uid);
      if (key == "Threads:" && mine) tasks += value;
    }
  }
  return tasks;
}

// A user id that no process has, so that the limit counts the test's own processes only.
uid_t unusedUid() {
  // Started apart per process, so that test runs side by side rarely share one.
  uid_t uid = 2000000000 + static_cast<uid_t>(getpid() % 1000000) * 16;
  while (tasksOf(uid) != 0) ++uid;
  return uid;
}

// Jobs that end at once leave zombies until they are reaped, and zombies count toward the
// user's process limit: a burst of launches must reap as it goes, or it is refused after as
// many launches as the limit has room. The burst runs in a child process under a real limit,
// as an unprivileged user (the limit does not hold for root).
TEST(PosixLauncher, BurstOfShortJobsAllStartUnderTheProcessLimit) {
  constexpr int kJobs = 300;
  constexpr long kRoom = 100;
  const std::string said = testing::runInChild([&]() -> std::string {
    if (geteuid() == 0) {
      const uid_t uid = unusedUid();
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        return "skip cannot become an unprivileged user: " + ErrnoText(errno);
    }
    // The limit must hold: with no room at all, a launch is refused.
    const long own = tasksOf(getuid());
    rlimit limit{static_cast<rlim_t>(own), static_cast<rlim_t>(own + kRoom)};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return "skip setrlimit: " + ErrnoText(errno);
    PosixLauncher launcher;
    const Result<int> refused = launcher.launch("/bin/true", {}, std::nullopt, "no room");
    if (refused || refused.error().code != EAGAIN)
      return "skip the process limit does not hold for this user";
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NPROC, &limit);

    int reported = 0;
    launcher.onChildExit([&](const ChildExit& end) {
      if (end.label == "burst" && end.exitStatus == 0 && end.signal == 0) ++reported;
    });
    int started = 0;
    std::string firstRefusal = "none";
    for (int i = 0; i < kJobs; ++i) {
      const Result<int> launched = launcher.launch("/bin/true", {}, std::nullopt, "burst");
      if (launched) {
        ++started;
      } else if (firstRefusal == "none") {
        firstRefusal = launched.error().description;
      }
    }
    for (int i = 0; i < 3000 && reported < started; ++i) {
      launcher.reapEnded();
      if (reported < started) usleep(10000);
    }
    return "started " + std::to_string(started) + " reported " + std::to_string(reported) +
           " refusal " + firstRefusal;
  });
  if (said.rfind("skip ", 0) == 0) GTEST_SKIP() << said.substr(5);
  EXPECT_EQ(said, "started " + std::to_string(kJobs) + " reported " + std::to_string(kJobs) +
                      " refusal none");
}

}  // namespace
}  // namespace velmora::platform
