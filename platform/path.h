// SPDX-License-Identifier: MIT
// Slash-separated paths as plain text: nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The components of a path in order; an absolute path has the root "/" as its first
// component. Empty components (repeated or trailing slashes) are dropped.
std::vector<std::string_view> PathComponents(std::string_view path);

// The components joined with single slashes; a leading root component makes it absolute.
std::string JoinPathComponents(const std::vector<std::string_view>& components);

// path, one "/" and component; the component alone when path is empty.
std::string AppendPathComponent(std::string_view path, std::string_view component);

}  // namespace velmora::platform
