// The schedule file: a property list whose root dictionary holds "Jobs" and "oci".
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "plist/property_list.h"

namespace velmora {

inline constexpr const char* kScheduleFileName = "schedule.plist";

// The schedule file inside an edition folder; empty when the folder is unknown (empty).
std::string ScheduleFilePath(const std::string& editionFolder);

// Reads the schedule whole. nullopt when the file is missing, unreadable, larger than the
// reader's limit, not a property list, or its root is not a dictionary; all of these simply
// mean a pass without jobs, so none is reported.
std::optional<plist::Document> ReadScheduleFile(platform::FileTree& files, const std::string& path);

}  // namespace velmora
