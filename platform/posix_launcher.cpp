#include "platform/posix_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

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

}  // namespace

Result<int> PosixLauncher::launch(const std::string& path, const std::vector<std::string>& args,
                                  const std::optional<EnvironmentList>& env,
                                  std::string_view /*label*/) {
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
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return errnoError(rc);
  setup.attrReady = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return errnoError(rc);
  setup.actionsReady = true;

  // Nothing the scheduler blocks or ignores reaches the job: every signal back to its default
  // action, none blocked. A group of its own keeps a Ctrl-C meant for the scheduler, or a
  // signal to the scheduler's group, away from jobs that run on their own.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &all); rc != 0) return errnoError(rc);
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none); rc != 0) return errnoError(rc);
  if (int rc = posix_spawnattr_setpgroup(&setup.attr, 0); rc != 0) return errnoError(rc);
#if VELMORA_SPAWN_CLOSEFROM
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0)
    return errnoError(rc);
#endif
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return errnoError(rc);

  // posix_spawn, not posix_spawnp: the path is used as it is, never searched for. Its result
  // is the error (it does not set errno), the exec's own failure included.
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                             env ? envp.data() : environ);
  if (rc != 0) return errnoError(rc);
  return static_cast<int>(pid);
}

}  // namespace velmora::platform
