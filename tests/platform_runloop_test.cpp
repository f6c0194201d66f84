// SPDX-License-Identifier: MIT
// The run loop with real timers, real signals and real children, in both variants (the
// signalfd one where it is built). Durations are only ever checked from below: a timer may be
// late on a busy machine, never early.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_launcher.h"
#include "platform/posix_runloop.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using testing::TempDir;
using Variant = PosixRunLoop::Variant;

std::vector<Variant> BuiltVariants() {
#if defined(__linux__)
  return {Variant::SignalFd, Variant::Poll};
#else
  return {Variant::Poll};
#endif
}

std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
  return info.param == Variant::SignalFd ? "SignalFd" : "Poll";
}

class RunLoop : public ::testing::TestWithParam<Variant> {
 protected:
  std::unique_ptr<PosixRunLoop> makeLoop() {
    Result<std::unique_ptr<PosixRunLoop>> created = PosixRunLoop::create(GetParam());
    if (!created) {
      ADD_FAILURE() << created.error().description;
      return nullptr;
    }
    return std::move(*created);
  }
};

INSTANTIATE_TEST_SUITE_P(Variants, RunLoop, ::testing::ValuesIn(BuiltVariants()), VariantName);

// The clock the timer counts on, so suspended time (if any) cannot make it look early.
double elapsedSince(const timespec& start) {
  timespec now{};
#ifdef __linux__
  clock_gettime(CLOCK_BOOTTIME, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

timespec startNow() {
  timespec now{};
#ifdef __linux__
  clock_gettime(CLOCK_BOOTTIME, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return now;
}

void endLoop() {
  kill(getpid(), SIGTERM);
}

TEST(TimerInterval, RoundsUpAndKeepsWithinRange) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    time_t sec;
    long nsec;
  };
  const Case cases[] = {
      {0.3, 0, 300000000},   {61.0, 61, 0},        {2.5, 2, 500000000}, {1e-10, 0, 1},
      {1.9999999999, 2, 0},  {0.0, 0, 1},          {-5.0, 0, 1},        {nan, 0, 1},
      {1e12, 1000000000, 0}, {inf, 1000000000, 0}, {1e-9, 0, 1},        {1.0000000001, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const timespec t = TimerInterval(c.seconds);
    EXPECT_EQ(t.tv_sec, c.sec);
    EXPECT_EQ(t.tv_nsec, c.nsec);
    if (c.seconds > 0 && c.seconds < 1e9) {
      EXPECT_GE(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9, c.seconds);
    }
  }
}

TEST_P(RunLoop, TimerFiresNoEarlierThanItsInterval) {
  for (double interval : {0.001, 0.2, 0.6}) {
    SCOPED_TRACE(interval);
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    const timespec start = startNow();
    double firedAfter = -1;
    loop->armOnce(interval, [&] {
      firedAfter = elapsedSince(start);
      endLoop();
    });
    EXPECT_EQ(loop->run(), 0);
    EXPECT_GE(firedAfter, interval);
  }
}

TEST_P(RunLoop, ArmingAgainReplacesTheArmedTimer) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  const timespec start = startNow();
  bool replacedFired = false;
  double firedAfter = -1;
  loop->armOnce(0.01, [&] { replacedFired = true; });
  loop->armOnce(0.3, [&] {
    firedAfter = elapsedSince(start);
    endLoop();
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_FALSE(replacedFired);
  EXPECT_GE(firedAfter, 0.3);
}

// An expiry that happened but was never read must not fire the timer armed after it.
TEST_P(RunLoop, ExpiredButUnreadTimerIsReplacedToo) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  bool replacedFired = false;
  loop->armOnce(0.001, [&] { replacedFired = true; });
  usleep(20000);
  const timespec start = startNow();
  double firedAfter = -1;
  loop->armOnce(0.2, [&] {
    firedAfter = elapsedSince(start);
    endLoop();
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_FALSE(replacedFired);
  EXPECT_GE(firedAfter, 0.2);
}

// The pass arms its successor from inside the callback, as the scheduler does every minute.
TEST_P(RunLoop, CallbackArmsTheNextTimer) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  const timespec start = startNow();
  int fired = 0;
  std::function<void()> tick = [&] {
    if (++fired == 3) {
      endLoop();
    } else {
      loop->armOnce(0.05, tick);
    }
  };
  loop->armOnce(0.05, tick);
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(fired, 3);
  EXPECT_GE(elapsedSince(start), 0.15);
}

TEST_P(RunLoop, IntervalsWithoutLengthFireAtOnce) {
  for (double interval : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(interval);
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    bool fired = false;
    loop->armOnce(interval, [&] {
      fired = true;
      endLoop();
    });
    EXPECT_EQ(loop->run(), 0);
    EXPECT_TRUE(fired);
  }
}

TEST_P(RunLoop, EndSignalsStopTheLoopWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
      auto loop = makeLoop();
      ASSERT_TRUE(loop);
      bool laterTimerFired = false;
      loop->armOnce(0.01, [&] {
        kill(getpid(), sig);
        loop->armOnce(0.001, [&] { laterTimerFired = true; });
      });
      EXPECT_EQ(loop->run(), 0);
      // The signal is handled before a timer that expired with it.
      EXPECT_FALSE(laterTimerFired);
    }
    // The process's mask is as it was, and the consumed signal does not come again.
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int s = 1; s < NSIG; ++s) {
      if (s == 32 || s == 33) continue;
      EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "signal " << s;
    }
  }
}

