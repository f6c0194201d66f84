// SPDX-License-Identifier: MIT
// Where the scheduler of an edition takes the lock that keeps it to one per schedule.
#pragma once

#include <optional>
#include <string>

#include "edition/edition.h"
#include "platform/platform.h"

namespace velmora {

// The file velmora-scheduler.lock in the edition folder, beside the schedule it guards (the
// folder is made when missing), and the lock of the 1.0.0 scheduler (SchedulerFormerLockPathIn)
// to hold as well. The kernel locks the file, not its name, so every spelling of the folder
// meets the same lock, and a scheduler for another data folder (a demo) runs beside the user's
// own. lock is empty when the edition has no bundle id, or, with retry, when the edition folder
// cannot be had now.
platform::LockPaths SchedulerLockPath(platform::Platform& platform,
                                      ServerType type = GetServerTypeForCurrentApp());

// The lock's path for another program, made without creating anything; empty when the edition
// has no bundle id or editionFolder is empty.
std::string SchedulerLockPathIn(const std::string& editionFolder,
                                ServerType type = GetServerTypeForCurrentApp());

// Where the 1.0.0 scheduler kept its lock: velmora-scheduler-<bundle id>-<hash of the edition
// folder's path as spelled>.lock in runtimeFolder when there is one, else in editionFolder.
// Empty when the edition has no bundle id or editionFolder is empty.
std::string SchedulerFormerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                      const std::string& editionFolder,
                                      ServerType type = GetServerTypeForCurrentApp());

// Sixteen hexadecimal digits of the FNV-1a hash of text: stable across builds and systems.
std::string ShortHash(std::string_view text);

}  // namespace velmora
