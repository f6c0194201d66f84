// Starts processes with posix_spawn and lets them go; the run loop reaps them when they end.
#pragma once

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
  // directory" or "Permission denied".
  Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<EnvironmentList>& env, std::string_view label) override;
  void onChildExit(std::function<void(const ChildExit&)> handler) override {
    exitHandler_ = std::move(handler);
  }

 private:
  std::function<void(const ChildExit&)> exitHandler_;
};

}  // namespace velmora::platform
