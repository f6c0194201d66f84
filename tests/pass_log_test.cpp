// SPDX-License-Identifier: MIT
// What a pass says and how often it asks: one reading of the clock for an unchanged pass, a
// line when the clock went back or a zone change skipped local minutes, and one line for the
// due jobs that one cause kept from starting. Whole passes over fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "tests/fakes.h"

namespace velmora {
namespace {

using platform::LocalTime;

constexpr const char* kSchedulePath =
    "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB/schedule.plist";
constexpr const char* kLaunchPath =
    "/opt/Velmora for MariaDB.app/Contents/MacOS/Velmora for MariaDB";
constexpr std::int64_t k0906 = 1783242360;  // 2026-07-05 09:06 UTC

std::string Jobs(const std::vector<std::pair<std::string, std::string>>& jobs) {
  std::string body;
  for (const auto& [key, time] : jobs) {
    body += "<key>" + key + "</key><dict><key>time</key><string>" + time +
            "</string><key>command</key><array><string>" + key + "</string></array></dict>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
         "</key><dict>" +
         body + "</dict></dict></plist>";
}

// 09:06 UTC and the minutes after it (later may be negative), at the given second, seen
// through a zone offset seconds east of UTC.
LocalTime Minute(int later, int second = 1, long offset = 0) {
  LocalTime t;
  const std::int64_t epoch = k0906 + later * 60 + second;
  const std::int64_t local = epoch + offset;
  t.minute = static_cast<int>(local / 60 % 60);
  t.hour = static_cast<int>(local / 3600 % 24);
  t.day = 5;
  t.month = 7;
  t.second = static_cast<int>(local % 60);
  t.utcOffset = offset;
  t.epoch = epoch;
  return t;
}

// The fakes, with a launcher that counts every attempt, failed ones too.
class CountingLauncher : public testing::FakeLauncher {
 public:
  int attempts = 0;
  platform::Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                               const std::optional<platform::EnvironmentList>& env,
                               std::string_view label) override {
    ++attempts;
    return FakeLauncher::launch(path, args, env, label);
  }
};

struct PassLogTest : ::testing::Test {
  testing::FakePlatform f;
  CountingLauncher launcher;
  platform::Platform platform{f.clock, f.files, launcher, f.log, f.timer, f.environment};
  JXAppDelegate delegate{platform, 6};

