// SPDX-License-Identifier: MIT
// The portable run loop: signal handlers write the signal's number to a self-pipe, and one
// poll waits on it until the timer's CLOCK_MONOTONIC deadline.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <map>

#include "platform/posix_error.h"
#include "platform/posix_fd.h"
#include "platform/posix_runloop.h"

namespace velmora::platform {
namespace {

// Written by the signal handler only; set before the handlers go in.
volatile sig_atomic_t wakeFd = -1;
// Set by the handler when a stop signal comes, for a pass that asks between two launches.
volatile sig_atomic_t stopSignalCame = 0;

extern "C" void wakeOnSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGTERM || sig == SIGINT) stopSignalCame = 1;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a wake-up; the byte may be dropped.
  (void)!write(wakeFd, &byte, 1);
  errno = savedErrno;
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

bool reached(const timespec& now, const timespec& deadline) {
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Milliseconds until deadline, rounded up so poll never returns before it.
int pollTimeout(const timespec& now, const timespec& deadline) {
  if (reached(now, deadline)) return 0;
  const double ms = static_cast<double>(deadline.tv_sec - now.tv_sec) * 1e3 +
                    static_cast<double>(deadline.tv_nsec - now.tv_nsec) / 1e6;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(std::ceil(ms));
}

bool setFlags(int fd) {
  const int fdFlags = fcntl(fd, F_GETFD);
  const int flFlags = fcntl(fd, F_GETFL);
  return fdFlags >= 0 && flFlags >= 0 && fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, flFlags | O_NONBLOCK) == 0;
}

class PollRunLoop final : public PosixRunLoop {
 public:
  static Result<std::unique_ptr<PosixRunLoop>> create() {
    std::unique_ptr<PollRunLoop> loop(new PollRunLoop());
    int ends[2];
    if (pipe(ends) != 0) return ErrnoError("pipe", errno);
    loop->wakeRead_.reset(ends[0]);
    loop->wakeWrite_.reset(ends[1]);
    if (!setFlags(ends[0]) || !setFlags(ends[1])) return ErrnoError("fcntl", errno);
    wakeFd = ends[1];
    stopSignalCame = 0;
    const sigset_t taken = RunLoopSignals();
    struct sigaction action {};
    action.sa_handler = wakeOnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&taken, sig) != 1) continue;
      struct sigaction previous {};
      if (sigaction(sig, &action, &previous) == 0) loop->previousActions_[sig] = previous;
    }
    // The caller may have blocked them to hold signals that come during start-up.
    pthread_sigmask(SIG_UNBLOCK, &taken, &loop->previousMask_);
    loop->signalsTaken_ = true;
    return std::unique_ptr<PosixRunLoop>(std::move(loop));
  }

  ~PollRunLoop() override {
    if (!signalsTaken_) {
      wakeFd = -1;
      return;
    }
    const sigset_t taken = RunLoopSignals();
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    for (const auto& [sig, action] : previousActions_) sigaction(sig, &action, nullptr);
    wakeFd = -1;
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

 protected:
  Result<void> arm(const timespec& interval) override {
    const timespec now = monotonicNow();
    deadline_.tv_sec = now.tv_sec + interval.tv_sec;
    deadline_.tv_nsec = now.tv_nsec + interval.tv_nsec;
    if (deadline_.tv_nsec >= 1000000000L) {
      deadline_.tv_sec += 1;
      deadline_.tv_nsec -= 1000000000L;
    }
    armed_ = true;
    return {};
  }

  Result<Events> wait() override {
    pollfd fd = {wakeRead_.get(), POLLIN, 0};
    const int timeout = armed_ ? pollTimeout(monotonicNow(), deadline_) : -1;
    if (poll(&fd, 1, timeout) < 0 && errno != EINTR) return ErrnoError("poll", errno);
    Events events;
    unsigned char bytes[64];
    ssize_t n = 0;
    while ((n = read(wakeRead_.get(), bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) events.signals.push_back(bytes[i]);
    }
    if (armed_ && reached(monotonicNow(), deadline_)) {
      armed_ = false;
      events.timerExpired = true;
    }
    return events;
  }

  bool stopSignalPending() override { return stopSignalCame != 0; }

 private:
  PollRunLoop() = default;

  bool signalsTaken_ = false;
  sigset_t previousMask_{};
  std::map<int, struct sigaction> previousActions_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  bool armed_ = false;
  timespec deadline_{};
};

}  // namespace

Result<std::unique_ptr<PosixRunLoop>> CreatePollRunLoop() {
  return PollRunLoop::create();
}

}  // namespace velmora::platform
