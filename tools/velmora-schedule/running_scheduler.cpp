// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/running_scheduler.h"

#include <algorithm>
#include <cstdlib>

#include "edition/edition.h"
#include "edition/scheduler_lock.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/posix_instance_lock.h"
#include "platform/posix_processes.h"
#include "platform/posix_variables.h"

namespace velmora::inspect {

namespace {

// The pid holding this user's and edition's lock, in the edition folder this shell's variables
// name; 0 when it is held by a process that cannot be told (another host, another pid
// namespace).
std::optional<int> LockHolderPid(const std::optional<std::string>& data) {
  // No data folder gives an empty argument. When the lock path comes back empty, the lock is not
  // looked for.
  const std::string path = SchedulerLockPathIn(data ? EditionFolderPath(*data) : std::string());
  if (path.empty()) return std::nullopt;
  const platform::Result<std::optional<pid_t>> holder = platform::LockHolder(path);
  // A failed read and an unheld lock both give nullopt. A holder reported as 0 passes through as
  // 0.
  if (!holder || !*holder) return std::nullopt;
  return static_cast<int>(**holder);
}

// One folder, however each path spells it.
bool SameFolder(const std::string& a, const std::optional<std::string>& b) {
  if (a.empty() || !b || b->empty()) return false;
  // Equal spellings match at once; otherwise the folders match only when both stat and share
  // device and inode.
  if (a == *b) return true;
  platform::PosixFileTree files;
  const platform::Result<platform::FileInfo> x = files.status(a);
  const platform::Result<platform::FileInfo> y = files.status(*b);
  return x && y && x->device == y->device && x->inode == y->inode;
}

}  // namespace

std::vector<RunningScheduler> FindRunningSchedulers() {
  const std::vector<platform::ProcessEntry> named =
      platform::ProcessesNamed(kSchedulerExecutableName);
  const std::optional<std::string> data = platform::PosixEnvironment("").applicationSupportFolder();
  const std::optional<int> holder = LockHolderPid(data);
  std::vector<RunningScheduler> found;
  // A lock holder that cannot be told still gets a pid 0 entry, so the caller sees that a
  // scheduler serves.
  if (holder && *holder == 0) {
    // A scheduler runs for this data folder, though nothing tells which process it is.
    RunningScheduler unknown;
    unknown.dataFolder = data.value_or("");
    unknown.holdsLock = true;
    unknown.readsOurs = true;
    unknown.environmentError = "its pid is not known";
    found.push_back(std::move(unknown));
  }
  std::vector<platform::ProcessEntry> processes;
  // A holder whose executable name differs is listed first. If its entry cannot be read, it gets a
  // placeholder name.
  if (holder && *holder != 0 &&
      std::none_of(named.begin(), named.end(),
                   [&](const platform::ProcessEntry& p) { return p.pid == *holder; })) {
    processes.push_back(platform::ProcessEntryOf(*holder).value_or(
        platform::ProcessEntry{*holder, "(holds the lock)"}));
  }
  processes.insert(processes.end(), named.begin(), named.end());
  for (const platform::ProcessEntry& process : processes) {
    RunningScheduler scheduler;
    scheduler.pid = process.pid;
    scheduler.executable = process.executable;
    // holdsLock compares pids only, so just the entry with the holder's pid gets it.
    scheduler.holdsLock = holder && *holder == process.pid;
    platform::Result<platform::EnvironmentList> environment =
        platform::ProcessEnvironment(process.pid);
    if (environment) {
      // Its data folder by the one rule there is, under its own variables.
      const platform::ListedVariables its(*environment);
      platform::PosixEnvironment paths(process.executable, its);
      // Each process's folder is derived from its own variables, not from this shell's.
      scheduler.dataFolder = paths.applicationSupportFolder().value_or("");
      scheduler.environment = std::move(*environment);
      // Without a readable environment, readsOurs stays false unless the process holds the lock.
      scheduler.readsOurs = SameFolder(scheduler.dataFolder, data);
    } else {
      scheduler.environmentError = environment.error().description;
    }
    scheduler.readsOurs = scheduler.readsOurs || scheduler.holdsLock;
    found.push_back(std::move(scheduler));
  }
  return found;
}

// The returned pointer points into `running` and is valid only while that vector lives unchanged.
const RunningScheduler* ServingScheduler(const std::vector<RunningScheduler>& running) {
  for (const RunningScheduler& scheduler : running) {
    if (scheduler.holdsLock) return &scheduler;
  }
  for (const RunningScheduler& scheduler : running) {
    if (scheduler.readsOurs) return &scheduler;
  }
  return nullptr;
}

std::optional<std::string> ValueIn(const platform::EnvironmentList& list, const std::string& name) {
  for (const auto& [key, value] : list) {
    // Returns the first entry for a name; later duplicates are ignored.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<VariableDifference> CompareSeeingVariables(const platform::EnvironmentList& theirs) {
  std::vector<VariableDifference> differences;
  for (const char* name : kSeeingVariables) {
    VariableDifference difference{name, ValueIn(theirs, name), platform::variable(name)};
    // Absent on both sides counts as equal, but absent against empty counts as a difference.
    if (difference.theirs != difference.ours) differences.push_back(std::move(difference));
  }
  return differences;
}

}  // namespace velmora::inspect