  void Write(const std::string& content) {
    f.files.files[kSchedulePath] = content;
    // Stamps long settled, so the kept schedule is used while nothing changes.
    f.files.infos[kSchedulePath].modifiedNs = (k0906 - 3600) * 1000000000;
    f.files.infos[kSchedulePath].changedNs = (k0906 - 3600) * 1000000000;
  }
  // One pass whose clock reads start first and end after it.
  void PassAt(const LocalTime& start, std::optional<LocalTime> end = std::nullopt) {
    f.clock.moments = {start, end.value_or(start)};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  std::vector<std::string> Info(const std::string& start) const {
    std::vector<std::string> found;
    for (const auto& [priority, line] : f.log.all)
      if (priority == platform::Priority::Info && line.starts_with(start)) found.push_back(line);
    return found;
  }
  std::vector<std::string> Arguments() const {
    std::vector<std::string> found;
    for (const testing::Launch& launch : launcher.launches) found.push_back(launch.args.at(0));
    return found;
  }
};

// Each reading of the real clock makes the C library look at the zone file: a pass that only
// finds the kept schedule unchanged reads it once; one that read the file or launched jobs
// reads it again at its end, for the delay only.
TEST_F(PassLogTest, ThePassReadsTheClockOnceAndTheEndOnlyAfterWork) {
  Write(Jobs({{"nine", "0 9 * * *"}}));
  struct Row {
    const char* what;
    LocalTime start;
    std::size_t readings;
    double delay;
  };
  const Row rows[] = {
      {"first pass: the file is read", Minute(0, 5), 2, 55.0},
      {"unchanged, nothing due", Minute(1, 7), 1, 54.0},
      {"unchanged, nothing due, late in the minute", Minute(2, 59), 1, 2.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LocalTime end = row.start;
    end.second = row.start.second == 59 ? 59 : row.start.second + 1;
    PassAt(row.start, end);
    EXPECT_EQ(f.clock.calls, row.readings);
    EXPECT_EQ(f.timer.armed.back(), row.delay);
  }
  // A due job: the launch may take long, so the end is read for the delay.
  Write(Jobs({{"every", "* * * * *"}}));
  PassAt(Minute(3, 1));
  PassAt(Minute(4, 10), Minute(4, 20));
  EXPECT_EQ(f.clock.calls, 2u);
  EXPECT_EQ(f.timer.armed.back(), 41.0);
}

// The file came back as a new file just before a minute ended, and reading it ran into the
// next minute: the jobs of the minute the pass began in run, not those of the next one, which
// the next pass tests.
TEST_F(PassLogTest, AScheduleReadAcrossTheMinuteRunsTheJobsOfTheMinuteThePassBegan) {
  Write(Jobs({{"at08", "8 9 * * *"}, {"at09", "9 9 * * *"}}));
  PassAt(Minute(1, 30));  // 09:07: nothing due; the schedule is kept
  f.files.infos[kSchedulePath].inode = 2;
  PassAt(Minute(2, 59), Minute(3, 0));
  EXPECT_EQ(Arguments(), std::vector<std::string>{"at08"});
  EXPECT_EQ(f.timer.armed.back(), 1.0);
  PassAt(Minute(3, 1));
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"at08", "at09"}));
}

// The clock set back tests the minutes between again, as it always did, and now says so; a
// change of daylight-saving time moves only the offset and says nothing.
TEST_F(PassLogTest, AClockSetBackIsSaidOnceAndItsMinutesAreTestedAgain) {
  Write(Jobs({{"fixed", "30 9 * * *"}, {"every", "* * * * *"}}));
  const std::string back =
      "the clock went back from 2026-07-05 10:31 to 2026-07-05 09:30; the minutes between are "
      "tested again";
  struct Row {
    const char* what;
    std::vector<LocalTime> passes;
    std::vector<std::string> lines;
    std::size_t fixedRuns;
  };
  const Row rows[] = {
      {"set back an hour", {Minute(23), Minute(24), Minute(85), Minute(24), Minute(25)}, {back}, 2},
      {"set back two seconds within a minute", {Minute(24, 5), Minute(24, 3)}, {}, 1},
      // 09:30 summer time, then the hour repeated in winter time: the UTC clock goes on.
      {"the end of daylight-saving time",
       {Minute(-36, 1, 3600), Minute(-35, 1, 3600), Minute(23, 1, 0), Minute(24, 1, 0)},
       {},
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::FakePlatform g;
    CountingLauncher counting;
    platform::Platform p{g.clock, g.files, counting, g.log, g.timer, g.environment};
    g.files.files[kSchedulePath] = f.files.files[kSchedulePath];
    JXAppDelegate d(p, 6);
    for (const LocalTime& at : row.passes) {
      g.clock.moments = {at};
      g.clock.calls = 0;
      d.loadSchedule();
    }
    std::vector<std::string> lines;
    std::vector<platform::LogRecord> records;
    for (const platform::LogRecord& r : g.log.records) {
      if (r.kind != journal::RecordKind::ClockWentBack) continue;
      lines.push_back(r.message);
      records.push_back(r);
    }
    EXPECT_EQ(lines, row.lines);
    std::size_t fixed = 0;
    for (const testing::Launch& launch : counting.launches) fixed += launch.args.at(0) == "fixed";
    EXPECT_EQ(fixed, row.fixedRuns);
    if (!records.empty()) {
      EXPECT_EQ(records[0].priority, platform::Priority::Info);
      EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string_view, std::string>>{
                                       {journal::kEdition, "6"},
                                       {journal::kFrom, std::to_string(k0906 + 85 * 60)},
                                       {journal::kTo, std::to_string(k0906 + 24 * 60)}}));
    }
  }
}

// A zone change under a running scheduler (TZ set anew, or the zone file replaced) moves the
// wall clock forward while the UTC clock goes on: the local minutes it skipped are named.
TEST_F(PassLogTest, AZoneChangeThatSkipsLocalMinutesNamesThem) {
  Write(Jobs({{"every", "* * * * *"}}));
  PassAt(Minute(0));
  PassAt(Minute(1, 1, 7200));  // 09:07 UTC, now 11:07 local
  EXPECT_EQ(Info("no pass"),
            std::vector<std::string>{"no pass tested the minutes from 2026-07-05 09:07 to "
                                     "2026-07-05 11:06 (120 in all); jobs due then did not run"});
  // No span of UTC holds them: the record names none.
  for (const platform::LogRecord& r : f.log.records) {
    if (r.kind != journal::RecordKind::MinutesUntested) continue;
    for (const auto& [name, value] : r.fields) EXPECT_NE(name, journal::kFrom);
  }
  EXPECT_TRUE(Info("the clock went back").empty());
}

