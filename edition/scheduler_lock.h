// SPDX-License-Identifier: MIT
// Where the scheduler of an edition takes the lock that keeps it to one per schedule.
#pragma once

#include <optional>
#include <string>

#include "edition/edition.h"
#include "platform/platform.h"

namespace velmora {

// velmora-scheduler-<bundle id>-<hash of the edition folder's path>.lock in the user's runtime
// folder, or in the edition folder (made when missing) when the user has none. The name holds
// the schedule, so a scheduler for another data folder (a demo) runs beside the user's own
// while two for the same schedule never do. The empty string when the edition has no bundle
// id or the edition folder cannot be had.
std::string SchedulerLockPath(platform::Platform& platform,
                              ServerType type = GetServerTypeForCurrentApp());

// The same path for another program, made without creating anything: in runtimeFolder when
// there is one, else in editionFolder, named after editionFolder, whose schedule it guards. Empty
// when the edition has no bundle id or editionFolder is empty.
std::string SchedulerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                const std::string& editionFolder,
                                ServerType type = GetServerTypeForCurrentApp());

// Sixteen hexadecimal digits of the FNV-1a hash of text: stable across builds and systems.
std::string ShortHash(std::string_view text);

}  // namespace velmora
