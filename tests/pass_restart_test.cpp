// SPDX-License-Identifier: MIT
// The pass and the scheduler before it: the minute it recorded is not tested again, the
// minutes between are named, one rule for a clock set back whatever kind of pass meets it, a
// stop request ends a long pass, and a reload reads the schedule afresh. Whole passes over
// fakes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "base/journal_record.h"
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
      {"no record (a first start)", std::nullopt, Minute(0, 30), 1, {}},
      {"restarted within the minute", TestedMinute{k0906 + 1, 0, 0, true}, Minute(0, 30), 0, {}},
      {"restarted within the minute, a record of job minutes only",
       TestedMinute{k0906 + 1, 0, 0, false},
       Minute(0, 45),
       0,
       {}},
      {"restarted in the next minute", TestedMinute{k0906 + 1, 0, 0, true}, Minute(1, 2), 1, {}},
      {"stopped for three minutes",
       TestedMinute{k0906 - 59, 0, 0, true},
       Minute(3, 1),
       1,
       {untested}},
      // Only the minutes that started jobs were recorded: the ones between are not known.
      {"a record of job minutes only", TestedMinute{k0906 - 59, 0, 0, false}, Minute(3, 1), 1, {}},
      // The same wall minute at another offset an hour later is another minute (the hour a
      // change of daylight-saving time repeats).
      {"the same wall minute an hour later",
       TestedMinute{k0906 + 1 - 3600, 7200, 0, false},
       Minute(0, 5, 3600),
       1,
       {}},
      // The record holds an absolute moment: the same date and time of another year is long
      // past, not the minute now.
      {"the same wall minute a year earlier",
       TestedMinute{k0906 + 1 - 365 * 86400, 0, 0, false},
       Minute(0, 30),
       1,
       {}},
      {"the same wall minute four years earlier",
       TestedMinute{k0906 + 1 - (3 * 365 + 366) * 86400, 0, 0, false},
       Minute(0, 30),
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

// What stood in the file of the scheduler before, when it is no sane record, is said once, at
// the first pass, which tests its minute; no record at all (a first start) is not said.
TEST_F(RestartTest, AnInvalidRecordIsSaidOnceAndTheMinuteIsTested) {
  for (const bool invalid : {false, true}) {
    SCOPED_TRACE(invalid ? "not valid" : "missing");
    testing::FakePlatform g;
    testing::FakeMinuteRecord record;
    record.invalid = invalid;
    g.platform.minutes = &record;
    g.files.files[kSchedulePath] = EveryMinuteJobs(1);
    JXAppDelegate delegate(g.platform, 6);
    for (const LocalTime& at : {Minute(0, 30), Minute(1, 1)}) {
      g.clock.moments = {at};
      g.clock.calls = 0;
      delegate.loadSchedule();
    }
    EXPECT_EQ(g.launcher.launches.size(), 2u);
    std::vector<std::string> said;
    for (const platform::LogRecord& r : g.log.records)
      if (r.kind == journal::RecordKind::TestedMinuteRecord) said.push_back(r.message);
    EXPECT_EQ(said, invalid ? std::vector<std::string>{"the record of the last tested minute in "
                                                       "/fake/lock is not valid and was ignored: "
                                                       "2026-07-05 09:06 is tested whether or not "
                                                       "a scheduler tested it before"}
                            : std::vector<std::string>{});
  }
}

// A record that cannot be written is said when the failure comes, again when its reason
// changes or it comes back after a write that worked, never at every pass.
TEST_F(RestartTest, AFailedRecordIsSaidOnceWithItsReason) {
  const platform::Error full{"/e/velmora-scheduler.lock: No space left on device", 28};
  const platform::Error gone{"/e/velmora-scheduler.lock: Input/output error", 5};
  struct Step {
    std::optional<platform::Error> fail;
  };
  const std::vector<Step> steps = {{full}, {full}, {full}, {gone}, {std::nullopt}, {full}};
  JXAppDelegate delegate(f.platform, 6);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    minutes.fail = steps[i].fail;
    f.clock.moments = {Minute(static_cast<int>(i), 1)};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  EXPECT_EQ(f.launcher.launches.size(), steps.size());
  const std::string tail = "; a restart may test it again";
  EXPECT_EQ(f.log.lines, (std::vector<std::string>{
                             "the tested minute could not be recorded: " + full.description + tail,
                             "the tested minute could not be recorded: " + gone.description + tail,
                             "the tested minute could not be recorded: " + full.description + tail,
                         }));
}

// 09:06 and the minutes after it (UTC), at the given second, with the time since boot.
LocalTime Booted(int later, int second, std::int64_t bootSeconds) {
  LocalTime at = Minute(later, second);
  at.bootNs = bootSeconds * 1000000000;
  return at;
}

// One rule for every kind of pass that finds its minute at or before the last one tested: a
// timer's, a reload's, a restarted scheduler's first. The minute is tested again only when the
// clock went back a minute or more, measured by the time since boot; a step of a few seconds
// back across a minute's start tests nothing twice.
TEST(ClockRule, AMinuteIsTestedAgainOnlyWhenTheClockWentBackAMinuteOrMore) {
  enum class Pass { Timer, Reload };
  struct Step {
    Pass pass;
    LocalTime at;
  };
  struct Row {
    const char* name;
    std::optional<TestedMinute> before;  // a restart: what the scheduler before recorded
    std::vector<Step> steps;
    std::size_t launches;
    std::size_t wentBackLines;
  };
  // 09:06:01 and 09:07:01 tested; then the clock is set back at 09:07:02 (boot 1002 s).
  const std::vector<Step> tested = {{Pass::Timer, Booted(0, 1, 940)},
                                    {Pass::Timer, Booted(1, 1, 1000)}};
  const auto with = [&](std::vector<Step> more) {
    std::vector<Step> all = tested;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // What a scheduler stopped after 09:07:01 recorded, of this boot (1000 s) or of another.
  const TestedMinute stopped{k0906 + 61, 0, std::int64_t{1000} * 1000000000, false};
  const TestedMinute beforeReboot{k0906 + 61, 0, 0, false};
  const Row rows[] = {
      {"5 s back across the minute's start, then the timer", std::nullopt,
       with({{Pass::Timer, Booted(0, 57, 1002)},
             {Pass::Timer, Booted(1, 1, 1006)},
             {Pass::Timer, Booted(2, 1, 1066)}}),
       3, 0},
      {"5 s back across the minute's start, then SIGHUP", std::nullopt,
       with({{Pass::Reload, Booted(0, 57, 1002)},
             {Pass::Timer, Booted(1, 1, 1006)},
             {Pass::Timer, Booted(2, 1, 1066)}}),
       3, 0},
      {"5 s back across the minute's start, then a restart",
       stopped,
       {{Pass::Timer, Booted(0, 57, 1002)},
        {Pass::Timer, Booted(1, 1, 1006)},
        {Pass::Timer, Booted(2, 1, 1066)}},
       1,
       0},
      {"62 s back, then the timer", std::nullopt,
       with({{Pass::Timer, Booted(0, 1, 1003)}, {Pass::Timer, Booted(1, 1, 1063)}}), 4, 1},
      {"62 s back, then SIGHUP", std::nullopt, with({{Pass::Reload, Booted(0, 1, 1003)}}), 3, 1},
      {"62 s back, then a restart", stopped, {{Pass::Timer, Booted(0, 1, 1003)}}, 1, 1},
      // Set back 60 s while it waited 60 s: the same minute label, a minute back by the boot
      // clock.
      {"stopped a minute, then set back a minute", std::nullopt,
       with({{Pass::Reload, Booted(1, 1, 1060)}}), 3, 1},
      // Nothing can be measured across a restart of the machine: only the recorded minute
      // itself is not tested again.
      {"after a reboot, the recorded minute",
       beforeReboot,
       {{Pass::Timer, Booted(1, 40, 20)}},
       0,
       0},
      {"after a reboot, the minute before", beforeReboot, {{Pass::Timer, Booted(0, 58, 20)}}, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakePlatform g;
    testing::FakeMinuteRecord record;
    record.before = row.before;
    g.platform.minutes = &record;
    g.files.files[kSchedulePath] = EveryMinuteJobs(1);
    JXAppDelegate delegate(g.platform, 6);
    for (const Step& step : row.steps) {
      g.clock.moments = {step.at};
      g.clock.calls = 0;
      if (step.pass == Pass::Reload) {
        delegate.applicationShouldReload();
      } else {
        delegate.loadSchedule();
      }
    }
    EXPECT_EQ(g.launcher.launches.size(), row.launches);
    std::size_t wentBack = 0;
    for (const platform::LogRecord& r : g.log.records)
      if (r.kind == journal::RecordKind::ClockWentBack) ++wentBack;
    EXPECT_EQ(wentBack, row.wentBackLines);
  }
}

}  // namespace
}  // namespace velmora
