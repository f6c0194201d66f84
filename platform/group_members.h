// SPDX-License-Identifier: MIT
// Who belongs to a group, from the account databases (files, or whatever the name service
// is configured to ask).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::platform {

// A listed member whose name has no account.
inline constexpr std::uint32_t kUnknownAccount = UINT32_MAX;

// Every account in the group: its listed members (as user ids; kUnknownAccount for a name
// without an account) and every account whose primary group it is. nullopt when the group
// cannot be looked up.
std::optional<std::vector<std::uint32_t>> GroupAccounts(std::uint32_t gid);

}  // namespace velmora::platform
