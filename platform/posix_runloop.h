// The run loop of the application shell: one one-shot timer, the end signals, and the news
// that children have ended, all on the calling thread.
#pragma once

#include <signal.h>
#include <time.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "platform/platform.h"
#include "platform/posix_fd.h"

// On Linux the loop waits on a signalfd and a CLOCK_BOOTTIME timerfd. Elsewhere (or when built
// with VELMORA_PORTABLE_RUN_LOOP, so the fallback can be tried on Linux too) it waits with
// poll on a self-pipe that signal handlers write to, against a CLOCK_MONOTONIC deadline; where
// poll's timeout does not run during a suspend, a timer due meanwhile fires that much late.
#if defined(__linux__) && !defined(VELMORA_PORTABLE_RUN_LOOP)
#define VELMORA_RUN_LOOP_LINUX 1
#else
#define VELMORA_RUN_LOOP_LINUX 0
#endif

namespace velmora::platform {

// The relative interval a timer is armed with: never shorter than seconds (rounded up to the
// nanosecond), at least 1 ns (a zero interval would disarm a timerfd), and capped at about
// 31 years. NaN and values below zero mean "as soon as possible".
timespec TimerInterval(double seconds);

class PosixRunLoop final : public Timer {
 public:
  // Takes over SIGTERM, SIGINT and SIGCHLD for the process: blocks them for the calling thread
  // and reads them from a descriptor (Linux), or installs handlers that wake the loop. The
  // previous mask and handlers come back when the loop is destroyed. Only one loop may exist
  // at a time. The error when a descriptor cannot be had.
  static std::variant<std::unique_ptr<PosixRunLoop>, Error> create();
  ~PosixRunLoop() override;
  PosixRunLoop(const PosixRunLoop&) = delete;
  PosixRunLoop& operator=(const PosixRunLoop&) = delete;

  // Arms the one timer; a timer armed before is replaced and its callback never runs. The
  // interval counts suspended time (Linux: CLOCK_BOOTTIME, relative, so a faked local clock
  // never stops it). fire runs inside run().
  void armOnce(double seconds, std::function<void()> fire) override;

  // Where the loop turns when children may have ended (SIGCHLD came, and once when run()
  // starts, for children handed over by the program this process replaced). The loop never
  // waits for children itself: the launcher reaps them, so every end is reported in one
  // place. Without a callback, ended children stay zombies until someone waits for them.
  void onChildrenEnded(std::function<void()> childrenEnded) {
    childrenEnded_ = std::move(childrenEnded);
  }

  // Runs armed timers and the children-ended callback, until SIGTERM or SIGINT arrives: then
  // 0. Sleeps in one blocking wait between events, so an idle loop wakes only when the timer
  // expires or a signal comes. EXIT_FAILURE (with failure() set) if waiting itself fails.
  int run();

  const std::optional<Error>& failure() const { return failure_; }

 private:
  PosixRunLoop() = default;
  void childrenEnded();
  void fire();

  std::function<void()> fire_;
  std::function<void()> childrenEnded_;
  std::optional<Error> failure_;
  bool signalsTaken_ = false;
  sigset_t previousMask_{};
#if VELMORA_RUN_LOOP_LINUX
  UniqueFd signalFd_;
  UniqueFd timerFd_;
#else
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  bool armed_ = false;
  timespec deadline_{};
  struct sigaction previousActions_[3] = {};
#endif
};

}  // namespace velmora::platform
