// SPDX-License-Identifier: MIT
// The pass and the scheduler before it: the minute it recorded is not tested again, the
// minutes between are named, a stop request ends a long pass, and a reload reads the
// schedule afresh. Whole passes over fakes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "platform/posix_instance_lock.h"
#include "tests/fakes.h"

namespace velmora {
namespace {

using platform::LocalTime;
using platform::TestedMinute;

constexpr const char* kSchedulePath =
    "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB/schedule.plist";
constexpr std::int64_t k0906 = 1783242360;  // 2026-07-05 09:06 UTC

std::string EveryMinuteJobs(int count) {
  std::string jobs;
  for (int i = 0; i < count; ++i) {
    jobs += "<key>job" + std::to_string(i) +
            "</key><dict><key>time</key><string>* * * * *</string><key>command</key><array>"
            "<string>" +
            std::to_string(i) + "</string></array></dict>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
         "</key><dict>" +
         jobs + "</dict></dict></plist>";
}

// 09:06 and the minutes after it at UTC offset offset (seconds), at the given second.
LocalTime Minute(int later, int second = 1, long offset = 0) {
  LocalTime t;
  const std::int64_t local = k0906 + later * 60 + offset;
  t.minute = static_cast<int>(local / 60 % 60);
  t.hour = static_cast<int>(local / 3600 % 24);
  t.day = 5;
  t.month = 7;
  t.second = second;
  t.utcOffset = offset;
  t.epoch = k0906 + later * 60 + second;
  return t;
}

struct RestartTest : ::testing::Test {
  testing::FakePlatform f;
  testing::FakeMinuteRecord minutes;
  RestartTest() {
    f.platform.minutes = &minutes;
    f.files.files[kSchedulePath] = EveryMinuteJobs(1);
  }
  std::vector<std::string> InfoLines(const std::string& start) const {
    std::vector<std::string> found;
    for (const auto& [priority, line] : f.log.all)
      if (line.starts_with(start)) found.push_back(line);
    return found;
  }
};

TEST_F(RestartTest, TheFirstPassGoesByTheMinuteTheSchedulerBeforeRecorded) {
  const std::string untested =
      "no pass tested the minutes from 2026-07-05 09:06 to 2026-07-05 09:08 (3 in all); jobs "
      "due then did not run";
  struct Row {
    const char* name;
    std::optional<TestedMinute> before;
    LocalTime first;
    std::size_t launches;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"no record (a fresh runtime folder after a reboot)", std::nullopt, Minute(0, 30), 1, {}},
      {"restarted within the minute", TestedMinute{k0906, 0, true}, Minute(0, 30), 0, {}},
      {"restarted within the minute, the record from a disk",
       TestedMinute{k0906, 0, false},
       Minute(0, 45),
       0,
       {}},
      {"restarted in the next minute", TestedMinute{k0906, 0, true}, Minute(1, 2), 1, {}},
      {"stopped for three minutes", TestedMinute{k0906 - 60, 0, true}, Minute(3, 1), 1, {untested}},
      // Only the minutes that started jobs were recorded: the ones between are not known.
      {"a record of job minutes only", TestedMinute{k0906 - 60, 0, false}, Minute(3, 1), 1, {}},
      // The same wall minute at another offset is another minute (a repeated hour).
      {"the same wall minute an hour later",
       TestedMinute{k0906 + 3600, 3600, true},
       Minute(60, 5, 0),
       1,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakePlatform g;
    testing::FakeMinuteRecord record;
    record.before = row.before;
    g.platform.minutes = &record;
    g.files.files[kSchedulePath] = EveryMinuteJobs(1);
    g.clock.moments = {row.first};
    JXAppDelegate delegate(g.platform, 6);
    delegate.loadSchedule();
    EXPECT_EQ(g.launcher.launches.size(), row.launches);
    std::vector<std::string> lines;
    for (const auto& [priority, line] : g.log.all)
      if (line.starts_with("no pass")) lines.push_back(line);
    EXPECT_EQ(lines, row.lines);
    // A minute not tested is not recorded as tested.
    EXPECT_EQ(record.recorded.size(), row.launches);
  }
}

// Each tested minute is handed to the record with whether it started a job; a minute tested
// already is not handed again.
TEST_F(RestartTest, EachTestedMinuteIsRecordedWithWhetherItStartedAJob) {
  f.files.files[kSchedulePath] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs</key>"
      "<dict><key>odd</key><dict><key>time</key><string>7 * * * *</string><key>command</key>"
      "<array/></dict></dict></dict></plist>";
  JXAppDelegate delegate(f.platform, 6);
  for (const LocalTime& at : {Minute(0, 1), Minute(0, 50), Minute(1, 1), Minute(2, 1)}) {
    f.clock.moments = {at};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  ASSERT_EQ(minutes.recorded.size(), 3u);
  EXPECT_EQ(minutes.recorded[0].moment.epoch, Minute(0, 1).epoch);
  EXPECT_FALSE(minutes.recorded[0].startedJobs);
  EXPECT_TRUE(minutes.recorded[1].startedJobs);  // 09:07
  EXPECT_FALSE(minutes.recorded[2].startedJobs);
}

// A stop request that comes while a pass launches ends the pass before the next launch; the
// minute counts as tested, so the scheduler after this one does not start its first jobs twice.
TEST_F(RestartTest, AStopRequestEndsThePassBetweenTwoLaunches) {
  f.files.files[kSchedulePath] = EveryMinuteJobs(50);
  f.timer.stopAtCall = 4;  // asked before each launch: three launches, then the stop
  f.clock.moments = {Minute(0)};
  JXAppDelegate delegate(f.platform, 6);
  delegate.loadSchedule();
  EXPECT_EQ(f.launcher.launches.size(), 3u);
  EXPECT_EQ(InfoLines("stopping"), std::vector<std::string>{"stopping in the pass of "
                                                            "2026-07-05 09:06: 47 due jobs not "
                                                            "started"});
  ASSERT_EQ(minutes.recorded.size(), 1u);
  EXPECT_TRUE(minutes.recorded[0].startedJobs);
  EXPECT_EQ(f.timer.armed.size(), 1u) << "the pass still ends as usual";
}

// A reload runs a pass now with the schedule read afresh, also when the kept one looks
// unchanged (an editor that restores the times); the minute's jobs do not start again.
TEST_F(RestartTest, AReloadReadsTheScheduleAfreshAndStartsNoJobTwice) {
  f.clock.moments = {Minute(0, 1)};
  JXAppDelegate delegate(f.platform, 6);
  delegate.loadSchedule();
  f.clock.moments = {Minute(0, 20)};
  f.clock.calls = 0;
  delegate.loadSchedule();  // kept: the file is not read again
  const std::size_t reads = f.files.read.size();
  EXPECT_EQ(reads, 1u);
  // Another argument of the same size: the fake keeps the file's identity and times.
  std::string& content = f.files.files[kSchedulePath];
  content.replace(content.find("<string>0</string>"), 18, "<string>9</string>");
  f.clock.moments = {Minute(0, 30)};
  f.clock.calls = 0;
  delegate.applicationShouldReload();
  EXPECT_EQ(f.files.read.size(), reads + 1);
  EXPECT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.timer.armed.size(), 3u);
  // The next minute runs what was read.
  f.clock.moments = {Minute(1, 1)};
  f.clock.calls = 0;
  f.timer.fire();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[1].args, std::vector<std::string>{"9"});
}

TEST(MinuteRecordText, RoundTripsAndRefusesWhatIsNotOne) {
  for (const TestedMinute& minute :
       {TestedMinute{k0906, 0, true}, TestedMinute{k0906, -12600, false},
        TestedMinute{-86400, 20700, true}}) {
    const std::string text = platform::FormatMinuteRecord(minute);
    EXPECT_EQ(text.size(), platform::kMinuteRecordBytes);
    EXPECT_EQ(platform::ParseMinuteRecord(text), minute) << text;
  }
  EXPECT_EQ(platform::FormatMinuteRecord(TestedMinute{k0906, 7200, false}).substr(0, 35),
            "tested-minute 1783242360 7200 more ");
  const std::string good = platform::FormatMinuteRecord(TestedMinute{k0906, 0, true});
  for (const std::string& bad : {std::string(), std::string(64, '\0'), good.substr(0, 63) + " ",
                                 "tested-minute x 0 last" + std::string(41, ' ') + "\n",
                                 "tested-minute 1 0 maybe" + std::string(40, ' ') + "\n",
                                 "tested-minute 1 0 last x" + std::string(39, ' ') + "\n"}) {
    EXPECT_EQ(platform::ParseMinuteRecord(bad), std::nullopt) << bad;
  }
}

TEST(MinuteRecordText, AMomentIsRecordedAsTheStartOfItsLocalMinute) {
  LocalTime at = Minute(0, 42);
  EXPECT_EQ(platform::TestedMinuteOf(at, true), (TestedMinute{k0906, 0, true}));
  at.utcOffset = 30;  // an offset with seconds, as old zone data has
  EXPECT_EQ(platform::TestedMinuteOf(at, false).start, k0906 + 42 - 12);
}

}  // namespace
}  // namespace velmora
