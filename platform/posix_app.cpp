// SPDX-License-Identifier: MIT
// The application shell: the real platform pieces, the delegate, the lock, and the run loop.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

LogRecord ShellRecord(journal::RecordKind kind, Priority priority, std::string message,
                      std::vector<std::pair<std::string_view, std::string>> fields = {}) {
  return LogRecord{kind, priority, std::move(message), std::move(fields)};
}

LogRecord AnotherSchedulerRecord(const std::string& lock, pid_t holder) {
  std::string line = "another scheduler";
  if (holder > 0) line.append(" (pid ").append(std::to_string(holder)) += ')';
  LogRecord record = ShellRecord(journal::RecordKind::AnotherScheduler, Priority::Info,
                                 line + " is running for this user and edition; this one stops",
                                 {{journal::kLock, lock}});
  if (holder > 0) record.fields.emplace_back(journal::kHolderPid, std::to_string(holder));
  return record;
}

// Signals that come in a burst (a script that sends SIGHUP in a loop) make one line, not one
// each: the first is said at once, the others are counted and their number said at the next
// pass.
class SignalLines {
 public:
  // True when the line for sig is to be written now; otherwise it is counted.
  bool first(int sig) {
    auto [it, added] = held_.try_emplace(sig, 0);
    if (!added) ++it->second;
    return added;
  }
  // Writes the count of each burst and forgets them.
  void flush(Log& log, const std::function<LogRecord(int)>& recordOf) {
    for (const auto& [sig, more] : held_) {
      if (more == 0) continue;
      LogRecord record = recordOf(sig);
      // One more is said as itself, as a repeated line is (app/journal.cpp).
      if (more > 1) {
        record.message += " (repeated " + std::to_string(more) + " times)";
        record.fields.emplace_back(journal::kRepeated, std::to_string(more));
      }
      log.write(record);
    }
    held_.clear();
  }

 private:
  std::map<int, std::uint64_t> held_;  // by signal: the lines held back since the first
};

// Keeps the text of the last line only: what stood in the way of the lock's folders, said in
// the line about the lock rather than on its own.
class LastLineLog : public Log {
 public:
  void write(Priority, std::string_view message) override { last = std::string(message); }
  void write(const LogRecord& record) override { last = record.message; }
  std::string last;
};

LogRecord SignalRecord(int sig) {
  const bool reload = RoleOfSignal(sig) == SignalRole::Reload;
  return ShellRecord(
      reload ? journal::RecordKind::ReloadRequested : journal::RecordKind::SignalIgnored,
      Priority::Info, (reload ? "reloading on " : "ignoring ") + SignalName(sig),
      {{journal::kSignal, std::to_string(sig)}});
}

// Whether a pass may run: with the lock (or without one that cannot be had, as documented),
// not yet (the lock's folder cannot be had, so another scheduler may hold it), or never (another
// scheduler holds it).
enum class PassGate { Run, Wait, Stop };

// The lock of this process, from the first attempt on: what to say about it, and the check
// before each pass that it is still held on the file its path names.
class LockKeeper {
 public:
  // findPaths: the lock's paths, its folders made anew when missing; what stood in their way
  // goes into reason, unsaid. minutes: where the record is handed to the passes once the lock
  // file is known.
  using PathFinder = std::function<LockPaths(std::string& reason)>;
  LockKeeper(std::optional<InstanceLockFile>& file, MinuteRecord*& minutes, Log& log,
             PathFinder findPaths)
      : file_(file), minutes_(minutes), log_(log), findPaths_(std::move(findPaths)) {}

  // An attempt on the lock and then on the former one while no lock file is known yet. Stop
  // when another scheduler has either: this one must not start.
  PassGate takeFirst(const LockPaths& paths, const std::string& reason) {
    if (paths.lock.empty()) {
      sayAwaited(reason);
      return PassGate::Wait;
    }
    file_.emplace(paths.lock);
    // After a wait, settle() says it took the lock.
    const PassGate gate = settle(file_->take(), false);
    if (gate == PassGate::Stop) return PassGate::Stop;
    minutes_ = &*file_;
    if (gate == PassGate::Wait) return PassGate::Wait;
    if (paths.former.empty()) return PassGate::Run;
    // Whether the former lock could be had is said nowhere: only its holder matters.
    const LockOutcome former = file_->takeFormer(paths.former);
    if (former.kind != LockOutcome::Kind::HeldElsewhere) return PassGate::Run;
    log_.write(AnotherSchedulerRecord(paths.former, former.holder));
    return PassGate::Stop;
  }

