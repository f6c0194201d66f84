// SPDX-License-Identifier: MIT
// Whether output goes to a person's terminal: for a tool that colours only there.
#pragma once

namespace velmora::platform {

// Whether the descriptor is a terminal (isatty); false on any error.
bool IsTerminal(int fd);

}  // namespace velmora::platform
