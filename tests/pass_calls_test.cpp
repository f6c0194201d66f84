// SPDX-License-Identifier: MIT
// What the real scheduler asks of the kernel in a pass that finds nothing changed, traced with
// strace: a scheduler runs all day for every logged-in user, and each call is paid 1,440 times.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scheduler_bundle.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::FaketimeLibrary;
using testing::kFaketimeWorks;
using testing::ReadAll;
using testing::WaitFor;
using testing::WriteAll;

// The traced process's calls, one per line of an `strace -f` trace ("<pid> name(args) = ..."),
// each with its arguments.
std::vector<std::string> Calls(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // strace pads the pid to five columns: "123   read(...".
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(' ', space);
    if (start == std::string::npos) continue;
    std::string call = line.substr(start);
    if (call.starts_with("---") || call.starts_with("+++") || call.starts_with("<...")) continue;
    calls.push_back(call);
  }
  return calls;
}

// The read of the timer's expiry count: eight bytes.
bool ExpiryRead(const std::string& call) {
  return call.starts_with("read(") && call.find(", 8)") != std::string::npos &&
         call.ends_with("= 8");
}

// The calls of each pass that the timer started: from its expiry read to the wait after it.
std::vector<std::vector<std::string>> TimerPasses(const std::vector<std::string>& calls) {
  std::vector<std::vector<std::string>> passes;
  bool inPass = false;
  for (const std::string& call : calls) {
    if (ExpiryRead(call)) {
      passes.emplace_back();
      inPass = true;
    }
    if (!inPass) continue;
    passes.back().push_back(call.substr(0, call.find('(')));
    if (call.starts_with("poll(") || call.starts_with("epoll_wait(") ||
        call.starts_with("epoll_pwait("))
      inPass = false;
  }
  return passes;
}

// A trace of the real scheduler over a minute that lasts two real seconds, from its start
// until passes() timer passes were traced; during() runs meanwhile with the passes so far.
// Empty when it cannot be traced here (the caller skips).
struct Trace {
  std::string text;
  std::string skipped;  // why not, when it could not be traced
};
Trace TraceScheduler(testing::SchedulerBundle& bundle, std::size_t passes,
                     const std::function<void(std::size_t)>& during = {}) {
  if (!kFaketimeWorks || FaketimeLibrary().empty()) return {{}, "libfaketime is not usable"};
  if (access("/usr/bin/strace", X_OK) != 0) return {{}, "strace is not installed"};
  const fs::path trace = bundle.root / "trace";
  const fs::path log = bundle.root / "scheduler.log";
  const pid_t strace = fork();
  if (strace == 0) {
    const std::string data = "XDG_DATA_HOME=" + bundle.data.string();
    const std::string home = "HOME=" + (bundle.root / "home").string();
    const std::string preload = "LD_PRELOAD=" + FaketimeLibrary();
    const char* env[] = {data.c_str(),
                         home.c_str(),
                         "PATH=/usr/bin:/bin",
                         "TZ=UTC",
                         preload.c_str(),
                         "FAKETIME=@2026-07-05 09:05:58 x30",
                         "FAKETIME_DONT_FAKE_MONOTONIC=1",
                         "FAKETIME_DONT_RESET=1",
                         nullptr};
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execle("/usr/bin/strace", "strace", "-f", "-o", trace.c_str(), bundle.schedulerExe.c_str(),
           static_cast<char*>(nullptr), env);
    _exit(127);
  }
  EXPECT_GT(strace, 0);
  if (strace <= 0) return {};
  const bool passed = WaitFor([&] {
    const std::size_t seen = TimerPasses(Calls(ReadAll(trace))).size();
    if (during) during(seen);
    return seen >= passes;
  });
  // The scheduler is the first pid of the trace.
  const std::string text = ReadAll(trace);
  const pid_t scheduler = static_cast<pid_t>(std::atol(text.c_str()));
  if (scheduler > 0) kill(scheduler, SIGTERM);
  int status = 0;
  waitpid(strace, &status, 0);
  if (!passed && text.find("PTRACE") != std::string::npos) return {{}, "cannot trace here"};
  EXPECT_TRUE(passed) << ReadAll(log) << text;
  return {passed ? text : std::string(), {}};
}

