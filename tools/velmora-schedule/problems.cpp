// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/problems.h"

namespace velmora::inspect {

// The fault's code from the reasons table, paired with the sentence Describe gives.
ScheduleProblem ClassifyReadError(const ScheduleError& error) {
  return {std::string(TextOf(error.fault).code), Describe(error)};
}

// The refusal's advice from the same table.
std::string RefusalFix(LaunchRefusal refusal) {
  return std::string(TextOf(refusal).advice);
}

}  // namespace velmora::inspect
