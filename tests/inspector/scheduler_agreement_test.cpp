// SPDX-License-Identifier: MIT
// What the tool says against what the real scheduler does: the runs `next` lists through a
// repeated autumn hour are exactly the launches of a scheduler whose clock runs through it,
// the dry run of `due` is exactly what a pass starts or refuses, and `status` finds the running
// scheduler and what it sees.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/civil.h"
#include "tests/inspector/support.h"
#include "tests/scheduler_bundle.h"

namespace velmora::inspect {
namespace {

namespace fs = std::filesystem;
using testing::Json;
using testing::JsonReader;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;
using testing::XmlSchedule;
using velmora::testing::WaitFor;

// A scratch bundle with the stand-in as the main executable, a data folder, and the real
// scheduler started from the bundle with an environment of the test's choosing.
class RealScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped scheduler, copied afresh: libfaketime preloads into it.
    bundle_.useDynamicScheduler();
    std::filesystem::create_directories(bundle_.editionFolder);
  }
  void TearDown() override { Stop(); }

  // The variables both the scheduler and the tool get, before the test's own.
  // This test's scheduler among those `status --json` lists; nullptr when it is not there.
  const Json* SchedulerOf(const Json& doc) const {
    for (const Json& s : doc["schedulers"].array())
      if (static_cast<pid_t>(s["pid"].num()) == pid_) return &s;
    return nullptr;
  }

  std::vector<std::string> Base() const {
    return {"XDG_DATA_HOME=" + data_, "HOME=" + (dir_ / "home"), "PATH=/usr/bin:/bin",
            "LOCPATH=" + testing::kLocales};
  }

  void Start(std::vector<std::string> env) {
    pid_ = bundle_.spawn(std::move(env), log_);
    ASSERT_GT(pid_, 0);
    // Until the child has run exec, /proc shows the test's own executable under its pid.
    const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    const fs::path scheduler = fs::canonical(schedulerExe_);
    ASSERT_TRUE(WaitFor(
        [&] {
          std::error_code ignored;
          return fs::read_symlink(exe, ignored) == scheduler;
        },
        std::chrono::seconds(20)));
  }

  void Stop() { velmora::testing::SchedulerBundle::stop(pid_); }

  // The scheduler's own log lines of one kind, without the time and name in front, in order.
  std::vector<std::string> LogLines(const std::string& kind) const {
    std::vector<std::string> lines;
    std::istringstream in(testing::ReadAll(log_));
    const std::string marker = "] ";
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("velmora-scheduler[");
      if (at == std::string::npos) continue;
      const std::string message = line.substr(line.find(marker, at) + marker.size());
      if (message.rfind(kind, 0) == 0) lines.push_back(message);
    }
    return lines;
  }

  velmora::testing::SchedulerBundle bundle_{"velmora-agreement"};
  const TempDir& dir_ = bundle_.scratch();
  const std::string mainExe_ = bundle_.mainExe;
  const std::string schedulerExe_ = bundle_.schedulerExe;
  const std::string data_ = bundle_.data;
  const std::string schedule_ = bundle_.editionFolder / "schedule.plist";
  const std::string log_ = bundle_.root / "scheduler.log";
  pid_t pid_ = -1;
};

// The key of a "started job <key> (pid N)" line.
std::string StartedKey(const std::string& line) {
  const std::string prefix = "started job ";
  return line.substr(prefix.size(), line.find(" (pid ") - prefix.size());
}

