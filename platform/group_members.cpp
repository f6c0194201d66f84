// SPDX-License-Identifier: MIT
#include "platform/group_members.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace velmora::platform {

namespace {

// Room for a database entry, grown while the call asks for more.
template <class Entry, class Call>
bool LookUp(Entry& entry, std::vector<char>& buffer, Call call) {
  if (buffer.empty()) buffer.resize(4096);
  for (;;) {
    Entry* found = nullptr;
    const int rc = call(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> GroupAccounts(std::uint32_t gid) {
  std::vector<char> buffer;
  group entry{};
  if (!LookUp(entry, buffer, [gid](group* g, char* b, std::size_t n, group** r) {
        return getgrgid_r(gid, g, b, n, r);
      }))
    return std::nullopt;
  std::vector<std::string> names;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
    names.emplace_back(*member);
  std::vector<std::uint32_t> accounts;
  std::vector<char> userBuffer;
  for (const std::string& name : names) {
    passwd user{};
    const bool known =
        LookUp(user, userBuffer, [&name](passwd* p, char* b, std::size_t n, passwd** r) {
          return getpwnam_r(name.c_str(), p, b, n, r);
        });
    accounts.push_back(known ? user.pw_uid : kUnknownAccount);
  }
  // The account database is walked through one cursor per process.
  static std::mutex walking;
  const std::lock_guard<std::mutex> lock(walking);
  setpwent();
  std::vector<char> walkBuffer(4096);
  for (;;) {
    passwd user{};
    passwd* found = nullptr;
    const int rc = getpwent_r(&user, walkBuffer.data(), walkBuffer.size(), &found);
    if (rc == ERANGE && walkBuffer.size() < (std::size_t{1} << 24)) {
      walkBuffer.resize(walkBuffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) break;
    if (user.pw_gid == gid) accounts.push_back(user.pw_uid);
  }
  endpwent();
  return accounts;
}

}  // namespace velmora::platform
