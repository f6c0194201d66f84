// SPDX-License-Identifier: MIT
// Small fakes of the platform that record what they were asked.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/group_members.h"
#include "platform/platform.h"

namespace velmora::testing {

// Hands out the queued moments in order, then repeats the last one.
class FakeClock : public platform::Clock {
 public:
  std::vector<platform::LocalTime> moments{platform::LocalTime{}};
  std::size_t calls = 0;
  std::vector<double> slept;
  platform::LocalTime now() override {
    const platform::LocalTime& t = moments[std::min(calls, moments.size() - 1)];
    ++calls;
    return t;
  }
  std::function<void()> onSleep;  // what happens meanwhile, e.g. a writer finishing a file
  void sleep(double seconds) override {
    slept.push_back(seconds);
    if (onSleep) onSleep();
  }
  platform::ClockInfo info{"TZ=UTC0 (UTC, UTC+00:00)", 0};
  platform::ClockInfo describe() override { return info; }
};

// An in-memory tree: folders and files by absolute path.
class FakeFileTree : public platform::FileTree {
 public:
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::set<std::string> refuse;                    // createDirectories of these paths fails
  std::optional<platform::PathError> failPublish;  // publishNew fails with it, the name not taken
  std::vector<std::string> created;
  std::vector<std::string> read;

  bool exists(const std::string& path) override {
    return folders.count(path) != 0 || files.count(path) != 0;
  }
  Result<void, platform::PathError> createDirectories(const std::string& path) override {
    if (refuse.count(path) != 0) return platform::PathError{path, {"Permission denied", 13}};
    if (files.count(path) != 0) return platform::PathError{path, {"File exists", 17}};
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      if (files.count(path.substr(0, at)) != 0)
        return platform::PathError{path.substr(0, at), {"Not a directory", 20}};
    created.push_back(path);
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      folders.insert(path.substr(0, at));
    folders.insert(path);
    return {};
  }
  // Each file's status: its size, with every other field as set here (a changed content
  // keeps its identity unless a test changes it, as an in-place rewrite would).
  std::map<std::string, platform::FileInfo> infos;
  std::map<std::string, platform::ReadError> unreadable;  // readFile of these paths fails so
  std::vector<std::string> statted;

  platform::FileInfo infoOf(const std::string& path) {
    platform::FileInfo info = infos[path];
    info.size = static_cast<std::int64_t>(files[path].size());
    if (info.mode == 0) info.mode = 0100644;
    return info;
  }
  Result<platform::FileInfo> status(const std::string& path) override {
    statted.push_back(path);
    if (folders.count(path) != 0) return platform::FileInfo{.mode = 040755};
    if (files.count(path) == 0) return platform::Error{path + ": No such file or directory", 2};
    return infoOf(path);
  }
  std::set<std::string> accessLists;  // paths with an access control list
  bool hasAccessList(const std::string& path, const platform::FileInfo&) override {
    return accessLists.count(path) != 0;
  }
  Result<platform::FileContent, platform::ReadError> readFile(const std::string& path,
                                                              std::size_t limit) override {
    read.push_back(path);
    if (auto it = unreadable.find(path); it != unreadable.end()) return it->second;
    auto it = files.find(path);
    if (it == files.end())
      return platform::ReadError{platform::ReadFault::Missing, {"No such file or directory", 2}};
    if (it->second.size() > limit) return platform::ReadError{platform::ReadFault::TooLarge, {}};
    return platform::FileContent{it->second, infoOf(path), {}};
  }
  Result<void, platform::PublishError> publishNew(const std::string& path,
                                                  std::string_view content) override {
    using platform::PublishFault;
    if (failPublish) return platform::PublishError{PublishFault::Failed, *failPublish};
    const std::string folder = path.substr(0, path.rfind('/'));
    if (folders.count(folder) == 0) {
      return platform::PublishError{PublishFault::Failed, {path, {"No such file or directory", 2}}};
    }
    if (exists(path))
      return platform::PublishError{PublishFault::Taken, {path, {"File exists", 17}}};
    files[path] = std::string(content);
    return {};
  }
};

struct Launch {
  std::string path;
  std::vector<std::string> args;
  std::optional<platform::EnvironmentList> env;
  std::string label;
};

class FakeLauncher : public platform::Launcher {
 public:
  std::vector<Launch> launches;
  std::optional<platform::Error> failWith;
  std::function<void(const platform::ChildExit&)> exitHandler;
  int nextPid = 1000;
  platform::Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                               const std::optional<platform::EnvironmentList>& env,
                               std::string_view label) override {
    if (failWith) return *failWith;
    launches.push_back({path, args, env, std::string(label)});
    return nextPid++;
  }
  void onChildExit(std::function<void(const platform::ChildExit&)> handler) override {
    exitHandler = std::move(handler);
  }
};