TEST_F(RealScheduler, LaunchesExactlyTheRunsNextListsThroughARepeatedHour) {
  if (!testing::kFaketimeWorks) GTEST_SKIP() << "libfaketime cannot run sanitizer builds";
  const std::string faketime = testing::FaketimeLibrary();
  ASSERT_FALSE(faketime.empty()) << "libfaketime is not installed";
  // In job order; "tick" starts every pass, so each pass is one group of lines.
  const std::vector<std::pair<std::string, std::string>> jobs = {
      {"tick", "* * * * *"},  {"even", "*/2 2 * * *"}, {"late", "57 2 * * *"},
      {"three", "0 3 * * *"}, {"one", "1 2 * * *"},    {"spring", "30 2 * 3 *"}};
  std::vector<testing::XmlJob> xml;
  for (const auto& [key, time] : jobs) xml.push_back({key, testing::JobBody(time, {key})});
  testing::writeFile(schedule_, XmlSchedule(xml, "<key>oci</key><dict/>"));

  // 2027-10-31 02:57:30 +02:00, half a minute into the first pass's minute: six minutes of
  // clock run from 02:57 CEST through the repeated 02:00-02:02 CET.
  const std::int64_t start = 1824944250;         // 00:57:30 UTC
  const std::int64_t end = start - 30 + 6 * 60;  // the first minute not compared: 01:03 UTC
  std::vector<std::string> env = Base();
  env.push_back("TZ=Europe/Berlin");
  const ToolRun next = RunTool(
      {"next", "--json", "--count", "20", "--from", "2027-10-31T02:57+02:00", schedule_}, env);
  ASSERT_EQ(next.status, 1) << next.out << next.err;  // the dst warnings
  const std::optional<Json> listed = JsonReader::Read(next.out);
  ASSERT_TRUE(listed);
  // The launches the listing foretells, in the order a pass makes them: by minute, then by job.
  std::vector<std::pair<std::string, std::size_t>> foretold;  // (instant as text, job index)
  std::vector<std::string> expected;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    for (const std::string& run : (*listed)["jobs"][j]["next"].strings())
      foretold.emplace_back(run, j);
  }
  // The instants, from their texts: minutes since the start, through the offset.
  auto minuteOf = [&](const std::string& iso) {
    const std::optional<MinuteArgument> m = ParseMinuteArgument(iso.substr(0, 16) + iso.substr(19));
    return (WallSeconds(m->local) - *m->utcOffset - (start - 30)) / 60;
  };
  std::stable_sort(foretold.begin(), foretold.end(), [&](const auto& a, const auto& b) {
    return std::make_pair(minuteOf(a.first), a.second) <
           std::make_pair(minuteOf(b.first), b.second);
  });
  for (const auto& [run, j] : foretold) {
    const std::int64_t minute = minuteOf(run);
    if (minute >= 0 && start - 30 + minute * 60 < end) expected.push_back(jobs[j].first);
  }
  ASSERT_EQ(expected.size(), 11u);  // tick 6, even 3 (02:58 CEST, 02:00 and 02:02 CET), late, one

  env.insert(env.end(), {"LD_PRELOAD=" + faketime, "FAKETIME_FMT=%s",
                         "FAKETIME=@" + std::to_string(start) + " x30",
                         "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"});
  Start(env);
  // Sped up thirty times: a fake minute lasts two seconds, so a pass may come up to about a
  // second and a half late before it lands in the next minute. The window is passed once
  // the next pass's tick is written.
  ASSERT_TRUE(WaitFor([&] { return LogLines("started job ").size() > expected.size(); },
                      std::chrono::seconds(25)))
      << testing::ReadAll(log_);
  Stop();
  std::vector<std::string> launched;
  for (const std::string& line : LogLines("started job ")) launched.push_back(StartedKey(line));
  EXPECT_EQ(launched[expected.size()], "tick") << "the first launch past the window";
  launched.resize(expected.size());
  EXPECT_EQ(launched, expected) << testing::ReadAll(log_);
  EXPECT_TRUE(LogLines("no pass tested").empty())
      << "a minute was missed: " << testing::ReadAll(log_);
}

