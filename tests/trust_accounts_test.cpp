// SPDX-License-Identifier: MIT
// The group rule of the shipped scheduler against account databases that fail, hang or are
// slow: a name-service module built here and loaded through a private nsswitch.conf, in a
// copy of /etc bound over the machine's in a mount namespace of the scheduler's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/scheduler_bundle.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;
using testing::WaitFor;
using testing::WriteAll;

// VTEST_NSS picks how the module lists accounts after those of the files:
//   fail     one account, then an error (a directory service that drops midway)
//   hang     never answers
//   slow:MS  one account after MS milliseconds
// The account it lists has neither this user's id nor group.
constexpr const char* kModule = R"(
#include <errno.h>
#include <nss.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int listed;

static void nap(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

static enum nss_status fill(struct passwd* p, char* buf, size_t len, int* errnop) {
  static const char name[] = "vtlisted";
  if (len < sizeof name + 1) { *errnop = ERANGE; return NSS_STATUS_TRYAGAIN; }
  memcpy(buf, name, sizeof name);
  buf[sizeof name] = 0;
  p->pw_name = buf;
  p->pw_passwd = p->pw_gecos = p->pw_dir = p->pw_shell = buf + sizeof name;
  p->pw_uid = 59998;
  p->pw_gid = 59998;
  return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_vtest_setpwent(int stayopen) { (void)stayopen; listed = 0; return NSS_STATUS_SUCCESS; }
enum nss_status _nss_vtest_endpwent(void) { return NSS_STATUS_SUCCESS; }

enum nss_status _nss_vtest_getpwent_r(struct passwd* p, char* buf, size_t len, int* errnop) {
  const char* mode = getenv("VTEST_NSS");
  if (mode == NULL) return NSS_STATUS_NOTFOUND;
  if (strcmp(mode, "hang") == 0) for (;;) nap(1000);
  if (listed++ > 0) {
    if (strcmp(mode, "fail") == 0) { *errnop = EIO; return NSS_STATUS_TRYAGAIN; }
    return NSS_STATUS_NOTFOUND;
  }
  if (strncmp(mode, "slow:", 5) == 0) nap(atol(mode + 5));
  return fill(p, buf, len, errnop);
}
)";

class AccountDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a private nsswitch.conf needs root (a mount namespace)";
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    const fs::path source = modules_ / "vtest.c";
    WriteAll(source, kModule);
    const std::string build = "cc -shared -fPIC -o '" + (modules_ / "libnss_vtest.so.2").string() +
                              "' '" + source.string() + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "no C compiler to build the module";
    // A copy of /etc with its own nsswitch.conf: a file bound over one of /etc would be
    // detached by the first rename over it, and the tests that make accounts rename
    // /etc/passwd and /etc/group, which would void the scheduler's verdicts meanwhile.
    // (A lock file another test's useradd removes meanwhile makes cp fail, harmlessly.)
    const int copied = std::system(("cp -a /etc '" + etc_.string() + "' >/dev/null 2>&1").c_str());
    if (copied == -1 || !fs::exists(etc_ / "passwd") || !fs::exists(etc_ / "group"))
      GTEST_SKIP() << "/etc cannot be copied";
    fs::remove(etc_ / "nsswitch.conf");
    WriteAll(etc_ / "nsswitch.conf", "passwd: files vtest\ngroup: files\n");
    // A schedule due every minute that the group may write: the scheduler's own, root's.
    WriteAll(bundle_.editionFolder / "schedule.plist",
             "<plist><dict><key>Jobs</key><dict><key>every</key><dict><key>time</key><string>"
             "* * * * *</string><key>command</key><array><string>every</string></array></dict>"
             "</dict><key>oci</key><dict><key>STAND_IN_RECORD</key><string>" +
                 record_.string() + "</string></dict></dict></plist>");
    ASSERT_EQ(chmod((bundle_.editionFolder / "schedule.plist").c_str(), 0664), 0);
  }
  void TearDown() override { testing::SchedulerBundle::stop(pid_); }

  // The scheduler with the module and the private nsswitch.conf; faketime, when given, sets
  // its clock to start there.
  void Start(const std::string& mode, const std::string& faketime = "") {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + bundle_.data.string(),
                                    "HOME=" + (bundle_.root / "home").string(),
                                    "PATH=/usr/bin:/bin",
                                    "TZ=UTC",
                                    "VTEST_NSS=" + mode,
                                    "LD_LIBRARY_PATH=" + modules_.string()};
    if (!faketime.empty()) {
      bundle_.useDynamicScheduler();
      env.push_back("LD_PRELOAD=" + testing::FaketimeLibrary());
      env.push_back("FAKETIME=@" + faketime);
      env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
      env.push_back("FAKETIME_DONT_RESET=1");
    }
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string unshare = "unshare", m = "-m", propagation = "--propagation", priv = "private",
                sh = "sh", c = "-c", script = "mount --bind \"$0\" /etc && exec \"$1\"",
                etc = etc_.string(), exe = bundle_.schedulerExe.string();
    char* argv[] = {unshare.data(), m.data(),      propagation.data(), priv.data(), sh.data(),
                    c.data(),       script.data(), etc.data(),         exe.data(),  nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawnp(&pid_, "unshare", &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Says(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(10)) {
    return WaitFor([&] { return ReadAll(log_).find(what) != std::string::npos; }, limit);
  }

  testing::SchedulerBundle bundle_{"velmora-nss"};
  const fs::path modules_ = bundle_.root / "nss";
  const fs::path etc_ = bundle_.root / "etc";
  const fs::path record_ = bundle_.root / "record.txt";
  const fs::path log_ = bundle_.root / "scheduler.log";
  pid_t pid_ = -1;
};

// A listing that fails midway is no proof that the group holds no one else: the schedule is
// refused, and the refusal says why. The same database that answers in full is obeyed.
TEST_F(AccountDatabase, ALookupThatFailsMidwayRefusesAGroupWritableSchedule) {
  struct Row {
    const char* what;
    const char* mode;
    const char* then;
  };
  const Row rows[] = {
      {"the listing fails midway", "fail", "whose accounts could not be looked up"},
      {"the listing answers in full", "none", "schedule loaded again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(log_);
    Start(row.mode);
    // The first pass has no verdict yet; a reload after the lookup has one.
    EXPECT_TRUE(Says("whose accounts are still being looked up")) << ReadAll(log_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid_, SIGHUP);
    EXPECT_TRUE(Says(row.then)) << ReadAll(log_);
    EXPECT_EQ(testing::SchedulerBundle::stop(pid_), 0);
  }
}

// A database that never answers holds up no pass: the first pass refuses at once and says why,
// and a stop request is served at once.
TEST_F(AccountDatabase, ADatabaseThatNeverAnswersDelaysNoPass) {
  Start("hang");
  EXPECT_TRUE(Says("whose accounts are still being looked up", std::chrono::seconds(5)))
      << ReadAll(log_);
  kill(pid_, SIGTERM);
  int status = 0;
  ASSERT_TRUE(
      WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5)))
      << "the scheduler did not stop: " << ReadAll(log_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A slow database: the first pass refuses rather than wait, and the pass of the next minute
// uses the verdict that came meanwhile, so that minute's job runs.
TEST_F(AccountDatabase, ASlowDatabaseCostsOnlyThePassesBeforeItAnswers) {
  if (!testing::kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  if (testing::FaketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  // Early enough in 09:05 that a slow start still makes its first pass there.
  Start("slow:1500", "2026-07-05 09:05:54");
  EXPECT_TRUE(Says("whose accounts are still being looked up")) << ReadAll(log_);
  EXPECT_EQ(ReadAll(record_), "") << "the minute of the refusing pass ran";
  EXPECT_TRUE(WaitFor([&] { return ReadAll(record_).find("arg 1 [every]") != std::string::npos; },
                      std::chrono::seconds(20)))
      << ReadAll(log_);
  EXPECT_NE(ReadAll(log_).find("schedule loaded again"), std::string::npos) << ReadAll(log_);
}

}  // namespace
}  // namespace velmora
