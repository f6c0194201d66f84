// Command files: the next free N.cmd in the edition's group job folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edition/edition.h"
#include "platform/platform.h"

namespace velmora {

inline constexpr const char* kTeamIdentifier = "K3DW8QXN5T";

// The group job folder for a home folder. A sandboxed home (.../Library/Containers/<C>/Data)
// reaches the user's own Group Containers folder three levels up, and the path keeps those
// ".." components as the reader of these files expects. Any other home would climb out of
// the user's folders, so there the folder goes under groupContainers instead.
std::string GroupJobFolder(std::string_view home, std::string_view groupContainers,
                           std::string_view bundleId);

// Writes text, as its UTF-8 bytes and nothing added, into N.cmd with the lowest free N >= 1 of
// the group job folder, creating the folders on the way. Anything standing at a name (a
// folder, a link) counts as taken. The file appears under its name only complete (except on a
// file system that can neither link nor rename without replacing, where a reader may see it
// partial for a moment), and a name another writer claimed first is skipped, so concurrent
// writers never lose a command.
// A failure is logged once as "error in writing file: %@"; the caller learns nothing.
void WriteCommandFile(platform::Platform& platform, ServerType type, std::string_view text);

}  // namespace velmora
