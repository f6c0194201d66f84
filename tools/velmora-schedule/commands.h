// The commands of velmora-schedule: check, next, explain, due and status. Each reads what the
// scheduler would read, with the scheduler's own code (schedule/, the launcher's rules), and
// writes one document, text or JSON, to standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "base/reasons.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/common.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/next_runs.h"

namespace velmora::inspect {

struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the command of options; argv0 locates this tool (for the default launch path).
int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output);

}  // namespace velmora::inspect
