// SPDX-License-Identifier: MIT
// The scheduler processes running for this user, and what they see that this shell may not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::inspect {

inline constexpr const char* kSchedulerExecutableName = "velmora-scheduler";

// The variables that decide what a scheduler sees: its zone, its week, its data folder.
inline constexpr const char* kSeeingVariables[] = {"TZ",   "TZDIR",   "LC_ALL",        "LC_TIME",
                                                   "LANG", "LOCPATH", "XDG_DATA_HOME", "HOME"};

struct RunningScheduler {
  // 0 for the holder of the lock when the lock does not tell its process (a holder on another
  // host or in another pid namespace); then executable is empty.
  int pid = 0;
  std::string executable;
  // Its environment as it was started; nullopt with the reason when it cannot be read.
  std::optional<platform::EnvironmentList> environment;
  std::string environmentError;
  // The data folder it reads its schedule under, by its own XDG_DATA_HOME and HOME; empty
  // when its environment is unknown.
  std::string dataFolder;
  // It holds the single-instance lock of this user and edition, as this shell finds the lock.
  bool holdsLock = false;
  // It reads this shell's data folder: it holds the lock, or its data folder is the same
  // folder however it is spelt (the same device and inode).
  bool readsOurs = false;
};

// The schedulers running for this user: the holder of the single-instance lock of this user
// and edition (found in the edition folder of this shell's data folder), and
// any other process of this user whose executable is named velmora-scheduler (/proc), which
// finds one started with another runtime folder or of another build.
std::vector<RunningScheduler> FindRunningSchedulers();

// The lock's holder, else the first of them that reads this shell's data folder: the one that
// runs this user's jobs from that folder. nullptr when none does.
const RunningScheduler* ServingScheduler(const std::vector<RunningScheduler>& running);

// A variable of kSeeingVariables whose value differs between a scheduler and this process.
struct VariableDifference {
  std::string name;
  std::optional<std::string> theirs;
  std::optional<std::string> ours;
};
std::vector<VariableDifference> CompareSeeingVariables(const platform::EnvironmentList& theirs);

// A variable's value in an environment list: the first one, as the C library's getenv takes
// it; nullopt when absent.
std::optional<std::string> ValueIn(const platform::EnvironmentList& list, const std::string& name);

}  // namespace velmora::inspect
