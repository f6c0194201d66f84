// SPDX-License-Identifier: MIT
// Starts processes with posix_spawn and lets them go; reaps them when they end and reports each
// end to the handler.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <map>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform {

// glibc 2.34 and later can close every descriptor above 2 in the child, so even a descriptor
// someone opened without close-on-exec stays behind. Elsewhere the child gets 0-2 only because
// every descriptor of ours is opened close-on-exec.
#if defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 34)
#define VELMORA_SPAWN_CLOSEFROM 1
#endif
#endif
#ifndef VELMORA_SPAWN_CLOSEFROM
#define VELMORA_SPAWN_CLOSEFROM 0
#endif

inline constexpr bool kLaunchClosesEveryInheritedDescriptor = VELMORA_SPAWN_CLOSEFROM != 0;

class PosixLauncher final : public Launcher {
 public:
  // No checks of its own: a string holding a NUL ends there (the caller refuses those). The
  // error is posix_spawn's result, which includes the exec's failure, e.g. "No such file or
  // directory" or "Permission denied". Children that have ended are reaped first, so their
  // zombies never count against the user's process limit; a launch refused for that limit
  // (EAGAIN) is tried once more after reaping again.
  Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<EnvironmentList>& env, std::string_view label) override;
  // The handler runs only inside reapEnded(), never inside launch(), so a pass that launches
  // is never interrupted by reports.
  void onChildExit(std::function<void(const ChildExit&)> handler) override {
    exitHandler_ = std::move(handler);
  }

  // Reaps every child of the process that has ended, without blocking, and reports each one
  // this launcher started (also those reaped meanwhile by launch()) to the handler, in the
  // order they were reaped. Children it did not start are reaped silently. The one place where
  // the process waits for its children: the run loop calls it when SIGCHLD arrives.
  void reapEnded();

 private:
  struct Running {
    std::string label;
    timespec started{};
  };
  // Reaps without reporting; what it finds waits in ended_ for reapEnded().
  void collectEnded();

  std::map<pid_t, Running> running_;
  std::vector<ChildExit> ended_;
  std::function<void(const ChildExit&)> exitHandler_;
};

}  // namespace velmora::platform
