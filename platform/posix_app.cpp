// SPDX-License-Identifier: MIT
// The application shell: the real platform pieces, the delegate, the lock, and the run loop.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/escape.h"
#include "platform/platform.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_error.h"
#include "platform/posix_files.h"
#include "platform/posix_instance_lock.h"
#include "platform/posix_launcher.h"
#include "platform/posix_log.h"
#include "platform/posix_runloop.h"

namespace velmora::platform {
namespace {

// Started with 0, 1 or 2 closed, the next descriptors opened (the run loop's, the schedule)
// would take those numbers: log lines would go into them and jobs would inherit them as their
// standard streams. /dev/null holds each closed one instead.
void occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as every lower one is open by now. Not
    // close-on-exec: jobs inherit their standard output and error from here.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

std::string anotherScheduler(pid_t holder) {
  std::string line = "another scheduler";
  if (holder > 0) line.append(" (pid ").append(std::to_string(holder)) += ')';
  return line + " is running for this user and edition; this one stops";
}

// The lock of this process, from the first attempt on: what to say about it, and the check
// before each pass that it is still held on the file its path names.
class LockKeeper {
 public:
  // makeFolders: makes the lock's folder anew (it may have been removed with the schedule).
  LockKeeper(InstanceLockFile& file, Log& log, std::function<void()> makeFolders)
      : file_(file), log_(log), makeFolders_(std::move(makeFolders)) {}

  // The first attempt, on the lock and then on the former one. False when another scheduler
  // has either: this one must not start.
  bool takeFirst(const std::string& former) {
    if (!settle(file_.take(), false)) return false;
    if (former.empty()) return true;
    // Whether the former lock could be had is said nowhere: only its holder matters.
    const LockOutcome outcome = file_.takeFormer(former);
    if (outcome.kind != LockOutcome::Kind::HeldElsewhere) return true;
    log_.write(Priority::Info, anotherScheduler(outcome.holder));
    return false;
  }

  // Before a pass: false when another scheduler took the lock meanwhile, and this one stops.
  // A lock that cannot be had is said once and tried again each pass; better two schedulers
  // for a while than none. While the file is the one locked, this costs one stat.
  bool beforePass() {
    if (file_.stillNamed()) return true;
    const bool lost = file_.held();
    // A lock file that went with its folder is made again at once, not after the pass.
    if (lost) makeFolders_();
    return settle(file_.take(), lost);
  }

 private:
  // Says what an attempt found; false when another scheduler has the lock.
  bool settle(const Result<LockOutcome>& outcome, bool lost) {
    if (outcome && outcome->kind == LockOutcome::Kind::HeldElsewhere) {
      // The file went with the record of the tested minutes, so the scheduler that made the
      // new one had none to go by.
      if (lost) {
        log_.write(Priority::Info, "the lock file " + path() +
                                       " was removed or replaced with the record of the tested "
                                       "minutes: the scheduler that took it may have tested a "
                                       "minute again");
      }
      log_.write(Priority::Info, anotherScheduler(outcome->holder));
      return false;
    }
    if (!outcome || outcome->kind == LockOutcome::Kind::ForeignOwner) {
      if (lost) log_.write(Priority::Info, "the lock file " + path() + " was removed or replaced");
      sayFailure(outcome);
      return true;
    }
    if (lost) {
      log_.write(Priority::Info,
                 "the lock file " + path() + " was removed or replaced; took the lock again");
    } else if (failing_) {
      log_.write(Priority::Info, "took the lock " + path());
    }
    failing_ = false;
    return true;
  }

  std::string path() const { return EscapeForLog(file_.path(), 1000); }

  void sayFailure(const Result<LockOutcome>& outcome) {
    if (failing_) return;
    failing_ = true;
    std::string reason;
    if (!outcome) {
      reason =
          outcome.error().code != 0 ? ErrnoText(outcome.error().code) : outcome.error().description;
    } else {
      reason = "the file belongs to user " + std::to_string(outcome->owner) + ", not to this one";
    }
    log_.write("error when locking " + path() + ": " + reason);
  }

