// One scheduler per user and edition: an exclusive lock on a file, held for the life of the
// process. Two schedulers would start every job twice.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix_fd.h"

namespace velmora::platform {

// The lock taken, or who has it.
struct InstanceLock {
  // Open and locked when this process took the lock; it keeps it until the descriptor is
  // closed or the process ends. Close-on-exec, so no job inherits it.
  UniqueFd held;
  // When held is closed: the process that has the lock; 0 when it cannot be told (a holder
  // in another pid namespace).
  pid_t holder = 0;
};

// Takes an exclusive fcntl lock on the whole file at path, made (mode 0600) when missing. The
// lock belongs to the process: when it ends, even killed, the lock is gone, so a stale file
// never blocks. The error's code is errno: a missing folder, no permission, a file system
// without locks.
Result<InstanceLock> TakeInstanceLock(const std::string& path);

// The pid of the process that has the lock on path (0 when it cannot be told); nullopt when
// none has it or the file does not exist. Only for another process than the holder: closing
// any descriptor of the file in the holding process would drop its lock, as fcntl locks
// belong to the process, not to the descriptor.
Result<std::optional<pid_t>> LockHolder(const std::string& path);

}  // namespace velmora::platform
