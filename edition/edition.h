// SPDX-License-Identifier: MIT
// The edition table, the edition of this build, and the edition's support folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmora {

// Code of an edition: 1 to 6 for single server kinds, 50 for the combined one; 0 means none.
using ServerType = std::int32_t;

// Name of the company folder under the user's Application Support folder.
extern const char* const VELMORA_Company_Name;

// Each lookup gives nullopt for a code that names no edition.
std::optional<std::string_view> AppNameByServerType(ServerType type);
std::optional<std::string_view> AppFolderNameByServerType(ServerType type);
std::optional<std::string_view> AppIDByServerType(ServerType type);

// The edition this build serves, fixed when it is built.
ServerType GetServerTypeForCurrentApp();

// <Application Support>/Ostrakon, created when missing. The empty string when the
// Application Support folder cannot be had or the folder cannot be created (the latter is
// logged as "error when creating path %@: %@").
std::string CompanyApplicationSupportFolder(platform::Platform& platform);

// <company folder>/Velmora CC/<edition folder name>, created when missing (a failure there is
// silent: whoever uses the folder finds it missing). The empty string when the company
// folder is unavailable or the edition has no folder name: then nothing is created, as a
// relative path would land wherever the process happens to stand.
std::string VelmoraApplicationSupportFolder(platform::Platform& platform,
                                            ServerType type = GetServerTypeForCurrentApp());

}  // namespace velmora

namespace velmora {

// The path of the edition folder below the user's Application Support folder, worked out
// without looking at or creating anything: <applicationSupport>/Ostrakon/Velmora CC/<edition
// folder name>. Empty when applicationSupport is empty or the edition has no folder name.
std::string EditionFolderPath(std::string_view applicationSupport,
                              ServerType type = GetServerTypeForCurrentApp());

}  // namespace velmora
