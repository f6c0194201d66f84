// SPDX-License-Identifier: MIT
// Read-only looks at other processes of this user and at files the scheduler would start:
// for the schedule tool, which must tell what a running scheduler sees and would do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform {

struct ProcessEntry {
  int pid = 0;
  std::string executable;  // resolved; " (deleted)" at its end when the file was replaced
};

// The executable's path without the " (deleted)" the kernel adds when the file was replaced.
std::string_view WithoutDeletedMark(std::string_view executable);

// The process pid when its real user is this process's real user, with its executable;
// nullopt when it has ended, is another user's, or its executable cannot be read.
std::optional<ProcessEntry> ProcessEntryOf(int pid);

// The processes whose real user is this process's real user and whose executable's file name
// is name, in the order of their pids (from /proc; empty where there is none). Processes that
// end while being looked at are left out.
std::vector<ProcessEntry> ProcessesNamed(std::string_view name);

// The environment a process of this user was started with (/proc/<pid>/environ), in order.
// The error when it cannot be read (the process ended, or belongs to another user).
Result<EnvironmentList> ProcessEnvironment(int pid);

// Why starting the file at path with posix_spawn would fail, as far as can be told without
// starting it: missing (ENOENT), not a regular file or not executable (EACCES), neither an
// ELF file nor a script (ENOEXEC). nullopt when it looks startable.
Result<void> LaunchProblem(const std::string& path);

}  // namespace velmora::platform
