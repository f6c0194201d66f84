// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/user_manager.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/posix_environment.h"

namespace velmora::inspect {

namespace {

// lstat does not follow links, so a dangling link still counts as present and a link in a wants
// folder is found even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A mask: a link to /dev/null, or an empty file, named as the unit.
bool IsMask(const std::string& path) {
  struct stat st {};
  // A path that cannot be stat'ed, missing or unreadable, is not a mask.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the n bytes it returned;
    // only a target spelled exactly "/dev/null" counts, not a relative or longer path to it.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/null";
  }
  // A link always returns above, so a link to an empty file is not a mask; only a regular file of
  // size zero is.
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

std::vector<std::string> ConfigFolders(const platform::Variables& variables) {
  std::vector<std::string> folders;
  const std::optional<std::string> config = variables.get("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is used only when set, non-empty and absolute; otherwise the home folder is
  // used, and when there is none the list starts at /etc.
  if (config && !config->empty() && (*config)[0] == '/') {
    folders.push_back(*config + "/systemd/user");
  } else if (const std::optional<std::string> home =
                 platform::PosixEnvironment("", variables).homeFolder()) {
    folders.push_back(*home + "/.config/systemd/user");
  }
  // The order is the search order: ReadUnitState returns at the first folder that matches, so the
  // user's folder overrides /etc and /run.
  folders.push_back("/etc/systemd/user");
  folders.push_back("/run/systemd/user");
  return folders;
}

std::vector<std::string> PackageFolders(const platform::Variables& variables) {
  std::vector<std::string> folders;
  // The application support folder, when there is one, comes before the fixed package folders and
  // so overrides them.
  if (const std::optional<std::string> data =
          platform::PosixEnvironment("", variables).applicationSupportFolder())
    folders.push_back(*data + "/systemd/user");
  for (const char* folder :
       {"/usr/local/lib/systemd/user", "/usr/lib/systemd/user", "/lib/systemd/user"})
    folders.push_back(folder);
  return folders;
}

}  // namespace

UnitState ReadUnitState(const platform::Variables& variables) {
  const std::vector<std::string> config = ConfigFolders(variables);
  for (const std::string& folder : config) {
    if (IsMask(folder + "/" + kUnitName))
      return {UnitState::Kind::Masked, folder + "/" + kUnitName};
  }
  std::vector<std::string> all = config;
  const std::vector<std::string> packages = PackageFolders(variables);
  all.insert(all.end(), packages.begin(), packages.end());
  for (const std::string& folder : all) {
    const std::string link = folder + "/default.target.wants/" + kUnitName;
    if (Exists(link)) return {UnitState::Kind::Enabled, link};
  }
  for (const std::string& folder : all) {
    if (Exists(folder + "/" + kUnitName))
      return {UnitState::Kind::Disabled, folder + "/" + kUnitName};
  }
  // Nothing found: Kind::NotInstalled with an empty path.
  return {};
}

std::optional<bool> LingerEnabled() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system gives no size hint, so the buffer falls back to 16384
  // bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Any error, including a buffer too small for the entry, and a uid with no entry, all give
  // nullopt, as no retry is made.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return std::nullopt;
  // Any file or link of that name counts, since Exists uses lstat.
  return Exists(std::string("/var/lib/systemd/linger/") + found->pw_name);
}

const char* UnitStateName(UnitState::Kind kind) {
  switch (kind) {
    case UnitState::Kind::Masked:
      return "masked";
    case UnitState::Kind::Enabled:
      return "enabled";
    case UnitState::Kind::Disabled:
      return "disabled";
    case UnitState::Kind::NotInstalled:
      break;
  }
  // NotInstalled breaks out to this return, as does any value outside the four kinds.
  return "not-installed";
}

}  // namespace velmora::inspect
