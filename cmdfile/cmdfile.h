// SPDX-License-Identifier: MIT
// Command files: the next free N.cmd in the edition's group job folder.
#pragma once

#include <cstdint>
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

// Why no command file was written.
enum class CommandFileFault : std::uint8_t {
  NoBundleIdentifier,  // the edition has none, so there is no group job folder
  NoHomeFolder,        // the home or the group containers folder cannot be found
  FolderNotMade,       // detail: the folder that could not be made, and why
  NotWritten,          // detail: the file that could not be written, and why
  NoFreeNumber,        // every number up to INT32_MAX is taken
};
struct CommandFileError {
  CommandFileFault fault = CommandFileFault::NotWritten;
  std::string detail;
  bool operator==(const CommandFileError&) const = default;
};
// The words of the line "error in writing file: %@", e.g. "the home folder cannot be found".
std::string Describe(const CommandFileError& error);

// Writes text, as its UTF-8 bytes and nothing added, into N.cmd with the lowest free N >= 1 of
// the group job folder, creating the folders on the way. Anything standing at a name (a
// folder, a link) counts as taken. The file appears under its name only complete (except on a
// file system that can neither link nor rename without replacing, where a reader may see it
// partial for a moment), and a name another writer claimed first is skipped, so concurrent
// writers never lose a command. The path written; otherwise why nothing was. Nothing is
// logged here.
Result<std::string, CommandFileError> WriteCommandFile(platform::Platform& platform,
                                                       ServerType type, std::string_view text);

}  // namespace velmora
