#include "platform/posix_instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_error.h"

namespace velmora::platform {
namespace {

flock WholeFileWriteLock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  return lock;
}

// Who holds a lock that would conflict with ours: nullopt when none does.
Result<std::optional<pid_t>> Holder(int fd, const std::string& path) {
  flock probe = WholeFileWriteLock();
  if (fcntl(fd, F_GETLK, &probe) != 0) return ErrnoError(path, errno);
  if (probe.l_type == F_UNLCK) return std::optional<pid_t>();
  return std::optional<pid_t>(probe.l_pid);
}

}  // namespace

Result<InstanceLock> TakeInstanceLock(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return ErrnoError(path, errno);
  // A holder that lets go between our attempt and our question is asked about again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    flock lock = WholeFileWriteLock();
    if (fcntl(fd.get(), F_SETLK, &lock) == 0) return InstanceLock{std::move(fd), 0};
    if (errno != EACCES && errno != EAGAIN) return ErrnoError(path, errno);
    Result<std::optional<pid_t>> holder = Holder(fd.get(), path);
    if (!holder) return holder.error();
    if (*holder) return InstanceLock{UniqueFd(), **holder};
  }
  return ErrnoError(path, EAGAIN);
}

Result<std::optional<pid_t>> LockHolder(const std::string& path) {
  // Read-only is enough to ask, so any process of the user can.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<pid_t>();
    return ErrnoError(path, errno);
  }
  return Holder(fd.get(), path);
}

}  // namespace velmora::platform
