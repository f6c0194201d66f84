// Where the scheduler of an edition takes the lock that keeps it to one per user.
#pragma once

#include <string>

#include "edition/edition.h"
#include "platform/platform.h"

namespace velmora {

// <runtime folder>/velmora-scheduler-<bundle id>.lock, or the same name in the edition folder
// (made when missing) when the user has no runtime folder. The empty string when the edition
// has no bundle id, or there is no runtime folder and the edition folder cannot be had.
std::string SchedulerLockPath(platform::Platform& platform,
                              ServerType type = GetServerTypeForCurrentApp());

// The same path for another program, made without creating anything: runtimeFolder when
// there is one, else editionFolder. Empty when the edition has no bundle id or there is
// neither folder.
std::string SchedulerLockPathIn(const std::optional<std::string>& runtimeFolder,
                                const std::string& editionFolder,
                                ServerType type = GetServerTypeForCurrentApp());

}  // namespace velmora
