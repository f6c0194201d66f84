// SPDX-License-Identifier: MIT
// Why a file is not a schedule, and what fixes a launch refusal, as the inspector tells them:
// both come from the one table of reasons (base/reasons.h).
#pragma once

#include <string>

#include "base/reasons.h"

namespace velmora::inspect {

// Why a file is not a schedule: the reason's stable code (not-found, not-readable, too-large,
// not-a-regular-file, not-a-property-list, root-not-a-dictionary, not-obeyed, ...) and the
// sentence the scheduler logs, which names the file.
struct ScheduleProblem {
  std::string code;
  std::string text;
};
ScheduleProblem ClassifyReadError(const ScheduleError& error);

// What makes a refused "command" or "oci" launchable.
std::string RefusalFix(LaunchRefusal refusal);

}  // namespace velmora::inspect
