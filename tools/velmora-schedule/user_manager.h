// SPDX-License-Identifier: MIT
// What decides whether the user's service manager runs the scheduler: the unit's enablement as
// the manager finds it on disk, and whether the manager outlives the user's last session.
#pragma once

#include <optional>
#include <string>

#include "platform/posix_variables.h"

namespace velmora::inspect {

inline constexpr const char* kUnitName = "velmora-scheduler.service";

struct UnitState {
  enum class Kind { NotInstalled, Masked, Enabled, Disabled } kind = Kind::NotInstalled;
  std::string path;  // the mask, the link that enables it, or the unit file found
};

// Read from the places the user's manager looks, in its order: the user's configuration
// ($XDG_CONFIG_HOME or ~/.config/systemd/user), /etc/systemd/user, /run/systemd/user, then
// the unit folders of packages. Masked: a link to /dev/null or an empty file in a
// configuration folder; enabled: a link in a default.target.wants folder.
UnitState ReadUnitState(const platform::Variables& variables = platform::OwnVariables());

// Whether the user's manager keeps running after the last session ends
// (/var/lib/systemd/linger/<user name>); nullopt when the user has no name.
std::optional<bool> LingerEnabled();

const char* UnitStateName(UnitState::Kind kind);

}  // namespace velmora::inspect
