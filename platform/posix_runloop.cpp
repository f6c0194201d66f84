#include "platform/posix_runloop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#if VELMORA_RUN_LOOP_LINUX
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#else
#include <climits>
#endif

#include "platform/posix_error.h"

namespace velmora::platform {
namespace {

constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGCHLD};
constexpr double kLongestInterval = 1e9;  // about 31 years; keeps time_t arithmetic safe

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kWatchedSignals) sigaddset(&set, sig);
  return set;
}

bool isEndSignal(int sig) {
  return sig == SIGTERM || sig == SIGINT;
}

#if !VELMORA_RUN_LOOP_LINUX
// Written by the signal handler only; set before the handlers go in.
volatile sig_atomic_t wakeFd = -1;

extern "C" void wakeOnSignal(int sig) {
  const int savedErrno = errno;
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
#endif

}  // namespace

timespec TimerInterval(double seconds) {
  if (!(seconds > 0)) return timespec{0, 1};  // also NaN
  if (seconds > kLongestInterval) seconds = kLongestInterval;
  const double whole = std::floor(seconds);
  auto sec = static_cast<time_t>(whole);
  auto nsec = static_cast<long>(std::ceil((seconds - whole) * 1e9));
  if (nsec >= 1000000000L) {
    sec += 1;
    nsec -= 1000000000L;
  }
  if (sec == 0 && nsec == 0) nsec = 1;
  return timespec{sec, nsec};
}

std::variant<std::unique_ptr<PosixRunLoop>, Error> PosixRunLoop::create() {
  std::unique_ptr<PosixRunLoop> loop(new PosixRunLoop());
  const sigset_t watched = watchedSignals();
#if VELMORA_RUN_LOOP_LINUX
  // Blocked first, so a signal that comes while the descriptor is made stays pending for it.
  // On failure the loop's destructor gives the mask back.
  pthread_sigmask(SIG_BLOCK, &watched, &loop->previousMask_);
  loop->signalsTaken_ = true;
  loop->signalFd_.reset(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!loop->signalFd_) return ErrnoError("signalfd", errno);
  loop->timerFd_.reset(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!loop->timerFd_ && errno == EINVAL) {
    // Kernels before 3.15 have no boot-time timerfd; a monotonic one misses only suspends.
    loop->timerFd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  }
  if (!loop->timerFd_) return ErrnoError("timerfd_create", errno);
#else
  int ends[2];
  if (pipe(ends) != 0) return ErrnoError("pipe", errno);
  loop->wakeRead_.reset(ends[0]);
  loop->wakeWrite_.reset(ends[1]);
  if (!setFlags(ends[0]) || !setFlags(ends[1])) return ErrnoError("fcntl", errno);
  wakeFd = ends[1];
  struct sigaction action {};
  action.sa_handler = wakeOnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
    sigaction(kWatchedSignals[i], &action, &loop->previousActions_[i]);
  // The caller may have blocked them to hold signals that come during start-up.
  pthread_sigmask(SIG_UNBLOCK, &watched, &loop->previousMask_);
  loop->signalsTaken_ = true;
#endif
  return loop;
}

PosixRunLoop::~PosixRunLoop() {
  if (!signalsTaken_) return;
#if VELMORA_RUN_LOOP_LINUX
  // Consume what this loop was sent, so restoring the mask cannot deliver a stale SIGTERM.
  signalfd_siginfo info{};
  while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
#else
  const sigset_t watched = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
    sigaction(kWatchedSignals[i], &previousActions_[i], nullptr);
  wakeFd = -1;
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
#endif
}

void PosixRunLoop::armOnce(double seconds, std::function<void()> fire) {
  fire_ = std::move(fire);
  const timespec interval = TimerInterval(seconds);
#if VELMORA_RUN_LOOP_LINUX
  // Relative (flags 0): an absolute deadline would be read through a clock that libfaketime
  // may shift, and it never fires absolute monotonic timers. Setting the timer also drops an
  // expiry of the replaced one that was not read yet.
  itimerspec spec{};
  spec.it_value = interval;
  if (timerfd_settime(timerFd_.get(), 0, &spec, nullptr) != 0) {
    failure_ = ErrnoError("timerfd_settime", errno);
    fire_ = nullptr;
  }
#else
  const timespec now = monotonicNow();
  deadline_.tv_sec = now.tv_sec + interval.tv_sec;
  deadline_.tv_nsec = now.tv_nsec + interval.tv_nsec;
  if (deadline_.tv_nsec >= 1000000000L) {
    deadline_.tv_sec += 1;
    deadline_.tv_nsec -= 1000000000L;
  }
  armed_ = true;
#endif
}

void PosixRunLoop::fire() {
  // Moved out first: the callback usually arms the next timer.
  std::function<void()> callback = std::move(fire_);
  fire_ = nullptr;
  if (callback) callback();
}

void PosixRunLoop::childrenEnded() {
  if (childrenEnded_) childrenEnded_();
}

int PosixRunLoop::run() {
  // Children that ended before the loop ran sent their SIGCHLD into the same pending set, but
  // a process may also have been handed children by the program it replaced.
  childrenEnded();
  for (;;) {
    // A timer that could not be armed would leave the loop asleep for good: stop instead, so
    // the failure is logged and whoever started the scheduler sees it end.
    if (failure_) return EXIT_FAILURE;
    bool endRequested = false;
    bool childEnded = false;
    bool timerExpired = false;
#if VELMORA_RUN_LOOP_LINUX
    pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {timerFd_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure_ = ErrnoError("poll", errno);
      return EXIT_FAILURE;
    }
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int sig = static_cast<int>(info.ssi_signo);
        if (isEndSignal(sig)) endRequested = true;
        if (sig == SIGCHLD) childEnded = true;
      }
    }
    if (fds[1].revents != 0) {
      std::uint64_t expirations = 0;
      // EAGAIN: re-armed since poll returned; the new timer has not expired yet.
      timerExpired = read(timerFd_.get(), &expirations, sizeof expirations) ==
                     static_cast<ssize_t>(sizeof expirations);
    }
#else
    pollfd fd = {wakeRead_.get(), POLLIN, 0};
    const int timeout = armed_ ? pollTimeout(monotonicNow(), deadline_) : -1;
    if (poll(&fd, 1, timeout) < 0 && errno != EINTR) {
      failure_ = ErrnoError("poll", errno);
      return EXIT_FAILURE;
    }
    unsigned char bytes[64];
    ssize_t n = 0;
    while ((n = read(wakeRead_.get(), bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (isEndSignal(bytes[i])) endRequested = true;
        if (bytes[i] == SIGCHLD) childEnded = true;
      }
    }
    if (armed_ && reached(monotonicNow(), deadline_)) {
      armed_ = false;
      timerExpired = true;
    }
#endif
    if (childEnded) childrenEnded();
    if (endRequested) return 0;
    if (timerExpired) fire();
  }
}

}  // namespace velmora::platform
