// Starts the edition's main executable for a due job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edition/edition.h"
#include "platform/platform.h"
#include "platform/plist.h"

namespace velmora {

// The edition's main executable, found from the scheduler's own bundle: three components up
// from the bundle path, then "MacOS" and the edition's application name. So the scheduler's
// bundle must sit two folders below the Contents folder of the main application's bundle.
// nullopt when the bundle path has three components or fewer (the root counts as one), or
// the edition has no application name.
std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type);

// Launches one due job: the entry's "command" strings become the arguments (no shell), the
// schedule's "oci" dictionary, when present, the whole environment. A launch that cannot be
// made is logged as one line naming the launch path and the reason; nothing is thrown.
void LaunchJob(platform::Platform& platform, plist::Value entry, plist::Value schedule,
               ServerType type);

}  // namespace velmora
