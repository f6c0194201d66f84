// SPDX-License-Identifier: MIT
#include "platform/posix_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_error.h"

extern char** environ;

namespace velmora::platform {
namespace {

// Destroys the spawn attributes and file actions however launch() returns.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attrReady = false;
  bool actionsReady = false;
  ~SpawnSetup() {
    if (attrReady) posix_spawnattr_destroy(&attr);
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
  }
};

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

double secondsBetween(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) +
         static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

Result<void> prepare(SpawnSetup& setup) {
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return ErrnoError(rc);
  setup.attrReady = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return ErrnoError(rc);
  setup.actionsReady = true;

  // Nothing the scheduler blocks or ignores reaches the job: every signal back to its default
  // action, none blocked.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &all); rc != 0) return ErrnoError(rc);
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none); rc != 0) return ErrnoError(rc);
    // A session of its own: no Ctrl-C, hang-up or signal meant for the scheduler's group reaches
    // a job that runs on its own, and it has no controlling terminal to be stopped by. (Not
    // together with SETPGROUP: a session leader cannot change its group, so that would fail.)
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#else
  // C libraries before glibc 2.26 have no SETSID: a group of its own keeps the signals away,
  // and the standard input below keeps it from reading the terminal; only a job that opens
  // /dev/tty itself can still be stopped by it.
  flags |= POSIX_SPAWN_SETPGROUP;
  if (int rc = posix_spawnattr_setpgroup(&setup.attr, 0); rc != 0) return ErrnoError(rc);
#endif
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return ErrnoError(rc);

  // Standard input from /dev/null: a job that reads it gets end-of-file at once, where the
  // scheduler's own terminal would stop it for good (SIGTTIN, as it is not in the terminal's
  // foreground group). Standard output and error stay the scheduler's.
  if (int rc =
          posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      rc != 0)
    return ErrnoError(rc);
#if VELMORA_SPAWN_CLOSEFROM
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0)
    return ErrnoError(rc);
#endif
  return {};
}

}  // namespace

Result<int> PosixLauncher::launch(const std::string& path, const std::vector<std::string>& args,
                                  const std::optional<EnvironmentList>& env,
                                  std::string_view label) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> assignments;
  std::vector<char*> envp;
  if (env) {
    assignments.reserve(env->size());
    for (const auto& [name, value] : *env) assignments.push_back(name + "=" + value);
    for (std::string& assignment : assignments) envp.push_back(assignment.data());
    envp.push_back(nullptr);
  }

  SpawnSetup setup;
  if (Result<void> ready = prepare(setup); !ready) return ready.error();

  // Ended children are zombies until reaped, and zombies count toward RLIMIT_NPROC: a burst of
  // launches between two SIGCHLD wake-ups would otherwise be refused once the limit is full of
  // them.
  collectEnded();
  // posix_spawn, not posix_spawnp: the path is used as it is, never searched for. Its result
  // is the error (it does not set errno), the exec's own failure included.
  pid_t pid = 0;
  const timespec started = monotonicNow();
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                       env ? envp.data() : environ);
  if (rc == EAGAIN) {
    // The process limit (or a passing lack of memory): children that ended meanwhile may free
    // a place.
    collectEnded();
    rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                     env ? envp.data() : environ);
  }
  if (rc != 0) return ErrnoError(rc);
  // Only as much of the label as a log line shows: a key of megabytes must not be copied for
  // every child that runs.
  running_[pid] = Running{std::string(label.substr(0, kKeptLabelBytes)), started};
  return static_cast<int>(pid);
}

void PosixLauncher::collectEnded() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;  // 0: children left, all running; ECHILD: none left
    const auto it = running_.find(pid);
    if (it == running_.end()) continue;  // not one of ours: reaped, not reported
    ChildExit exit;
    exit.pid = static_cast<int>(pid);
    exit.label = std::move(it->second.label);
    if (WIFSIGNALED(status)) {
      exit.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
      exit.exitStatus = WEXITSTATUS(status);
    }
    exit.seconds = secondsBetween(it->second.started, monotonicNow());
    running_.erase(it);
    ended_.push_back(std::move(exit));
  }
}

void PosixLauncher::reapEnded() {
  collectEnded();
  // Taken out first: a handler that launches may reap, and so add to ended_, meanwhile.
  std::vector<ChildExit> reports = std::move(ended_);
  ended_.clear();
  if (!exitHandler_) return;
  for (const ChildExit& exit : reports) exitHandler_(exit);
}

}  // namespace velmora::platform