std::string NeverDue(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
         "</key><dict><key>" +
         key +
         "</key><dict><key>time</key><string>0 3 31 2 *</string>"
         "<key>command</key><array/></dict></dict></dict></plist>\n";
}

std::string Names(const std::vector<std::string>& calls) {
  std::string names;
  for (const std::string& call : calls) names += call.substr(0, call.find('(')) + " ";
  return names;
}

// An unchanged pass reads the timer, stats the zone file, the schedule and the lock file (the
// identity check), arms the timer and waits: no user id, no runtime folder, no write.
TEST(UnchangedPass, MakesSixCalls) {
  testing::SchedulerBundle bundle("velmora-calls");
  // One job that is never due; the file's times hours old, so no pass reads it again.
  const fs::path schedule = bundle.editionFolder / "schedule.plist";
  WriteAll(schedule, NeverDue("never"));
  fs::last_write_time(schedule, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const Trace trace = TraceScheduler(bundle, 4);
  if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
  const std::string& text = trace.text;
  ASSERT_FALSE(text.empty());

  const std::vector<std::vector<std::string>> passes = TimerPasses(Calls(text));
  // The first timer pass may still be the one after the start; the later ones are unchanged.
  for (std::size_t i = 1; i + 1 < passes.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(passes[i].size(), 6u) << Names(passes[i]);
  }
  // From the first expiry on, whatever the pass.
  bool timed = false;
  for (const std::string& call : Calls(text)) {
    timed = timed || ExpiryRead(call);
    if (!timed) continue;
    EXPECT_FALSE(call.starts_with("getuid")) << call;
    EXPECT_EQ(call.find("/run/user"), std::string::npos) << call;
    EXPECT_FALSE(call.starts_with("pwrite")) << "no job started, nothing to record: " << call;
  }
}

// A pass that finds the schedule changed reads it and judges who could have written it: the
// file through its descriptor, its real path from that descriptor in one call, one status call
// for each folder, and no access list where the modes show that none can let others write
// (the folders and the file here are 0755 and 0644).
TEST(ChangedPass, JudgesTheFileAndItsFoldersWithoutAccessListsOrALinkWalk) {
  testing::SchedulerBundle bundle("velmora-calls");
  const fs::path schedule = bundle.editionFolder / "schedule.plist";
  WriteAll(schedule, NeverDue("never"));
  fs::last_write_time(schedule, fs::file_time_type::clock::now() - std::chrono::hours(2));
  for (fs::path folder = bundle.editionFolder; folder != bundle.data.parent_path();
       folder = folder.parent_path())
    fs::permissions(folder, fs::perms(0755));
  fs::permissions(schedule, fs::perms(0644));
  bool rewritten = false;
  const Trace trace = TraceScheduler(bundle, 5, [&](std::size_t passes) {
    // Rewritten in place between the second and the third timer pass.
    if (passes < 2 || rewritten) return;
    rewritten = true;
    WriteAll(schedule, NeverDue("changed"));
  });
  if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
  ASSERT_FALSE(trace.text.empty());
  std::vector<std::vector<std::string>> changed;
  std::vector<std::string> pass;
  bool inPass = false;
  for (const std::string& call : Calls(trace.text)) {
    if (ExpiryRead(call)) {
      pass.clear();
      inPass = true;
    }
    if (!inPass) continue;
    pass.push_back(call);
    if (call.starts_with("poll(") || call.starts_with("epoll_wait(") ||
        call.starts_with("epoll_pwait(")) {
      inPass = false;
      if (Names(pass).find("read ") != std::string::npos &&
          std::any_of(pass.begin(), pass.end(), [](const std::string& c) {
            return c.starts_with("openat(") && c.find("schedule.plist") != std::string::npos;
          }))
        changed.push_back(pass);
    }
  }
  ASSERT_FALSE(changed.empty()) << trace.text;
  for (const std::vector<std::string>& calls : changed) {
    SCOPED_TRACE(Names(calls));
    int readlinks = 0;
    for (const std::string& call : calls) {
      EXPECT_EQ(call.find("xattr("), std::string::npos) << call;
      EXPECT_FALSE(call.starts_with("lstat(")) << call;
      if (call.starts_with("readlink(")) ++readlinks;
    }
    EXPECT_LE(readlinks, 1);
  }
}

}  // namespace
}  // namespace velmora
