// SPDX-License-Identifier: MIT
// Giving freed memory back to the system, for a process that idles all day.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora::platform {

// Returns the free pages of the heap to the system. Worth it after a large structure was
// replaced (a reloaded schedule), not on every pass: it costs several passes' worth of time.
inline void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace velmora::platform