// Keeps the error lines in lines (what most tests compare), every line, with its priority, in
// all, and every line written with its record in records (also in lines and all).
class FakeLog : public platform::Log {
 public:
  using Log::write;
  std::vector<std::string> lines;
  std::vector<std::pair<platform::Priority, std::string>> all;
  std::vector<platform::LogRecord> records;
  void write(platform::Priority priority, std::string_view message) override {
    if (priority == platform::Priority::Error) lines.emplace_back(message);
    all.emplace_back(priority, message);
  }
  void write(const platform::LogRecord& record) override {
    records.push_back(record);
    write(record.priority, record.message);
  }
};

class FakeTimer : public platform::Timer {
 public:
  std::vector<double> armed;
  std::function<void()> pending;
  // stopRequested() gives true from this call on (counted from 1); 0: never.
  std::size_t stopAtCall = 0;
  std::size_t stopCalls = 0;
  bool stopRequested() override { return stopAtCall != 0 && ++stopCalls >= stopAtCall; }
  void armOnce(double seconds, std::function<void()> fire) override {
    armed.push_back(seconds);
    pending = std::move(fire);
  }
  // Fires the armed timer, as the run loop would.
  void fire() {
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f();
  }
};

class FakeEnvironment : public platform::Environment {
 public:
  std::optional<std::string> support = "/home/u/.local/share";
  std::string bundle = "/opt/Velmora for MariaDB.app/Contents/Library/LoginItems/Scheduler.app";
  std::optional<std::string> home = "/home/u";
  std::optional<std::string> groups = "/home/u/.local/share/Group Containers";
  std::optional<std::string> runtime = "/run/user/1000";
  std::optional<std::string> applicationSupportFolder() override { return support; }
  std::optional<std::string> runtimeFolder() override { return runtime; }
  std::string bundlePath() override { return bundle; }
  std::optional<std::string> homeFolder() override { return home; }
  std::optional<std::string> groupContainersFolder() override { return groups; }
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t userId() override { return uid; }
  std::uint32_t groupId() override { return gid; }
};

// Hands out a set record of the scheduler before; keeps what it was told to record.
class FakeMinuteRecord : public platform::MinuteRecord {
 public:
  std::optional<platform::TestedMinute> before;
  bool invalid = false;                 // without before: something not valid stood there
  std::optional<platform::Error> fail;  // record() fails so while set
  struct Recorded {
    platform::LocalTime moment;
    bool startedJobs = false;
  };
  std::vector<Recorded> recorded;
  platform::PreviousMinute previous() override {
    using Kind = platform::PreviousMinute::Kind;
    return {before ? Kind::Found : invalid ? Kind::Invalid : Kind::None, before, "/fake/lock"};
  }
  Result<bool> record(const platform::LocalTime& moment, bool startedJobs) override {
    recorded.push_back({moment, startedJobs});
    if (fail) return *fail;
    return true;
  }
};

// Group lookups that answer when the test says so, with no thread: records the groups it was
// asked to look up, and hands out ready at the next take().
class FakeGroupLookups : public platform::GroupLookups {
 public:
  FakeGroupLookups() : GroupLookups([](std::uint32_t) { return Accounts(); }) {}
  std::vector<std::uint32_t> started;
  std::optional<Answer> ready;
  bool start(std::uint32_t gid) override {
    started.push_back(gid);
    return true;
  }
  std::optional<Answer> take() override { return std::exchange(ready, std::nullopt); }
};

// All fakes together, with the Platform that the logic takes.
struct FakePlatform {
  FakeClock clock;
  FakeFileTree files;
  FakeLauncher launcher;
  FakeLog log;
  FakeTimer timer;
  FakeEnvironment environment;
  platform::Platform platform{clock, files, launcher, log, timer, environment};
};

}  // namespace velmora::testing