// One untested minute is named as one, not as a span from it to itself.
TEST_F(PassLogTest, UntestedMinutesAreNamedAsOneMinuteOrAsASpan) {
  Write(Jobs({{"every", "* * * * *"}}));
  for (int later : {0, 2, 5}) PassAt(Minute(later));
  EXPECT_EQ(Info("no pass"),
            (std::vector<std::string>{
                "no pass tested the minute 2026-07-05 09:07; jobs due then did not run",
                "no pass tested the minutes from 2026-07-05 09:09 to 2026-07-05 09:10 (2 in "
                "all); jobs due then did not run"}));
}

// Every line the delegate writes is a record of its own kind with the edition, so a reader
// finds it by MESSAGE_ID and fields rather than by its words.
TEST_F(PassLogTest, EveryLineIsATypedRecordWithTheEdition) {
  Write("not a property list");
  PassAt(Minute(0));
  Write(
      "<plist version=\"1.0\"><dict><key>Jobs</key><dict>"
      "<key>a</key><dict><key>time</key><string>0 0 1 1 *</string></dict>"
      "<key>a</key><dict><key>time</key><string>0 0 1 1 *</string></dict>"
      "</dict></dict></plist>");
  f.files.infos[kSchedulePath].modifiedNs += 1000000000;
  PassAt(Minute(3));
  f.timer.stopAtCall = 1;
  Write(Jobs({{"every", "* * * * *"}}));
  f.files.infos[kSchedulePath].modifiedNs += 2000000000;
  PassAt(Minute(4));
  std::vector<journal::RecordKind> kinds;
  for (const platform::LogRecord& r : f.log.records) {
    SCOPED_TRACE(r.message);
    kinds.push_back(r.kind);
    EXPECT_NE(r.kind, journal::RecordKind::Other);
    ASSERT_FALSE(r.fields.empty());
    EXPECT_EQ(r.fields.front(), (std::pair<std::string_view, std::string>{journal::kEdition, "6"}));
  }
  EXPECT_EQ(f.log.records.size(), f.log.all.size()) << "a line without its record";
  using K = journal::RecordKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::ScheduleNotUsed, K::ScheduleLoadedAgain, K::DuplicateKeys,
                                   K::MinutesUntested, K::PassStopped}));
}

// One cause, one line: the first keys, and how many more. The launch path that cannot be run
// is tried once a pass, not once per job.
TEST_F(PassLogTest, RefusalsForOneCauseMakeOneLineAndAMissingPathIsTriedOnce) {
  struct Row {
    const char* what;
    int jobs;
    const char* named;
  };
  const Row rows[] = {
      {"one job: the line as it always was", 1, "(job j0)"},
      {"two", 2, "(jobs j0 and j1)"},
      {"four", 4, "(jobs j0, j1, j2 and j3)"},
      {"a thousand", 1000, "(jobs j0, j1, j2 and 997 more)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::FakePlatform g;
    CountingLauncher counting;
    counting.failWith = platform::Error{"No such file or directory", ENOENT};
    platform::Platform p{g.clock, g.files, counting, g.log, g.timer, g.environment};
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < row.jobs; ++i) jobs.emplace_back("j" + std::to_string(i), "* * * * *");
    g.files.files[kSchedulePath] = Jobs(jobs);
    JXAppDelegate d(p, 6);
    g.clock.moments = {Minute(0)};
    d.loadSchedule();
    EXPECT_EQ(g.log.lines,
              std::vector<std::string>{std::string("error when launching ") + kLaunchPath +
                                       ": No such file or directory " + row.named});
    EXPECT_EQ(counting.attempts, 1);
    ASSERT_EQ(g.log.records.size(), 1u);
    const auto& fields = g.log.records[0].fields;
    const auto count = [&](std::string_view name) {
      std::size_t n = 0;
      for (const auto& field : fields) n += field.first == name ? 1 : 0;
      return n;
    };
    // Each job by name (up to a bound), so the journal tells what happened to each.
    EXPECT_EQ(count(journal::kJob), std::min<std::size_t>(row.jobs, 256));
    EXPECT_EQ(count(journal::kJobCount), row.jobs != 1 ? 1u : 0u);
  }
}

// A failure that is the job's own (the process limit) stays the job's: the next job is tried.
TEST_F(PassLogTest, AFailureThatIsNotThePathsIsTriedForEachJob) {
  Write(Jobs({{"a", "* * * * *"}, {"b", "* * * * *"}}));
  launcher.failWith = platform::Error{"Resource temporarily unavailable", EAGAIN};
  PassAt(Minute(0));
  EXPECT_EQ(launcher.attempts, 2);
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>{std::string("error when launching ") + kLaunchPath +
                                     ": Resource temporarily unavailable (jobs a "
                                     "and b)"});
}