  // Before a pass. Stop when another scheduler took the lock meanwhile, and this one stops;
  // Wait while the lock's folder cannot be had. A lock that cannot be had otherwise is said
  // once and tried again each pass; better two schedulers for a while than none. While the
  // file is the one locked, this costs one stat.
  PassGate beforePass() {
    if (!file_) {
      std::string reason;
      const LockPaths paths = findPaths_(reason);
      return takeFirst(paths, reason);
    }
    if (file_->stillNamed()) {
      sayUnchecked();
      return PassGate::Run;
    }
    const bool lost = file_->held();
    // A lock file that went with its folder is made again at once, not after the pass; so is
    // one whose folder went while this scheduler waited for it.
    makeFolders();
    return settle(file_->take(), lost);
  }

  // At a clean stop: the last tested minute into the file the next scheduler reads. A lock
  // file removed or replaced is taken again first (its folder made anew), so the record does
  // not go with a file no one will read; what keeps it out is said.
  void atStop() {
    if (!file_) return;
    if (file_->held() && !file_->stillNamed()) {
      makeFolders();
      const Result<LockOutcome> again = file_->take();
      if (!again || again->kind != LockOutcome::Kind::Taken) {
        std::string why;
        if (!again) {
          why = "it cannot be taken again: " + ReasonOf(again.error());
        } else if (again->kind == LockOutcome::Kind::HeldElsewhere) {
          why = "another scheduler holds the new one";
        } else {
          why = "the new one belongs to user " + std::to_string(again->owner);
        }
        sayUnrecorded("the lock file " + path() + " was removed or replaced, and " +
                      EscapeForLog(why, 1000));
        return;
      }
    }
    const Result<bool> last = file_->recordLast();
    if (!last) sayUnrecorded(EscapeForLog(last.error().description, 1000));
  }

 private:
  void makeFolders() {
    std::string ignored;
    (void)findPaths_(ignored);
  }

  // Says what an attempt found: Stop when another scheduler has the lock, Wait while a file
  // stands at the lock's path that cannot be locked (another scheduler may hold the lock
  // through another spelling of the path, on the file that was there before).
  PassGate settle(const Result<LockOutcome>& outcome, bool lost) {
    if (outcome && outcome->kind == LockOutcome::Kind::HeldElsewhere) {
      // The file went with the record of the tested minutes, so the scheduler that made the
      // new one had none to go by.
      if (lost) {
        log_.write(ShellRecord(journal::RecordKind::LockLost, Priority::Info,
                               "the lock file " + path() +
                                   " was removed or replaced with the record of the tested "
                                   "minutes: the scheduler that took it may have tested a "
                                   "minute again",
                               {{journal::kLock, file_->path()}}));
      }
      log_.write(AnotherSchedulerRecord(file_->path(), outcome->holder));
      return PassGate::Stop;
    }
    if (outcome && (outcome->kind == LockOutcome::Kind::Unusable ||
                    outcome->kind == LockOutcome::Kind::ForeignOwner)) {
      if (lost) sayLost();
      sayAwaited("the lock file " + file_->path() + " cannot be locked: " +
                 (outcome->kind == LockOutcome::Kind::Unusable
                      ? ErrnoText(outcome->error)
                      : "it belongs to user " + std::to_string(outcome->owner)));
      return PassGate::Wait;
    }
    if (!outcome) {
      if (lost) sayLost();
      sayFailure(outcome);
      return PassGate::Run;
    }
    if (lost) {
      log_.write(
          ShellRecord(journal::RecordKind::LockTaken, Priority::Info,
                      "the lock file " + path() + " was removed or replaced; took the lock again",
                      {{journal::kLock, file_->path()}}));
    } else if (failing_ || awaited_) {
      log_.write(ShellRecord(journal::RecordKind::LockTaken, Priority::Info,
                             "took the lock " + path(), {{journal::kLock, file_->path()}}));
    }
    failing_ = false;
    awaited_.reset();
    return PassGate::Run;
  }

