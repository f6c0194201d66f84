// Why a file is not a schedule, and what fixes a launch refusal, told from the reader's and
// the compiler's errors. Kept apart so a typed reason can replace them in one place.
#pragma once

#include <string>

#include "platform/platform.h"

namespace velmora::inspect {

// Why a file is not a schedule: a stable code (not-found, not-readable, too-large,
// not-a-regular-file, not-a-property-list, root-not-a-dictionary, no-jobs, no-data-folder) and
// the reader's own text, which names the file.
struct ScheduleProblem {
  std::string code;
  std::string text;
};
ScheduleProblem ClassifyReadError(const platform::Error& error);

// What makes a refused "command" or "oci" launchable.
std::string RefusalFix(const std::string& refusal);

}  // namespace velmora::inspect