  InstanceLockFile& file_;
  Log& log_;
  std::function<void()> makeFolders_;
  bool failing_ = false;
};

// The delegate's timer: the run loop's, with the lock checked before each callback.
class CheckedTimer final : public Timer {
 public:
  CheckedTimer(PosixRunLoop& loop, std::optional<LockKeeper>& lock) : loop_(loop), lock_(lock) {}
  void armOnce(double seconds, std::function<void()> fire) override {
    loop_.armOnce(seconds, [this, fire = std::move(fire)] {
      if (!lock_ || lock_->beforePass()) {
        fire();
      } else {
        loop_.stop();
      }
    });
  }
  bool stopRequested() override { return loop_.stopRequested(); }

 private:
  PosixRunLoop& loop_;
  std::optional<LockKeeper>& lock_;
};

}  // namespace

int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate,
                    const LockPathFactory& lockPath) {
  occupyClosedStandardDescriptors();
  // Held from the start and never given back: a SIGTERM during start-up waits for the run loop
  // instead of killing a half-built process, and one that comes after the loop has ended
  // cannot turn the clean exit into a death by signal.
  const sigset_t held = RunLoopSignals();
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  // A closed standard error must not end the scheduler at its next log line, nor a log file
  // grown past the size limit. Jobs get the default actions back when they start.
  signal(SIGPIPE, SIG_IGN);
  // Started in the background on a terminal set to `stty tostop`, a log line must not stop it.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  const std::string argv0 = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  PosixEnvironment environment(argv0);
  std::string name = BaseName(argv0);
  if (name.empty()) name = BaseName(environment.executablePath().value_or("velmora-scheduler"));
  PosixLog log(name);

  Result<std::unique_ptr<PosixRunLoop>> created = PosixRunLoop::create();
  if (!created) {
    log.write("cannot start the run loop: " + created.error().description);
    return EXIT_FAILURE;
  }
  PosixRunLoop& loop = **created;
  PosixClock clock;
  PosixFileTree files;
  PosixLauncher launcher;
  std::optional<LockKeeper> keeper;
  CheckedTimer timer(loop, keeper);
  Platform platform{clock, files, launcher, log, timer, environment};
  loop.onChildrenEnded([&launcher] { launcher.reapEnded(); });

  // Held until the process ends; declared before the delegate, so it outlives it.
  std::optional<InstanceLockFile> lock;
  if (const LockPaths paths = lockPath ? lockPath(platform) : LockPaths(); !paths.lock.empty()) {
    lock.emplace(paths.lock);
    keeper.emplace(*lock, log, [&] { (void)lockPath(platform); });
    if (!keeper->takeFirst(paths.former)) return EXIT_SUCCESS;
    platform.minutes = &*lock;
  }

  // Declared last, so it goes before the pieces it was handed.
  const std::unique_ptr<ApplicationDelegate> delegate = makeDelegate(platform);
  // The line that the scheduler ends, with its record; the delegate adds what it knows.
  const auto stopping = [&](int sig, Priority priority, std::string_view words) {
    const LogRecord record{journal::RecordKind::SchedulerStopping,
                           priority,
                           std::string(words) + SignalName(sig),
                           {{journal::kSignal, std::to_string(sig)}}};
    if (!delegate || !delegate->applicationWillStop(record)) log.write(record);
  };
  loop.onSignal([&](int sig, SignalRole role) {
    switch (role) {
      case SignalRole::Stop:
        stopping(sig, Priority::Info, "stopping on ");
        break;
      case SignalRole::Reload:
        log.write(Priority::Info, "re-reading the schedule (" + SignalName(sig) + ")");
        if (keeper && !keeper->beforePass()) {
          loop.stop();
        } else if (delegate) {
          delegate->applicationShouldReload();
        }
        break;
      case SignalRole::DefaultAction:
        stopping(sig, Priority::Error, "ending on ");
        break;
      case SignalRole::Ignored:
        log.write(Priority::Info, "ignoring " + SignalName(sig));
        break;
      case SignalRole::Children:
        break;
    }
  });
  if (delegate) delegate->applicationDidFinishLaunching();
  const int status = loop.run();
  if (loop.failure()) log.write("run loop stopped: " + loop.failure()->description);
  if (lock) lock->recordLast();
  return status;
}

}  // namespace velmora::platform
