// SPDX-License-Identifier: MIT
#include "platform/posix_terminal.h"

#include <unistd.h>

namespace velmora::platform {

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

}  // namespace velmora::platform