  std::string path() const { return EscapeForLog(file_->path(), 1000); }

  // The system's words for an error, or the error's own where it has no number.
  static std::string ReasonOf(const Error& error) {
    return error.code != 0 ? ErrnoText(error.code) : error.description;
  }

  void sayLost() {
    log_.write(ShellRecord(journal::RecordKind::LockLost, Priority::Info,
                           "the lock file " + path() + " was removed or replaced",
                           {{journal::kLock, file_->path()}}));
  }

  void sayFailure(const Result<LockOutcome>& outcome) {
    if (failing_) return;
    failing_ = true;
    LogRecord record =
        ShellRecord(journal::RecordKind::LockFailed, Priority::Error,
                    "error when locking " + path() + ": " + ReasonOf(outcome.error()),
                    {{journal::kLock, file_->path()}});
    if (outcome.error().code != 0)
      record.fields.emplace_back(journal::kErrno, std::to_string(outcome.error().code));
    log_.write(record);
  }

  // The stat before a pass failed for another reason than a missing name: said when the
  // failure comes or changes, again when it returns after a stat that answered.
  void sayUnchecked() {
    const int error = file_->checkError();
    if (error == unchecked_) return;
    unchecked_ = error;
    if (error == 0) return;
    log_.write(ShellRecord(
        journal::RecordKind::LockUnchecked, Priority::Error,
        "cannot look at the lock file " + path() + ": " + ErrnoText(error) + "; the lock is kept",
        {{journal::kLock, file_->path()}, {journal::kErrno, std::to_string(error)}}));
  }

  // No lock file can be known yet: said once, and again when the reason changes.
  void sayAwaited(const std::string& reason) {
    if (awaited_ == reason) return;
    awaited_ = reason;
    log_.write(ShellRecord(journal::RecordKind::LockAwaited, Priority::Error,
                           "no lock for this schedule yet (" + EscapeForLog(reason, 1000) +
                               "); no job starts until the lock is taken"));
  }

  void sayUnrecorded(const std::string& why) {
    log_.write(ShellRecord(
        journal::RecordKind::TestedMinuteRecord, Priority::Error,
        "the tested minute could not be recorded: " + why + "; a restart may test it again",
        {{journal::kLock, file_->path()}, {journal::kReason, "unwritten"}}));
  }

  std::optional<InstanceLockFile>& file_;
  MinuteRecord*& minutes_;
  Log& log_;
  PathFinder findPaths_;
  bool failing_ = false;
  int unchecked_ = 0;                   // the errno of the look at the path last said
  std::optional<std::string> awaited_;  // why no lock file is known, as last said
};

// Seconds to about one second into the next minute, for a pass that waits for the lock.
double UntilNextMinute(Clock& clock) {
  return 61.0 - clock.now().second;
}

// The delegate's timer: the run loop's, with the lock checked before each callback, and the
// counts of signal bursts said before it. A callback that must wait for the lock is armed
// again for the next minute.
class CheckedTimer final : public Timer {
 public:
  CheckedTimer(PosixRunLoop& loop, Clock& clock, std::optional<LockKeeper>& lock,
               SignalLines& signals, Log& log)
      : loop_(loop), clock_(clock), lock_(lock), signals_(signals), log_(log) {}
  void armOnce(double seconds, std::function<void()> fire) override {
    loop_.armOnce(seconds, [this, fire = std::move(fire)]() mutable {
      signals_.flush(log_, SignalRecord);
      switch (lock_ ? lock_->beforePass() : PassGate::Run) {
        case PassGate::Run:
          fire();
          break;
        case PassGate::Wait:
          // The loop let go of this callback before calling it: arming anew is safe.
          armOnce(UntilNextMinute(clock_), std::move(fire));
          break;
        case PassGate::Stop:
          loop_.stop();
          break;
      }
    });
  }
  bool stopRequested() override { return loop_.stopRequested(); }

