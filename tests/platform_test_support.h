// SPDX-License-Identifier: MIT
// Helpers shared by the platform tests: temporary folders, environment variables set for one
// test, and the stand-in's report.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support.h"

namespace velmora::platform::testing {

inline const std::string kStandIn = std::string(VELMORA_BIN_DIR) + "/stand-in";

using velmora::testing::ReadAll;
using velmora::testing::TempDir;

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

// Everything read from fd until its other end is closed.
inline std::string readToClose(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Runs body in a forked child process and gives back the text it returns, so that what it
// changes for the whole process (environment, time zone, limits, user) stays out of the test.
inline std::string runInChild(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const std::string text = body();
    (void)!write(ends[1], text.data(), text.size());
    _exit(0);
  }
  close(ends[1]);
  std::string text = pid > 0 ? readToClose(ends[0]) : std::string();
  close(ends[0]);
  int status = 0;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
  } else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child process did not end normally";
  }
  return text;
}

// Sets or unsets environment variables for one scope; the old values come back after.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }
  // Sets name to value, or unsets it when value is null.
  void assign(const std::string& name, const char* value) {
    if (value != nullptr) {
      set(name, value);
    } else {
      unset(name);
    }
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What one run of the stand-in reported about itself.
struct StandInReport {
  pid_t pid = 0;
  pid_t pgid = 0;
  pid_t sid = 0;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::set<int> blocked;
  std::set<int> ignored;
  std::set<int> fds;
};

// The complete reports in text (each ends with "end"), in the order written.
inline std::vector<StandInReport> parseStandInReports(const std::string& text) {
  std::vector<StandInReport> reports;
  StandInReport current;
  std::istringstream in(text);
  std::string line;
  auto bracketed = [](const std::string& s) {
    const auto open = s.find('[');
    return s.substr(open + 1, s.size() - open - 2);
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    int number = 0;
    if (word == "pid") {
      std::string pgidWord;
      std::string sidWord;
      words >> current.pid >> pgidWord >> current.pgid >> sidWord >> current.sid;
    } else if (word == "arg") {
      current.args.push_back(bracketed(line));
    } else if (word == "env") {
      current.env.push_back(bracketed(line));
    } else if (word == "blocked" && words >> number) {
      current.blocked.insert(number);
    } else if (word == "ignored" && words >> number) {
      current.ignored.insert(number);
    } else if (word == "fd" && words >> number) {
      current.fds.insert(number);
    } else if (word == "end") {
      reports.push_back(current);
      current = StandInReport{};
    }
  }
  return reports;
}

// Waits (up to a generous limit, only so a fault cannot hang the suite) until the file at
// path holds count complete stand-in reports.
inline std::vector<StandInReport> waitForReports(const std::string& path, std::size_t count) {
  for (int i = 0; i < 3000; ++i) {
    std::vector<StandInReport> reports = parseStandInReports(ReadAll(path));
    if (reports.size() >= count) return reports;
    usleep(10000);
  }
  ADD_FAILURE() << "no " << count << " stand-in report(s) in " << path;
  return {};
}

// True once no process with this id exists any more, zombies included.
inline bool processGone(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The state letter of a process ('R', 'S', 'Z', ...), or 0 when there is none.
inline char processState(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Runs a program found in PATH with no shell and waits for it; its exit status, or -1.
inline int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Points descriptor 1 at another file for one scope, so children started meanwhile write
// there and not into the test's output.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(const std::string& path) {
    std::fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutRedirect() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace velmora::platform::testing
