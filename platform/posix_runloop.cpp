// SPDX-License-Identifier: MIT
#include "platform/posix_runloop.h"

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace velmora::platform {
namespace {

constexpr double kLongestInterval = 1e9;  // about 31 years; keeps time_t arithmetic safe

struct NamedSignal {
  int sig;
  const char* name;
  SignalRole role;
};

// Which signals the scheduler takes over, and why:
// - SIGTERM and SIGINT ask it to stop: a service manager's stop, a Ctrl-C.
// - SIGHUP would end it by default, and a service manager counts that end as clean, so nothing
//   would start it again; it means "read your settings again" to daemons, and here too.
// - SIGQUIT (and SIGXCPU, the processor-time limit) ask for a core dump: they keep that
//   action, after a line that says which signal came.
// - The rest end a process by default but carry no request a scheduler could honour: the user
//   signals, the timer signals (an alarm set by the program this process replaced survives
//   exec), SIGIO, SIGPWR and the real-time signals. A stray one must not stop every later
//   job, so each is logged and ignored.
// Left alone: the faults (SIGSEGV and the like) whose default is the only sane answer;
// SIGPIPE and SIGXFSZ, which the shell ignores outright so that a failing write fails instead
// of killing (a line per write would feed itself); SIGKILL and SIGSTOP, which cannot be
// caught; and the terminal's stop signals.
constexpr NamedSignal kSignals[] = {
    {SIGTERM, "SIGTERM", SignalRole::Stop},
    {SIGINT, "SIGINT", SignalRole::Stop},
    {SIGHUP, "SIGHUP", SignalRole::Reload},
    {SIGQUIT, "SIGQUIT", SignalRole::DefaultAction},
    {SIGXCPU, "SIGXCPU", SignalRole::DefaultAction},
    {SIGUSR1, "SIGUSR1", SignalRole::Ignored},
    {SIGUSR2, "SIGUSR2", SignalRole::Ignored},
    {SIGALRM, "SIGALRM", SignalRole::Ignored},
    {SIGVTALRM, "SIGVTALRM", SignalRole::Ignored},
    {SIGPROF, "SIGPROF", SignalRole::Ignored},
#ifdef SIGIO
    {SIGIO, "SIGIO", SignalRole::Ignored},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", SignalRole::Ignored},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", SignalRole::Ignored},
#endif
    {SIGCHLD, "SIGCHLD", SignalRole::Children},
};

bool isIgnored(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

std::optional<SignalRole> RoleOfSignal(int sig) {
  for (const NamedSignal& named : kSignals)
    if (named.sig == sig) return named.role;
#ifdef SIGRTMIN
  // glibc keeps the lowest real-time signals for its own threads; SIGRTMIN is above them.
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return SignalRole::Ignored;
#endif
  return std::nullopt;
}

std::string SignalName(int sig) {
  for (const NamedSignal& named : kSignals)
    if (named.sig == sig) return named.name;
#ifdef SIGRTMIN
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    return sig == SIGRTMIN ? std::string("SIGRTMIN") : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  }
#endif
  return "signal " + std::to_string(sig);
}

sigset_t RunLoopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const NamedSignal& named : kSignals) {
    if ((named.sig == SIGINT || named.sig == SIGQUIT) && isIgnored(named.sig)) continue;
    sigaddset(&set, named.sig);
  }
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
  return set;
}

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

Result<std::unique_ptr<PosixRunLoop>> PosixRunLoop::create(Variant variant) {
  return variant == Variant::SignalFd ? CreateSignalFdRunLoop() : CreatePollRunLoop();
}

void PosixRunLoop::armOnce(double seconds, std::function<void()> fire) {
  fire_ = std::move(fire);
  if (Result<void> armed = arm(TimerInterval(seconds)); !armed) {
    failure_ = armed.error();
    fire_ = nullptr;
  }
}

bool PosixRunLoop::stopRequested() {
  return stopped_ || stopSignalled_ || stopSignalPending();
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

void PosixRunLoop::endBy(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  raise(sig);  // pending while blocked, delivered when unblocked just below
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // A signal whose default is to do nothing (never one of ours) comes back here.
}

int PosixRunLoop::run() {
  // Children that ended before the loop ran sent their SIGCHLD into the same pending set, but
  // a process may also have been handed children by the program it replaced.
  childrenEnded();
  for (;;) {
    // A timer that could not be armed would leave the loop asleep for good: stop instead, so
    // the failure is logged and whoever started the scheduler sees it end.
    if (failure_) return EXIT_FAILURE;
    if (stopped_) return 0;
    Result<Events> events = wait();
    if (!events) {
      failure_ = events.error();
      return EXIT_FAILURE;
    }
    int stopSignal = 0;
    bool children = false;
    std::vector<int> others;
    for (const int sig : events->signals) {
      const std::optional<SignalRole> role = RoleOfSignal(sig);
      if (!role) continue;
      if (*role == SignalRole::Children) {
        children = true;
      } else if (*role == SignalRole::Stop) {
        if (stopSignal == 0) stopSignal = sig;
      } else {
        others.push_back(sig);
      }
    }
    if (children) childrenEnded();
    if (stopSignal != 0) {
      stopSignalled_ = true;
      stoppedBy_ = stopSignal;
      if (signalled_) signalled_(stopSignal, SignalRole::Stop);
      return 0;
    }
    if (events->timerExpired) fire();
    for (const int sig : others) {
      const SignalRole role = *RoleOfSignal(sig);
      if (signalled_) signalled_(sig, role);
      if (role == SignalRole::DefaultAction) endBy(sig);
    }
  }
}

}  // namespace velmora::platform
