// SPDX-License-Identifier: MIT
#include "platform/posix_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "platform/posix_error.h"
#include "platform/posix_fd.h"

namespace velmora::platform {

namespace {

// The kernel appends this mark to the target of /proc/<pid>/exe when the running executable's file
// has been deleted or replaced.
constexpr std::string_view kDeleted = " (deleted)";

// readlink does not add a terminating NUL and silently truncates, so a result that fills the whole
// buffer is treated as failure, like an error or an empty link.
std::optional<std::string> executableOf(int pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(PATH_MAX);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The real user id of a process, from the "Uid:" line of its status.
std::optional<uid_t> realUserOf(int pid) {
  // The "Uid:" line holds the real, effective, saved and filesystem ids in that order, so the
  // first number read is the real one; a status that cannot be opened yields no line and nullopt.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long uid = -1;
    if (fields >> uid && uid >= 0) return static_cast<uid_t>(uid);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string_view fileName(std::string_view path) {
  // Stripping the mark first lets a process whose binary was replaced still match, e.g.
  // "/usr/bin/foo (deleted)" gives "foo".
  path = WithoutDeletedMark(path);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<std::string> readWhole(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ErrnoError(path, errno);
  std::string bytes;
  char buffer[65536];
  // Reads until read returns 0 rather than trusting a file size, retrying on EINTR; any other
  // error discards what was read.
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError(path, errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view WithoutDeletedMark(std::string_view executable) {
  // The size must exceed the mark's, so a string that is exactly " (deleted)" comes back
  // unchanged.
  if (executable.size() > kDeleted.size() &&
      executable.substr(executable.size() - kDeleted.size()) == kDeleted)
    executable.remove_suffix(kDeleted.size());
  return executable;
}

std::optional<ProcessEntry> ProcessEntryOf(int pid) {
  const std::optional<uid_t> owner = realUserOf(pid);
  // Processes of another real user, or whose status cannot be read, are left out.
  if (!owner || *owner != getuid()) return std::nullopt;
  std::optional<std::string> executable = executableOf(pid);
  if (!executable) return std::nullopt;
  return ProcessEntry{pid, std::move(*executable)};
}

std::vector<ProcessEntry> ProcessesNamed(std::string_view name) {
  std::vector<ProcessEntry> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Non-numeric entries such as "self" parse as 0 and are skipped, as is anything with trailing
    // characters or beyond int.
    if (pid <= 0 || pid > INT_MAX || *end != '\0') continue;
    std::optional<ProcessEntry> process = ProcessEntryOf(static_cast<int>(pid));
    if (!process || fileName(process->executable) != name) continue;
    found.push_back(std::move(*process));
  }
  closedir(proc);
  // readdir gives no particular order, so results are sorted by pid.
  std::sort(found.begin(), found.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return found;
}

Result<EnvironmentList> ProcessEnvironment(int pid) {
  Result<std::string> bytes = readWhole("/proc/" + std::to_string(pid) + "/environ");
  if (!bytes) return bytes.error();
  EnvironmentList list;
  std::string_view rest = *bytes;
  // Entries are NUL-separated and split at the first '='; an entry without '=' is dropped, and a
  // last entry without a trailing NUL is still taken. "A=1\0B\0C=x=y" gives A=1 and C=x=y.
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view assignment = rest.substr(0, end);
    const std::size_t equals = assignment.find('=');
    if (equals != std::string_view::npos)
      list.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return list;
}

// Checks in order: stat's errno, EACCES for a non-regular or non-executable file, then ENOEXEC
// unless the first bytes are the ELF magic or "#!".
Result<void> LaunchProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ErrnoError(errno);
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return ErrnoError(EACCES);
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};  // execute-only: the kernel will judge it
  char head[4] = {};
  const ssize_t n = read(fd.get(), head, sizeof head);
  const bool elf =
      n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  if (!elf && !script) return ErrnoError(ENOEXEC);
  return {};
}

}  // namespace velmora::platform
