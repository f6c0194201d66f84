// SPDX-License-Identifier: MIT
// Who belongs to a group, from the account databases (files, or whatever the name service
// is configured to ask).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::platform {

// A listed member whose name has no account.
inline constexpr std::uint32_t kUnknownAccount = UINT32_MAX;

// Every account in the group: its listed members (as user ids; kUnknownAccount for a name
// without an account) and every account the database lists with the group as its primary
// group. nullopt when the group cannot be looked up or any lookup on the way fails: a list
// cut short by an error would leave out the very account that matters. Only accounts the
// databases enumerate are seen: a directory service that answers for a name but does not list
// it hides an account whose primary group this is.
std::optional<std::vector<std::uint32_t>> GroupAccounts(std::uint32_t gid);

// Runs group lookups one at a time on a thread of its own, so that a slow or stuck account
// database never holds up the caller, which asks for the answer when it likes. A lookup that
// never returns keeps its thread; the process does not wait for it when it exits.
class GroupLookups {
 public:
  using Accounts = std::optional<std::vector<std::uint32_t>>;
  using LookUp = std::function<Accounts(std::uint32_t gid)>;
  explicit GroupLookups(LookUp lookUp = GroupAccounts);
  ~GroupLookups();
  GroupLookups(const GroupLookups&) = delete;
  GroupLookups& operator=(const GroupLookups&) = delete;

  // Starts looking up gid; false while the last lookup still runs (or no thread could be made).
  bool start(std::uint32_t gid);
  struct Answer {
    std::uint32_t gid = 0;
    Accounts accounts;
  };
  // The answer of a lookup that ended since the last call, once.
  std::optional<Answer> take();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  LookUp lookUp_;
};

}  // namespace velmora::platform
