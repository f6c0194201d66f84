// SPDX-License-Identifier: MIT
// Stands in for the edition's main executable in the demo and the end-to-end tests.
// Prints its arguments and environment, so a run shows exactly what the scheduler handed
// over: as a summary on a terminal, else as a full report for tests (start time, process
// group, arguments, environment, blocked and ignored signals, open descriptors). When
// STAND_IN_RECORD names a file (in the scheduler's environment or in the schedule's), the full
// report is appended there too. An argument --exit-status=N makes it end at once with status N
// (no sleep), as a job that fails would.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace {

std::string report(int argc, char** argv) {
  std::string out;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  out += "start " + std::to_string(ts.tv_sec) + "." + std::to_string(ts.tv_nsec / 1000000) + "\n";
  out += "pid " + std::to_string(getpid()) + " pgid " + std::to_string(getpgid(0)) + " sid " +
         std::to_string(getsid(0)) + "\n";
  for (int i = 0; i < argc; ++i) out += "arg " + std::to_string(i) + " [" + argv[i] + "]\n";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    out += std::string("env [") + *e + "]\n";
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&mask, s) == 1) out += "blocked " + std::to_string(s) + "\n";
    struct sigaction sa {};
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
      out += "ignored " + std::to_string(s) + "\n";
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) out += "fd " + std::to_string(fd) + "\n";
    }
    closedir(d);
  }
  out += "end\n";
  return out;
}

// What a person watching the demo wants to see: when, which arguments, which environment.
std::string summary(int argc, char** argv) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char clock[16];
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::string out = std::string("[") + clock + "] " + argv[0] + " started (pid " +
                    std::to_string(getpid()) + ") with " + std::to_string(argc - 1) +
                    " argument(s):\n";
  for (int i = 1; i < argc; ++i) out += "    " + std::to_string(i) + ": " + argv[i] + "\n";
  out += "  and this environment:\n";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    out += std::string("    ") + *e + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = report(argc, argv);
  // A person at a terminal gets the summary; a file or pipe gets the full report to parse.
  const std::string shown = isatty(STDOUT_FILENO) ? summary(argc, argv) : text;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  if (const char* path = std::getenv("STAND_IN_RECORD"); path != nullptr && *path != '\0') {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // One write, so reports of processes started together never interleave.
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
  }
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kExit = "--exit-status=";
    if (const std::string_view arg = argv[i]; arg.starts_with(kExit))
      return std::atoi(arg.substr(kExit.size()).data());
  }
  if (const char* s = std::getenv("STAND_IN_SLEEP")) sleep(static_cast<unsigned>(std::atoi(s)));
  return 0;
}
