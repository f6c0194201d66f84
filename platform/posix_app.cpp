// First cut of the application shell so the scheduler links; the real platform pieces replace
// the minimal ones below.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/select.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

class MinimalClock final : public Clock {
 public:
  LocalTime now() override {
    tzset();
    const time_t t = time(nullptr);
    tm fields{};
    localtime_r(&t, &fields);
    return {fields.tm_min,     fields.tm_hour, fields.tm_mday,
            fields.tm_mon + 1, fields.tm_wday, fields.tm_sec};
  }
};

class MinimalFiles final : public FileTree {
 public:
  bool exists(const std::string& path) override {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  std::optional<Error> createDirectories(const std::string&) override { return Error{"not yet"}; }
  std::optional<std::string> readFile(const std::string&, std::size_t) override {
    return std::nullopt;
  }
};

class MinimalLauncher final : public Launcher {
 public:
  std::optional<Error> launch(const std::string&, const std::vector<std::string>&,
                              const std::optional<EnvironmentList>&) override {
    return Error{"not yet"};
  }
};

class MinimalLog final : public Log {
 public:
  void write(std::string_view message) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
};

class MinimalEnvironment final : public Environment {
 public:
  std::optional<std::string> applicationSupportFolder() override { return std::nullopt; }
  std::string bundlePath() override { return {}; }
  std::optional<std::string> homeFolder() override { return std::nullopt; }
};

class MinimalTimer final : public Timer {
 public:
  MinimalTimer() : fd_(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {}
  void armOnce(double seconds, std::function<void()> fire) override {
    fire_ = std::move(fire);
    const double s = std::max(seconds, 1e-9);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(s);
    spec.it_value.tv_nsec = static_cast<long>(std::ceil((s - std::floor(s)) * 1e9));
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(fd_, 0, &spec, nullptr);
  }
  int fd_;
  std::function<void()> fire_;
};

}  // namespace

int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate) {
  (void)argc;
  (void)argv;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  MinimalClock clock;
  MinimalFiles files;
  MinimalLauncher launcher;
  MinimalLog log;
  MinimalTimer timer;
  MinimalEnvironment environment;
  Platform platform{clock, files, launcher, log, timer, environment};
  auto delegate = makeDelegate(platform);
  delegate->applicationDidFinishLaunching();
  for (;;) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(sfd, &fds);
    FD_SET(timer.fd_, &fds);
    if (select(std::max(sfd, timer.fd_) + 1, &fds, nullptr, nullptr, nullptr) < 0) continue;
    if (FD_ISSET(sfd, &fds)) {
      signalfd_siginfo info{};
      if (read(sfd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD) return 0;
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    if (FD_ISSET(timer.fd_, &fds)) {
      uint64_t n = 0;
      if (read(timer.fd_, &n, sizeof n) == sizeof n) {
        auto fire = std::move(timer.fire_);
        if (fire) fire();
      }
    }
  }
}

}  // namespace velmora::platform