// A signal that arrives before the loop runs (during start-up) is not lost.
TEST_P(RunLoop, SignalBeforeRunEndsTheLoopWhenItStarts) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  kill(getpid(), SIGTERM);
  EXPECT_EQ(loop->run(), 0);
}

TEST_P(RunLoop, ChildrenThatEndAreReapedWithoutWaitingForThem) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  TempDir dir;
  const std::string record = dir / "record";
  PosixLauncher launcher;
  loop->onChildrenEnded([&] { launcher.reapEnded(); });
  {
    testing::StdoutRedirect quiet("/dev/null");
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(launcher.launch(testing::kStandIn, {std::to_string(i)},
                                  EnvironmentList{{"STAND_IN_RECORD", record}}, "test"));
    }
  }
  std::vector<pid_t> pids;
  bool allGone = false;
  int ticks = 0;
  // Checks now and then until every child is gone; gives up only after a long time, so a
  // fault shows as a failure rather than a hang.
  std::function<void()> check = [&] {
    if (pids.empty()) {
      for (const auto& report : testing::parseStandInReports(testing::ReadAll(record)))
        pids.push_back(report.pid);
      if (pids.size() < 3) pids.clear();
    }
    allGone = pids.size() == 3;
    for (pid_t pid : pids) allGone = allGone && testing::processGone(pid);
    if (allGone || ++ticks > 600) {
      endLoop();
    } else {
      loop->armOnce(0.05, check);
    }
  };
  loop->armOnce(0.05, check);
  EXPECT_EQ(loop->run(), 0);
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t pid : pids)
    EXPECT_TRUE(testing::processGone(pid))
        << "child " << pid << " left in state " << testing::processState(pid);
}

TEST(SignalRoles, EverySignalThatWouldEndTheProcessSilentlyHasARole) {
  struct Row {
    int sig;
    const char* name;
    std::optional<SignalRole> role;
  };
  const Row rows[] = {
      {SIGTERM, "SIGTERM", SignalRole::Stop},
      {SIGINT, "SIGINT", SignalRole::Stop},
      {SIGHUP, "SIGHUP", SignalRole::Reload},
      {SIGQUIT, "SIGQUIT", SignalRole::DefaultAction},
      {SIGUSR1, "SIGUSR1", SignalRole::Ignored},
      {SIGUSR2, "SIGUSR2", SignalRole::Ignored},
      {SIGALRM, "SIGALRM", SignalRole::Ignored},
      {SIGCHLD, "SIGCHLD", SignalRole::Children},
      {SIGRTMIN + 2, "SIGRTMIN+2", SignalRole::Ignored},
      {SIGSEGV, "signal 11", std::nullopt},  // a fault keeps its default
      {SIGPIPE, "signal 13", std::nullopt},  // ignored by the shell, without a line
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RoleOfSignal(row.sig), row.role);
    EXPECT_EQ(SignalName(row.sig), row.name);
  }
}