 private:
  PosixRunLoop& loop_;
  Clock& clock_;
  std::optional<LockKeeper>& lock_;
  SignalLines& signals_;
  Log& log_;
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
    log.write(ShellRecord(journal::RecordKind::RunLoopFailed, Priority::Error,
                          "cannot start the run loop: " + created.error().description));
    return EXIT_FAILURE;
  }
  PosixRunLoop& loop = **created;
  PosixClock clock;
  PosixFileTree files;
  PosixLauncher launcher;
  // Held until the process ends; declared before the delegate, so it outlives it.
  std::optional<InstanceLockFile> lock;
  std::optional<LockKeeper> keeper;
  SignalLines signalLines;
  CheckedTimer timer(loop, clock, keeper, signalLines, log);
  Platform platform{clock, files, launcher, log, timer, environment};
  loop.onChildrenEnded([&launcher] { launcher.reapEnded(); });

  PassGate gate = PassGate::Run;
  if (lockPath) {
    // The folders are made quietly: what stands in their way goes into the lock's line while
    // no lock file can be known, and the pass that follows says it itself.
    const auto findPaths = [&](std::string& reason) {
      LastLineLog quiet;
      Platform seen{clock, files, launcher, quiet, timer, environment};
      LockPaths paths = lockPath(seen);
      reason = std::move(quiet.last);
      return paths;
    };
    std::string reason;
    const LockPaths paths = findPaths(reason);
    if (!paths.lock.empty() || paths.retry) {
      keeper.emplace(lock, platform.minutes, log, findPaths);
      gate = keeper->takeFirst(paths, reason);
      if (gate == PassGate::Stop) return EXIT_SUCCESS;
    }
  }

  // Declared last, so it goes before the pieces it was handed.
  const std::unique_ptr<ApplicationDelegate> delegate = makeDelegate(platform);
  // The line that the scheduler ends, with its record; the delegate adds what it knows.
  const auto stopping = [&](int sig, Priority priority, std::string_view words) {
    signalLines.flush(log, SignalRecord);
    const LogRecord record{journal::RecordKind::SchedulerStopping,
                           priority,
                           std::string(words) + SignalName(sig),
                           {{journal::kSignal, std::to_string(sig)}}};
    if (!delegate || !delegate->applicationWillStop(record)) log.write(record);
  };
  // The first pass, at once or when a lock awaited is taken.
  bool launched = false;
  const auto launch = [&] {
    if (launched) return;
    launched = true;
    if (delegate) delegate->applicationDidFinishLaunching();
  };
  loop.onSignal([&](int sig, SignalRole role) {
    switch (role) {
      case SignalRole::Stop:
        stopping(sig, Priority::Info, "stopping on ");
        break;
      case SignalRole::Reload:
        if (signalLines.first(sig)) log.write(SignalRecord(sig));
        switch (keeper ? keeper->beforePass() : PassGate::Run) {
          case PassGate::Run:
            if (!launched) {
              launch();
            } else if (delegate) {
              delegate->applicationShouldReload();
            }
            break;
          case PassGate::Wait:
            break;
          case PassGate::Stop:
            loop.stop();
            break;
        }
        break;
      case SignalRole::DefaultAction:
        stopping(sig, Priority::Error, "ending on ");
        break;
      case SignalRole::Ignored:
        if (signalLines.first(sig)) log.write(SignalRecord(sig));
        break;
      case SignalRole::Children:
        break;
    }
  });
  if (gate == PassGate::Run) {
    launch();
  } else {
    timer.armOnce(UntilNextMinute(clock), launch);
  }
  const int status = loop.run();
  // What a burst of signals stood for is not lost with the process.
  signalLines.flush(log, SignalRecord);
  if (loop.failure()) {
    log.write(ShellRecord(journal::RecordKind::RunLoopFailed, Priority::Error,
                          "run loop stopped: " + loop.failure()->description));
  }
  if (keeper) keeper->atStop();
  return status;
}

}  // namespace velmora::platform