// Reloads within a tested minute (a burst of SIGHUPs) read the file once each but test no
// minute: the duplicate keys are said when they first come, change or come back, never for a
// read that finds the same ones; and a refusal that only the minutes write is still folded
// across the reloads.
TEST_F(PassLogTest, ReloadsSayDuplicateKeysOnlyAsTheyChangeAndEndNoRun) {
  launcher.failWith = platform::Error{"Permission denied", EACCES};
  int second = 10;
  const auto reloadWith = [&](const std::string& content, int minute = 0) {
    Write(content);
    f.clock.moments = {Minute(minute, second++)};
    f.clock.calls = 0;
    delegate.applicationShouldReload();
  };
  const std::string a = Jobs({{"a", "* * * * *"}, {"a", "* * * * *"}});
  const std::string ab =
      Jobs({{"a", "* * * * *"}, {"a", "* * * * *"}, {"b", "* * * * *"}, {"b", "* * * * *"}});
  Write(a);
  PassAt(Minute(0));
  for (const std::string* content : {&a, &a, &a, &ab, &a, &a}) reloadWith(*content);
  reloadWith(Jobs({{"a", "* * * * *"}}));
  reloadWith(a);
  PassAt(Minute(1));
  reloadWith(a, 1);
  PassAt(Minute(2));
  const std::string refused =
      std::string("error when launching ") + kLaunchPath + ": Permission denied (job a)";
  std::vector<std::string> duplicates;
  for (const std::string& line : f.log.lines)
    if (line.starts_with("duplicate job keys")) duplicates.push_back(line.substr(line.find(": ")));
  EXPECT_EQ(duplicates,
            (std::vector<std::string>{": \"a\"", ": \"a\", \"b\"", ": \"a\"", ": \"a\""}))
      << ::testing::PrintToString(f.log.lines);
  EXPECT_EQ(std::count(f.log.lines.begin(), f.log.lines.end(), refused), 1)
      << "the refusal of minutes 1 and 2 is still the run of minute 0";
}

// Two causes in one pass: a line each, in the order they first came; the single-job form
// keeps its key.
TEST_F(PassLogTest, EachCauseHasItsOwnLine) {
  Write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
      "</key><dict>"
      "<key>bad</key><dict><key>time</key><string>* * * * *</string></dict>"
      "<key>x</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>x</string></array></dict>"
      "<key>y</key><dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><string>y</string></array></dict>"
      "</dict></dict></plist>");
  launcher.failWith = platform::Error{"Permission denied", EACCES};
  PassAt(Minute(0));
  ASSERT_EQ(f.log.lines.size(), 2u);
  EXPECT_TRUE(f.log.lines[0].ends_with("(job bad)")) << f.log.lines[0];
  EXPECT_EQ(f.log.lines[1], std::string("error when launching ") + kLaunchPath +
                                ": Permission denied (jobs x and y)");
}

// A path is text from the user's folders: a line break in it must not split the line.
TEST_F(PassLogTest, EveryPathInALineIsEscaped) {
  f.environment.support = "/home/u/.local/share\nforged";
  f.files.refuse = {"/home/u/.local/share\nforged/Ostrakon"};
  PassAt(Minute(0));
  EXPECT_EQ(f.log.lines, std::vector<std::string>{"error when creating path "
                                                  "/home/u/.local/share\\nforged/Ostrakon: "
                                                  "Permission denied"});
  f.log.lines.clear();
  f.environment.groups = "/home/u/Group\nContainers";
  f.files.failPublish = platform::PathError{"/home/u/Group\nContainers/x", {"No space", 28}};
  delegate.writeCmdFile("backup");
  ASSERT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.log.lines[0].find('\n'), std::string::npos) << f.log.lines[0];
}

// The shell's stop line goes out with the edition, as every record of the scheduler does.
TEST_F(PassLogTest, TheStopLineCarriesTheEdition) {
  const platform::LogRecord stop{journal::RecordKind::SchedulerStopping,
                                 platform::Priority::Info,
                                 "stopping on SIGTERM",
                                 {{journal::kSignal, "15"}}};
  EXPECT_TRUE(delegate.applicationWillStop(stop));
  ASSERT_EQ(f.log.records.size(), 1u);
  EXPECT_EQ(f.log.records[0].message, "stopping on SIGTERM");
  EXPECT_EQ(f.log.records[0].kind, journal::RecordKind::SchedulerStopping);
  EXPECT_EQ(f.log.records[0].fields, (std::vector<std::pair<std::string_view, std::string>>{
                                         {journal::kEdition, "6"}, {journal::kSignal, "15"}}));
}

}  // namespace
}  // namespace velmora
