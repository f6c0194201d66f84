// SPDX-License-Identifier: MIT
// The commands of velmora-schedule: check, next, explain, due, status and last. Each reads
// what the scheduler would read, with the scheduler's own code (schedule/, the launcher's
// rules), builds its findings (findings.h) and has them written as text or JSON (render.h).
#pragma once

#include <string>

#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/common.h"

namespace velmora::inspect {

// Runs the command of options; argv0 locates this tool (for the default launch path).
int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output);

// check and next (check.cpp), explain, due and status: each in its own file.
int CheckCommand(const Options& options, const std::string& argv0, CommandOutput& output);
int ExplainCommand(const Options& options, CommandOutput& output);
int DueCommand(const Options& options, const std::string& argv0, CommandOutput& output);
int StatusCommand(const Options& options, const std::string& argv0, CommandOutput& output);

}  // namespace velmora::inspect
