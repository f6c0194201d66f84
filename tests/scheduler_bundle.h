// SPDX-License-Identifier: MIT
// A scratch copy of the application's bundle for tests that run the real scheduler: the
// stand-in as the main executable, the scheduler two folders below Contents, and a data
// folder, all under one scratch folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support.h"

namespace velmora::testing {

class SchedulerBundle {
 public:
  explicit SchedulerBundle(const std::string& name = "velmora-bundle") : scratch_(name) {
    namespace fs = std::filesystem;
    fs::create_directories(mainExe.parent_path());
    fs::create_directories(schedulerExe.parent_path());
    fs::copy_file(fs::path(VELMORA_BIN_DIR) / "stand-in", mainExe);
    fs::copy_file(fs::path(VELMORA_BIN_DIR) / "velmora-scheduler", schedulerExe);
  }

  // Copies the shipped scheduler again (it is dynamic, so libfaketime preloads into it).
  void useDynamicScheduler() const {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove(schedulerExe, ignored);
    fs::copy_file(fs::path(VELMORA_BIN_DIR) / "velmora-scheduler", schedulerExe);
  }

  // Starts the scheduler from the bundle with exactly env (plus the sanitizers' options), its
  // standard output and error appended to log; through the program and arguments of prefix
  // first, when given (which then execs the scheduler). Its pid, or -1.
  pid_t spawn(std::vector<std::string> env, const std::filesystem::path& log,
              std::vector<std::string> prefix = {}) const {
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    prefix.push_back(schedulerExe.string());
    std::vector<char*> argv;
    for (std::string& a : prefix) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string exe = prefix.front();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << exe;
    return rc == 0 ? pid : -1;
  }

  // Sends sig to pid (when there is one), reaps it and forgets it: its exit status, or minus
  // the signal that ended it.
  static int stop(pid_t& pid, int sig = SIGTERM) {
    if (pid <= 0) return 0;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  TempDir scratch_;

 public:
  const TempDir& scratch() const { return scratch_; }
  const std::filesystem::path root{scratch_.path()};
  const std::filesystem::path app = root / "Apps" / "Velmora for MariaDB.app";
  const std::filesystem::path mainExe = app / "Contents" / "MacOS" / "Velmora for MariaDB";
  const std::filesystem::path schedulerExe = app / "Contents" / "Library" / "LoginItems" /
                                             "Scheduler.app" / "Contents" / "MacOS" /
                                             "velmora-scheduler";
  const std::filesystem::path data = root / "data";
  const std::filesystem::path editionFolder =
      data / "Ostrakon" / "Velmora CC" / "Velmora for MariaDB";
};

}  // namespace velmora::testing
