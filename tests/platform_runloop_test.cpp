// The run loop with real timers, real signals and real children. Durations are only ever
// checked from below: a timer may be late on a busy machine, never early.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "platform/posix_launcher.h"
#include "platform/posix_runloop.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using testing::TempDir;

std::unique_ptr<PosixRunLoop> makeLoop() {
  auto created = PosixRunLoop::create();
  if (const Error* error = std::get_if<Error>(&created)) {
    ADD_FAILURE() << error->description;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<PosixRunLoop>>(created));
}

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

TEST(PosixRunLoop, TimerFiresNoEarlierThanItsInterval) {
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

TEST(PosixRunLoop, ArmingAgainReplacesTheArmedTimer) {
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
TEST(PosixRunLoop, ExpiredButUnreadTimerIsReplacedToo) {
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
TEST(PosixRunLoop, CallbackArmsTheNextTimer) {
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

TEST(PosixRunLoop, IntervalsWithoutLengthFireAtOnce) {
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

TEST(PosixRunLoop, EndSignalsStopTheLoopWithStatusZero) {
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
TEST(PosixRunLoop, SignalBeforeRunEndsTheLoopWhenItStarts) {
  auto loop = makeLoop();
  ASSERT_TRUE(loop);
  kill(getpid(), SIGTERM);
  EXPECT_EQ(loop->run(), 0);
}

TEST(PosixRunLoop, ChildrenThatEndAreReapedWithoutWaitingForThem) {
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

}  // namespace
}  // namespace velmora::platform
