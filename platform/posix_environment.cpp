// SPDX-License-Identifier: MIT
#include "platform/posix_environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/path.h"
#include "platform/posix_files.h"
#include "platform/posix_instance_lock.h"

namespace velmora::platform {
namespace {

// Only a lone "/" keeps its slash: "/home/a//" becomes "/home/a", while "///" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsAbsolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::optional<std::string> resolved(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed with std::free once copied;
  // any missing or unreadable component gives nullopt.
  char* full = realpath(path.c_str(), nullptr);
  if (full == nullptr) return std::nullopt;
  std::string result(full);
  std::free(full);
  return result;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // S_ISREG rules out a folder, which access(X_OK) alone would accept because a folder is
  // searchable.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> passwordHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound, so 16384 bytes is the starting size instead.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Each ERANGE doubles the buffer until it reaches 1 MiB; an ERANGE past that falls through and
    // gives nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A missing or relative home directory is refused, the same rule homeFolder applies to HOME.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
      return std::nullopt;
    return withoutTrailingSlashes(found->pw_dir);
  }
}

}  // namespace

std::string BundlePathForExecutable(std::string_view executable) {
  std::vector<std::string_view> parts = PathComponents(executable);
  // For "/Apps/X.app/Contents/MacOS/x" the name "x" goes here, then "Contents" and "MacOS" go
  // below, leaving "/Apps/X.app".
  if (!parts.empty() && parts.back() != "/") parts.pop_back();  // the executable's own name
  if (parts.size() >= 2 && parts[parts.size() - 2] == "Contents" && parts.back() == "MacOS")
    parts.resize(parts.size() - 2);
  const std::string result = JoinPathComponents(parts);
  // A bare name with no folder ends up with no components, and "." stands for the current folder.
  return result.empty() ? "." : result;
}

std::optional<std::string> ExecutableFromArgv0(const std::string& argv0, const char* searchPath) {
  if (argv0.empty()) return std::nullopt;
  // Any slash makes argv0 a path in its own right, so PATH is not searched.
  if (argv0.find('/') != std::string::npos) return resolved(argv0);
  if (searchPath == nullptr) return std::nullopt;
  const std::string_view entries(searchPath);
  std::size_t start = 0;
  // The "<=" lets a trailing colon count: "/bin:" tries "/bin" and then ".". After the last entry,
  // start becomes size + 1, which ends the loop.
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string_view::npos) end = entries.size();
    const std::string folder(end > start ? entries.substr(start, end - start) : ".");
    const std::string candidate = folder + "/" + argv0;
    if (isExecutableFile(candidate)) return resolved(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> PosixEnvironment::executablePath() const {
#if defined(__linux__)
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    // readlink neither ends its text with a NUL nor reports truncation, so a result that fills the
    // buffer is read again with twice the room.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
#endif
  // Reached off Linux, or when /proc/self/exe cannot be read.
  const std::optional<std::string> path = variables_.get("PATH");
  return ExecutableFromArgv0(argv0_, path ? path->c_str() : nullptr);
}

std::string PosixEnvironment::bundlePath() {
  const std::optional<std::string> executable = executablePath();
  // An empty string rather than nullopt marks a missing executable.
  return executable ? BundlePathForExecutable(*executable) : std::string();
}

std::optional<std::string> PosixEnvironment::homeFolder() {
  // A relative HOME would make every folder below it depend on the current folder.
  if (const std::optional<std::string> home = variables_.get("HOME"); home && IsAbsolute(*home))
    return withoutTrailingSlashes(*home);
  return passwordHome();
}

std::optional<std::string> PosixEnvironment::applicationSupportFolder() {
  std::string folder;
#if defined(__APPLE__)
  const std::optional<std::string> home = homeFolder();
  if (!home) return std::nullopt;
  folder = AppendPathComponent(*home, "Library/Application Support");
#else
  if (const std::optional<std::string> data = variables_.get("XDG_DATA_HOME");
      data && IsAbsolute(*data)) {
    // A relative XDG_DATA_HOME is skipped, just as a relative HOME is.
    folder = withoutTrailingSlashes(*data);
  } else {
    const std::optional<std::string> home = homeFolder();
    if (!home) return std::nullopt;
    folder = AppendPathComponent(*home, ".local/share");
  }
#endif
  return folder;
}

std::optional<std::string> PosixEnvironment::runtimeFolder() {
  return UserRuntimeFolder(getuid());
}

std::optional<std::string> PosixEnvironment::groupContainersFolder() {
#if defined(__APPLE__)
  const std::optional<std::string> home = homeFolder();
  if (!home) return std::nullopt;
  return AppendPathComponent(*home, "Library/Group Containers");
#else
  // Elsewhere, this follows applicationSupportFolder, so XDG_DATA_HOME moves it as well.
  const std::optional<std::string> data = applicationSupportFolder();
  if (!data) return std::nullopt;
  return AppendPathComponent(*data, "Group Containers");
#endif
}

std::uint32_t PosixEnvironment::userId() {
  // The real user id is used, not the effective one.
  return getuid();
}

std::uint32_t PosixEnvironment::groupId() {
  return getgid();
}

}  // namespace velmora::platform
