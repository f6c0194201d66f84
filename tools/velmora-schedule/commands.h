// The commands of velmora-schedule: check, next, explain, due and status. Each reads what the
// scheduler would read, with the scheduler's own code (schedule/, the launcher's rules), and
// writes one document, text or JSON, to standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/reasons.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/next_runs.h"
#include "platform/platform.h"

namespace velmora::inspect {

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitWarnings = 1;
inline constexpr int kExitError = 2;

struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the command of options; argv0 locates this tool (for the default launch path).
int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output);

// Why a file is not a schedule: a stable code (not-found, not-readable, too-large,
// not-a-regular-file, not-a-property-list, root-not-a-dictionary, no-jobs, no-data-folder) and
// the reader's own text, which names the file.
struct ScheduleProblem {
  std::string code;
  std::string text;
};
ScheduleProblem ClassifyReadError(const ScheduleError& error);

}  // namespace velmora::inspect
