// SPDX-License-Identifier: MIT
#include "platform/group_members.h"

#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::platform {

namespace {

enum class Found : std::uint8_t { Yes, No, Failed };

// Room for a database entry, grown while the call asks for more. The not-found answers a
// lookup by key may give (getpwnam(3)) are not failures.
template <class Entry, class Call>
Found LookUp(Entry& entry, std::vector<char>& buffer, Call call) {
  if (buffer.empty()) buffer.resize(4096);
  for (;;) {
    Entry* found = nullptr;
    const int rc = call(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0) return found != nullptr ? Found::Yes : Found::No;
    return rc == ENOENT || rc == ESRCH ? Found::No : Found::Failed;
  }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> GroupAccounts(std::uint32_t gid) {
  std::vector<char> buffer;
  group entry{};
  if (LookUp(entry, buffer, [gid](group* g, char* b, std::size_t n, group** r) {
        return getgrgid_r(gid, g, b, n, r);
      }) != Found::Yes)
    return std::nullopt;
  std::vector<std::string> names;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
    names.emplace_back(*member);
  std::vector<std::uint32_t> accounts;
  std::vector<char> userBuffer;
  for (const std::string& name : names) {
    passwd user{};
    const Found found =
        LookUp(user, userBuffer, [&name](passwd* p, char* b, std::size_t n, passwd** r) {
          return getpwnam_r(name.c_str(), p, b, n, r);
        });
    if (found == Found::Failed) return std::nullopt;
    accounts.push_back(found == Found::Yes ? user.pw_uid : kUnknownAccount);
  }
  // The account database is walked through one cursor per process.
  static std::mutex walking;
  const std::lock_guard<std::mutex> lock(walking);
  setpwent();
  std::vector<char> walkBuffer(4096);
  bool failed = false;
  for (;;) {
    passwd user{};
    passwd* found = nullptr;
    const int rc = getpwent_r(&user, walkBuffer.data(), walkBuffer.size(), &found);
    if (rc == ERANGE && walkBuffer.size() < (std::size_t{1} << 24)) {
      walkBuffer.resize(walkBuffer.size() * 2);
      continue;
    }
    // ENOENT ends the list; any other answer cuts it short.
    if (rc != 0 || found == nullptr) {
      failed = rc != 0 && rc != ENOENT;
      break;
    }
    if (user.pw_gid == gid) accounts.push_back(user.pw_uid);
  }
  endpwent();
  if (failed) return std::nullopt;
  return accounts;
}

struct GroupLookups::Shared {
  std::mutex mutex;
  bool running = false;
  std::optional<Answer> answer;
};

GroupLookups::GroupLookups(LookUp lookUp)
    : shared_(std::make_shared<Shared>()), lookUp_(std::move(lookUp)) {}

GroupLookups::~GroupLookups() = default;

bool GroupLookups::start(std::uint32_t gid) {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->running) return false;
    shared_->running = true;
  }
  // The thread takes no signal: the run loop reads them from the main thread alone, and a
  // stop must not be taken by a thread inside the name service.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  bool started = true;
  try {
    std::thread([shared = shared_, lookUp = lookUp_, gid] {
      Accounts accounts = lookUp(gid);
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->answer = Answer{gid, std::move(accounts)};
      shared->running = false;
    }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  if (!started) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->running = false;
  }
  return started;
}

std::optional<GroupLookups::Answer> GroupLookups::take() {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  std::optional<Answer> answer = std::move(shared_->answer);
  shared_->answer.reset();
  return answer;
}

}  // namespace velmora::platform