// SIGHUP and the signals without a request are told to the callback and the loop goes on to
// its timer; the stop signal is told before run() returns and is then what stoppedBy() gives.
TEST_P(RunLoop, OtherSignalsAreToldAndTheLoopGoesOn) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  std::vector<std::pair<int, SignalRole>> told;
  loop->onSignal([&](int sig, SignalRole role) { told.emplace_back(sig, role); });
  bool fired = false;
  loop->armOnce(0.01, [&] {
    for (int sig : {SIGHUP, SIGUSR1, SIGALRM}) kill(getpid(), sig);
    loop->armOnce(0.2, [&] {
      fired = true;
      endLoop();
    });
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop->stoppedBy(), SIGTERM);
  std::set<std::pair<int, SignalRole>> seen(told.begin(), told.end() - (told.empty() ? 0 : 1));
  EXPECT_EQ(seen, (std::set<std::pair<int, SignalRole>>{{SIGHUP, SignalRole::Reload},
                                                        {SIGUSR1, SignalRole::Ignored},
                                                        {SIGALRM, SignalRole::Ignored}}));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(SIGTERM, SignalRole::Stop));
}

// A long callback learns of a stop request without returning to the loop, and the loop then
// ends before it runs another timer.
TEST_P(RunLoop, AStopRequestIsSeenInsideACallback) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  bool before = true;
  bool after = false;
  bool laterFired = false;
  loop->armOnce(0.01, [&] {
    before = loop->stopRequested();
    kill(getpid(), SIGTERM);
    after = loop->stopRequested();
    loop->armOnce(0, [&] { laterFired = true; });
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_FALSE(laterFired);
  EXPECT_EQ(loop->stoppedBy(), SIGTERM);
}

TEST_P(RunLoop, StopEndsTheLoopWithoutASignal) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  loop->armOnce(0.01, [&] { loop->stop(); });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(loop->stoppedBy(), 0);
}

// Runs body in a child process and gives back how the child ended: its exit status, or minus
// the signal that ended it.
int EndOfChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// SIGQUIT asks for a core dump: the loop tells it, then lets it take that action.
TEST_P(RunLoop, SigquitIsToldAndThenTakesItsDefaultAction) {
  const Variant variant = GetParam();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int end = EndOfChild([&] {
    close(ends[0]);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    Result<std::unique_ptr<PosixRunLoop>> loop = PosixRunLoop::create(variant);
    if (!loop) return 2;
    (*loop)->onSignal([&](int sig, SignalRole) { (void)!write(ends[1], &sig, sizeof sig); });
    (*loop)->armOnce(0.01, [] { kill(getpid(), SIGQUIT); });
    (*loop)->run();
    return 3;  // lived on
  });
  close(ends[1]);
  int told = 0;
  EXPECT_EQ(read(ends[0], &told, sizeof told), static_cast<ssize_t>(sizeof told));
  close(ends[0]);
  EXPECT_EQ(told, SIGQUIT);
  EXPECT_EQ(end, -SIGQUIT);
}

// A shell without job control starts background commands with SIGINT and SIGQUIT ignored, so
// that a Ctrl-C for the foreground leaves them alone; the loop keeps them ignored.
TEST_P(RunLoop, InterruptIgnoredWhenTheLoopIsMadeStaysIgnored) {
  const Variant variant = GetParam();
  const int end = EndOfChild([&] {
    signal(SIGINT, SIG_IGN);
    Result<std::unique_ptr<PosixRunLoop>> loop = PosixRunLoop::create(variant);
    if (!loop) return 2;
    int told = 0;
    (*loop)->onSignal([&](int, SignalRole) { ++told; });
    (*loop)->armOnce(0.01, [&] {
      kill(getpid(), SIGINT);
      (*loop)->armOnce(0.2, [&] { (*loop)->stop(); });
    });
    if ((*loop)->run() != 0 || (*loop)->stoppedBy() != 0) return 4;
    return told == 0 ? 0 : 5;
  });
  EXPECT_EQ(end, 0);
}

// A parent that ignores SIGCHLD hands that on; the kernel would then reap every child itself
// and no end could be reported. The loop takes the default back, and gives the ignoring back
// when it goes.
TEST_P(RunLoop, ChildrenAreReportedWhenSigchldWasIgnored) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &before);
  std::vector<ChildExit> ends;
  {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    PosixLauncher launcher;
    launcher.onChildExit([&](const ChildExit& child) {
      ends.push_back(child);
      endLoop();
    });
    loop->onChildrenEnded([&] { launcher.reapEnded(); });
    ASSERT_TRUE(launcher.launch("/bin/sh", {"-c", "exit 3"}, std::nullopt, "ignored"));
    loop->armOnce(30, [] { endLoop(); });  // a fault shows as a failure, not a hang
    EXPECT_EQ(loop->run(), 0);
  }
  struct sigaction after {};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].label, "ignored");
  EXPECT_EQ(ends[0].exitStatus, 3);
}

}  // namespace
}  // namespace velmora::platform
