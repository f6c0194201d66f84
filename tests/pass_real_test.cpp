// SPDX-License-Identifier: MIT
// The real scheduler under a moved clock (libfaketime) and with its main executable gone: what
// it says when the clock is set back, and one line for the jobs one cause keeps from starting.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RealPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
    ASSERT_FALSE(FaketimeLibrary().empty()) << "libfaketime is not installed";
    bundle_.useDynamicScheduler();
  }
  void TearDown() override { testing::SchedulerBundle::stop(pid_); }

  // Jobs of the given keys and times, each recording its key as its one argument.
  void WriteSchedule(const std::vector<std::pair<std::string, std::string>>& jobs) {
    std::string body;
    for (const auto& [key, time] : jobs) {
      body += "<key>" + key + "</key><dict><key>time</key><string>" + time +
              "</string><key>command</key><array><string>" + key + "</string></array></dict>";
    }
    WriteAll(bundle_.editionFolder / "schedule.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
             "</key><dict>" +
                 body + "</dict><key>oci</key><dict><key>STAND_IN_RECORD</key><string>" +
                 record_.string() + "</string></dict></dict></plist>\n");
  }

  // Starts the scheduler on the clock that the timestamp file sets (x30: a minute lasts two
  // real seconds), which a test may move while it runs.
  void Start(const std::string& clock) {
    fs::create_directories(bundle_.editionFolder);
    WriteAll(clockFile_, clock + "\n");
    pid_ = bundle_.spawn(
        {"XDG_DATA_HOME=" + bundle_.data.string(), "HOME=" + (bundle_.root / "home").string(),
         "PATH=/usr/bin:/bin", "TZ=UTC", "LD_PRELOAD=" + FaketimeLibrary(),
         "FAKETIME_TIMESTAMP_FILE=" + clockFile_.string(), "FAKETIME_NO_CACHE=1",
         "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"},
        log_);
    ASSERT_GT(pid_, 0);
  }

  std::string Log() const { return ReadAll(log_); }
  std::string Record() const { return ReadAll(record_); }

  testing::SchedulerBundle bundle_{"velmora-real-pass"};
  const fs::path record_ = bundle_.root / "record.txt";
  const fs::path log_ = bundle_.root / "scheduler.log";
  const fs::path clockFile_ = bundle_.root / "faketime";
  pid_t pid_ = -1;
};

// Set back about four minutes: the minutes between are tested again, as they always were (the
// fixed job runs twice), and one line says so. (The clock runs 10 times faster than the time
// since boot, which measures the step: a step of minutes stays one of more than a minute. Not
// faster: a scheduler held up for six real seconds on a loaded machine would miss a minute.)
TEST_F(RealPass, AClockSetBackIsSaidInOneLineAndItsMinutesRunAgain) {
  WriteSchedule({{"fixed", "6 9 * * *"}});
  Start("@2026-07-05 09:05:58 x10");
  ASSERT_TRUE(WaitFor([&] { return Count(Record(), "arg 1 [fixed]") == 1; })) << Log();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the pass of 09:06
  // The fake clock counts from the scheduler's start: 09:02 plus ten times the seconds since.
  WriteAll(clockFile_, "@2026-07-05 09:02:00 x10\n");
  ASSERT_TRUE(
      WaitFor([&] { return Count(Record(), "arg 1 [fixed]") == 2; }, std::chrono::seconds(90)))
      << Log();
  const std::string line = "the clock went back from 2026-07-05 09:0";
  EXPECT_EQ(Count(Log(), line), 1u) << Log();
  EXPECT_EQ(Count(Log(), "; the minutes between are tested again"), 1u) << Log();
}

// The main executable is gone and fifty jobs are due: one line names the first three and the
// count of the rest.
TEST_F(RealPass, FiftyJobsThatCannotStartForOneCauseMakeOneLine) {
  fs::remove(bundle_.mainExe);
  std::vector<std::pair<std::string, std::string>> jobs;
  for (int i = 10; i < 60; ++i) jobs.emplace_back("j" + std::to_string(i), "* * * * *");
  WriteSchedule(jobs);
  Start("@2026-07-05 09:05:58 x30");
  const std::string line = "error when launching " + bundle_.mainExe.string() +
                           ": No such file or directory (jobs j10, j11, j12 and 47 more)";
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), line) >= 1; })) << Log();
  EXPECT_EQ(Count(Log(), "error when launching"), 1u) << Log();
}

}  // namespace
}  // namespace velmora