TEST_F(RealScheduler, DueIsExactlyWhatAPassStartsOrRefuses) {
  const std::string record = dir_ / "record.txt";
  testing::writeFile(
      schedule_, XmlSchedule({{"ok", testing::JobBody("* * * * *", {"two words", "$HOME *", ""})},
                              {"no command", "<key>time</key><string>* * * * *</string>"},
                              {"mixed",
                               "<key>time</key><string>* * * * *</string><key>command</key>"
                               "<array><string>a</string><integer>1</integer></array>"},
                              {"never", testing::JobBody("0 0 30 2 *", {"never"})}},
                             "<key>oci</key><dict><key>STAND_IN_RECORD</key><string>" + record +
                                 "</string><key>GREETING</key><string>a b=c</string></dict>"));
  std::vector<std::string> env = Base();
  env.push_back("TZ=UTC0");
  Start(env);
  ASSERT_TRUE(WaitFor([&] { return LogLines("error when launching").size() >= 2; },
                      std::chrono::seconds(20)))
      << testing::ReadAll(log_);
  const std::vector<platform::testing::StandInReport> reports =
      platform::testing::waitForReports(record, 1);
  ASSERT_EQ(reports.size(), 1u);

  // The running scheduler is found through /proc, and its bundle gives the launch path.
  const ToolRun due = RunTool({"due", "--json"}, env);
  EXPECT_EQ(due.status, 1) << due.out << due.err;
  const std::optional<Json> doc = JsonReader::Read(due.out);
  ASSERT_TRUE(doc) << due.out;
  EXPECT_EQ((*doc)["scheduler"].str(), fs::canonical(schedulerExe_).string());
  ASSERT_EQ((*doc)["jobs"].array().size(), 3u);
  const Json& ok = (*doc)["jobs"][0];
  std::vector<std::string> argv = {ok["path"].str()};
  for (const std::string& a : ok["arguments"].strings()) argv.push_back(a);
  EXPECT_EQ(argv, reports[0].args);
  std::vector<std::string> environment = ok["environment"].strings();
  std::vector<std::string> reported = reports[0].env;
  std::sort(environment.begin(), environment.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(environment, reported);
  EXPECT_EQ(std::vector<std::string>(
                {(*doc)["jobs"][1]["refusal"].str(), (*doc)["jobs"][2]["refusal"].str()}),
            LogLines("error when launching"));
}

TEST_F(RealScheduler, StatusFindsItAndWhatItSeesDifferently) {
  std::vector<std::string> theirs = Base();
  theirs.insert(theirs.end(), {"TZ=Asia/Tokyo", "LANG=de_DE.UTF-8"});
  Start(theirs);
  // The lock is taken before the start line: from then on status finds it through the lock.
  ASSERT_TRUE(
      WaitFor([&] { return !LogLines("scheduling for").empty(); }, std::chrono::seconds(20)));
  std::vector<std::string> ours = Base();
  ours.insert(ours.end(), {"TZ=Europe/Berlin", "LANG=en_US.UTF-8"});
  const ToolRun run = RunTool({"status", "--json"}, ours);
  EXPECT_EQ(run.status, 1);
  const std::optional<Json> doc = JsonReader::Read(run.out);
  ASSERT_TRUE(doc) << run.out;
  const Json* s = SchedulerOf(*doc);
  ASSERT_NE(s, nullptr) << run.out;
  EXPECT_TRUE((*s)["servesThisDataFolder"].boolean());
  EXPECT_TRUE((*s)["holdsLock"].boolean()) << "found through its lock";
  EXPECT_EQ((*s)["dataFolder"].str(), data_);
  std::vector<std::string> differences;
  for (const Json& d : (*doc)["differences"].array())
    differences.push_back(d["name"].str() + ": " + d["scheduler"].str() + " / " + d["shell"].str());
  EXPECT_EQ(differences, (std::vector<std::string>{"TZ: Asia/Tokyo / Europe/Berlin",
                                                   "LANG: de_DE.UTF-8 / en_US.UTF-8"}));
  // What the scheduler sees, and what this shell sees.
  EXPECT_EQ((*doc)["timeZone"].str(), "TZ=Asia/Tokyo");
  EXPECT_EQ((*doc)["weekStart"].str(), "Monday");
  EXPECT_EQ((*doc)["shell"]["weekStart"].str(), "Sunday");
  EXPECT_EQ((*doc)["schedule"]["error"]["code"].str(), "not-found");
}

// The shell names the scheduler's data folder another way (a doubled slash, a link): it is the
// same folder, so the scheduler is the one that serves it, not "other".
TEST_F(RealScheduler, StatusKnowsItsSchedulerWhateverTheSpellingOfTheDataFolder) {
  Start(Base());
  ASSERT_TRUE(
      WaitFor([&] { return !LogLines("scheduling for").empty(); }, std::chrono::seconds(20)));
  const fs::path link = dir_ / "data-link";
  fs::create_directory_symlink(data_, link);
  const std::string slash =
      data_.substr(0, data_.rfind('/')) + "/" + data_.substr(data_.rfind('/'));
  for (const std::string& spelt : {slash, link.string()}) {
    SCOPED_TRACE(spelt);
    std::vector<std::string> ours = Base();
    ours[0] = "XDG_DATA_HOME=" + spelt;
    const ToolRun run = RunTool({"status", "--json"}, ours);
    const std::optional<Json> doc = JsonReader::Read(run.out);
    ASSERT_TRUE(doc) << run.out;
    const Json* s = SchedulerOf(*doc);
    ASSERT_NE(s, nullptr) << run.out;
    EXPECT_TRUE((*s)["servesThisDataFolder"].boolean()) << run.out;
    const ToolRun text = RunTool({"status"}, ours);
    EXPECT_NE(text.out.find("scheduler    running, pid " + std::to_string(pid_)), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("other        pid " + std::to_string(pid_) + " "), std::string::npos)
        << text.out;
  }
}

}  // namespace
}  // namespace velmora::inspect
