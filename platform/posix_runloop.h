// SPDX-License-Identifier: MIT
// The run loop of the application shell: one one-shot timer, the signals of the process, and
// the news that children have ended, all on the calling thread.
//
// Two variants, each in a file of its own. On Linux the loop waits on a signalfd and a
// CLOCK_BOOTTIME timerfd (posix_runloop_linux.cpp). Elsewhere (or when built with
// VELMORA_PORTABLE_RUN_LOOP, so that it is the one tried on Linux too) it waits with poll on a
// self-pipe that signal handlers write to, against a CLOCK_MONOTONIC deadline
// (posix_runloop_poll.cpp); where poll's timeout does not run during a suspend, a timer due
// meanwhile fires that much late. On Linux both are built, so the tests try both.
#pragma once

#include <signal.h>
#include <time.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace velmora::platform {

// The relative interval a timer is armed with: never shorter than seconds (rounded up to the
// nanosecond), at least 1 ns (a zero interval would disarm a timerfd), and capped at about
// 31 years. NaN and values below zero mean "as soon as possible".
timespec TimerInterval(double seconds);

// What the run loop does with each signal it takes over. Every one of them is reported to
// the onSignal callback first (SIGCHLD only as ended children).
enum class SignalRole {
  Stop,           // SIGTERM, SIGINT: run() returns 0 between two callbacks
  Reload,         // SIGHUP: reported; the program reads its settings again
  DefaultAction,  // SIGQUIT, SIGXCPU: reported, then the signal's own action (a core dump)
  Ignored,        // SIGUSR1, SIGUSR2, the timer signals, SIGIO, SIGPWR, real-time: reported
  Children,       // SIGCHLD
};

// The role of sig; nullopt for a signal the loop leaves alone.
std::optional<SignalRole> RoleOfSignal(int sig);

// "SIGTERM", "SIGRTMIN+3"; "signal 99" for a number without a name.
std::string SignalName(int sig);

// The signals a run loop created now would take over. SIGINT and SIGQUIT are left out when
// they are ignored already: a shell without job control starts background commands so, that a
// Ctrl-C typed for the foreground does not end them, and a daemon started that way keeps to it.
// A program blocks these early to hold a signal that comes before its loop exists.
sigset_t RunLoopSignals();

class PosixRunLoop : public Timer {
 public:
  enum class Variant {
    SignalFd,  // Linux only
    Poll,
  };
#if defined(__linux__) && !defined(VELMORA_PORTABLE_RUN_LOOP)
  static constexpr Variant kDefaultVariant = Variant::SignalFd;
#else
  static constexpr Variant kDefaultVariant = Variant::Poll;
#endif

  // Takes over the signals of RunLoopSignals() for the process: blocks them for the calling
  // thread and reads them from a descriptor (SignalFd), or installs handlers that wake the
  // loop (Poll). Each gets its default disposition meanwhile: an ignored SIGCHLD would let the
  // kernel reap children before anyone can see how they ended, and an ignored signal never
  // reaches a signalfd. The previous mask and dispositions come back when the loop is
  // destroyed. Only one loop may exist at a time. The error when a descriptor cannot be had,
  // or when the variant is not built here.
  static Result<std::unique_ptr<PosixRunLoop>> create(Variant variant = kDefaultVariant);
  ~PosixRunLoop() override = default;
  PosixRunLoop(const PosixRunLoop&) = delete;
  PosixRunLoop& operator=(const PosixRunLoop&) = delete;

  // Arms the one timer; a timer armed before is replaced and its callback never runs. The
  // interval counts suspended time (SignalFd: CLOCK_BOOTTIME, relative, so a faked local
  // clock never stops it). fire runs inside run().
  void armOnce(double seconds, std::function<void()> fire) final;

  // True once SIGTERM or SIGINT has come (read or still pending), or stop() was called.
  bool stopRequested() final;

  // Where the loop turns when children may have ended (SIGCHLD came, and once when run()
  // starts, for children handed over by the program this process replaced). The loop never
  // waits for children itself: the launcher reaps them, so every end is reported in one
  // place. Without a callback, ended children stay zombies until someone waits for them.
  void onChildrenEnded(std::function<void()> childrenEnded) {
    childrenEnded_ = std::move(childrenEnded);
  }

  // Told of every signal the loop takes other than SIGCHLD, with its role, before the loop
  // acts on it: before run() returns for a Stop signal, before the process ends for a
  // DefaultAction one. What came together is handled in this order: ended children, a Stop
  // signal (and then nothing else), the timer, then the other signals, so that a callback
  // that arms the timer again cannot be mistaken for the expiry read with it.
  void onSignal(std::function<void(int sig, SignalRole role)> signalled) {
    signalled_ = std::move(signalled);
  }

  // Runs armed timers and the callbacks, until a Stop signal arrives or stop() was called:
  // then 0. Sleeps in one blocking wait between events, so an idle loop wakes only when the
  // timer expires or a signal comes. EXIT_FAILURE (with failure() set) if waiting itself
  // fails.
  int run();

  // Ends run() once the callback in progress returns, without a signal.
  void stop() {
    stopped_ = true;
  }

  // The signal that ended run(); 0 when none did.
  int stoppedBy() const {
    return stoppedBy_;
  }
  const std::optional<Error>& failure() const {
    return failure_;
  }

 protected:
  PosixRunLoop() = default;

  struct Events {
    bool timerExpired = false;
    std::vector<int> signals;  // each signal that came, in the order read
  };
  // Arms the variant's timer; the error when it cannot be armed.
  virtual Result<void> arm(const timespec& interval) = 0;
  // Blocks until the timer expires or a signal comes (or returns at once when one has).
  virtual Result<Events> wait() = 0;
  // Whether a Stop signal has come that wait() has not handed out yet.
  virtual bool stopSignalPending() = 0;

 private:
  void fire();
  void childrenEnded();
  // Reports sig, then lets it take its default action; returns only if the process lives on.
  void endBy(int sig);

  std::function<void()> fire_;
  std::function<void()> childrenEnded_;
  std::function<void(int, SignalRole)> signalled_;
  std::optional<Error> failure_;
  bool stopped_ = false;
  bool stopSignalled_ = false;
  int stoppedBy_ = 0;
};

// The variants, for create() and for tests that try both. The signalfd one is built only on
// Linux; elsewhere its factory gives an error.
Result<std::unique_ptr<PosixRunLoop>> CreateSignalFdRunLoop();
Result<std::unique_ptr<PosixRunLoop>> CreatePollRunLoop();

}  // namespace velmora::platform
