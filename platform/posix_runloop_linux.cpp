// SPDX-License-Identifier: MIT
// The Linux run loop: signals read from a signalfd, the timer a CLOCK_BOOTTIME timerfd, both
// waited on with one poll.
#include "platform/posix_runloop.h"

#if defined(__linux__)

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "platform/posix_error.h"
#include "platform/posix_fd.h"

namespace velmora::platform {
namespace {

class SignalFdRunLoop final : public PosixRunLoop {
 public:
  static Result<std::unique_ptr<PosixRunLoop>> create() {
    std::unique_ptr<SignalFdRunLoop> loop(new SignalFdRunLoop());
    const sigset_t taken = RunLoopSignals();
    // Blocked first, so a signal that comes while the descriptor is made stays pending for it
    // and none takes its default action once its disposition is the default. On failure the
    // loop's destructor gives the mask and dispositions back.
    pthread_sigmask(SIG_BLOCK, &taken, &loop->previousMask_);
    loop->signalsTaken_ = true;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&taken, sig) != 1) continue;
      struct sigaction previous {};
      if (sigaction(sig, &byDefault, &previous) == 0) loop->previousActions_[sig] = previous;
    }
    loop->signalFd_.reset(signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!loop->signalFd_) return ErrnoError("signalfd", errno);
    loop->timerFd_.reset(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!loop->timerFd_ && errno == EINVAL) {
      // Kernels before 3.15 have no boot-time timerfd; a monotonic one misses only suspends.
      loop->timerFd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    }
    if (!loop->timerFd_) return ErrnoError("timerfd_create", errno);
    return std::unique_ptr<PosixRunLoop>(std::move(loop));
  }

  ~SignalFdRunLoop() override {
    if (!signalsTaken_) return;
    // Consume what this loop was sent, so restoring the mask cannot deliver a stale SIGTERM.
    if (signalFd_) {
      signalfd_siginfo info{};
      while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
    }
    for (const auto& [sig, action] : previousActions_) sigaction(sig, &action, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

 protected:
  Result<void> arm(const timespec& interval) override {
    // Relative (flags 0): an absolute deadline would be read through a clock that libfaketime
    // may shift, and it never fires absolute monotonic timers. Setting the timer also drops an
    // expiry of the replaced one that was not read yet.
    itimerspec spec{};
    spec.it_value = interval;
    if (timerfd_settime(timerFd_.get(), 0, &spec, nullptr) != 0)
      return ErrnoError("timerfd_settime", errno);
    return {};
  }

  Result<Events> wait() override {
    for (;;) {
      pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {timerFd_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return ErrnoError("poll", errno);
      }
      Events events;
      if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          events.signals.push_back(static_cast<int>(info.ssi_signo));
      }
      if (fds[1].revents != 0) {
        std::uint64_t expirations = 0;
        // EAGAIN: re-armed since poll returned; the new timer has not expired yet.
        events.timerExpired = read(timerFd_.get(), &expirations, sizeof expirations) ==
                              static_cast<ssize_t>(sizeof expirations);
      }
      return events;
    }
  }

  bool stopSignalPending() override {
    // The stop signals stay blocked and pending until the loop reads them.
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
  }

 private:
  SignalFdRunLoop() = default;

  bool signalsTaken_ = false;
  sigset_t previousMask_{};
  std::map<int, struct sigaction> previousActions_;
  UniqueFd signalFd_;
  UniqueFd timerFd_;
};

}  // namespace

Result<std::unique_ptr<PosixRunLoop>> CreateSignalFdRunLoop() {
  return SignalFdRunLoop::create();
}

}  // namespace velmora::platform

#else

namespace velmora::platform {

Result<std::unique_ptr<PosixRunLoop>> CreateSignalFdRunLoop() {
  return Error{"signalfd: not available on this system", 0};
}

}  // namespace velmora::platform

#endif
