// SPDX-License-Identifier: MIT
// The pass, driven through fakes: a clock, a file tree, a launcher, a log and a timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "app/JXAppDelegate.h"
#include "base/civil.h"
#include "base/version.h"
#include "schedule/launcher.h"
#include "tests/fakes.h"
#include "tests/plist_writer.h"

namespace velmora {
namespace {

using platform::LocalTime;
using testing::FakePlatform;

// Where the fake file tree is expected to hold the schedule for edition 6; tests plant content
// here through Write and look for this path in logged lines.
constexpr const char* kSchedulePath =
    "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB/schedule.plist";
// The executable every launch is expected to start: the LaunchPath rule tested near the end, three
// components up from the bundle, then MacOS and the application name.
constexpr const char* kLaunchPath =
    "/opt/Velmora for MariaDB.app/Contents/MacOS/Velmora for MariaDB";

// Wraps a body in an XML declaration and a plist element, the text form of a property list the
// reader must accept.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// Builds one job entry, a time string and a command array holding each argument as its own string
// element; an empty argument list gives an empty array.
std::string Job(const std::string& time, const std::vector<std::string>& args) {
  std::string out = "<dict><key>time</key><string>" + time + "</string><key>command</key><array>";
  for (const std::string& a : args) out += "<string>" + a + "</string>";
  return out + "</array></dict>";
}

// Builds a whole schedule: a Jobs dictionary with the keys in the given order, then the raw extra
// text (an oci dictionary, for instance) inside the root dictionary after Jobs.
std::string Schedule(const std::vector<std::pair<std::string, std::string>>& jobs,
                     const std::string& extra = "") {
  std::string out = "<dict><key>Jobs</key><dict>";
  for (const auto& [key, job] : jobs) out += "<key>" + key + "</key>" + job;
  return Plist(out + "</dict>" + extra + "</dict>");
}

// LocalTime is initialised in its field order (minute, hour, day, month, weekday, second), not in
// the order of the parameters; the defaults give day 3 of month 7, weekday 0 and second 1.
LocalTime At(int hour, int minute, int second = 1, int day = 3, int month = 7, int weekday = 0) {
  LocalTime at{minute, hour, day, month, weekday, second};
  // A moment of 2026 at UTC, as the pass compares minutes by it.
  at.epoch = DaysFromCivil(2026, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return at;
}

// Each test gets a fresh fake platform and a delegate for edition 6 built over it; the delegate
// keeps its state across the passes of one test, so later passes see what earlier ones kept.
struct PassTest : ::testing::Test {
  FakePlatform f;
  JXAppDelegate delegate{f.platform, 6};
  void Write(const std::string& content) { f.files.files[kSchedulePath] = content; }
};

// NextPassDelay is expected to give 61 minus the end second while the pass ended in the minute it
// tested, and 1 once that minute has changed, so the next pass lands one second into a minute.
TEST(NextPassDelay, SixtyOneMinusEndSecondWithinTheMinuteElseOne) {
  struct Row {
    int passMinute;
    LocalTime end;
    double delay;
  };
  // Worked: ending at second 12 gives 61 - 12 = 49, second 0 gives 61, second 59 gives 2 and the
  // leap second 60 gives 1. Only the minute field is compared, so 11:30:07 against minute 30 gives
  // 61 - 7 = 54.
  const Row rows[] = {
      {30, At(10, 30, 12), 49.0},  // began 10:30:05, ended 10:30:12.4
      {30, At(10, 30, 0), 61.0},   // began and ended within second 0
      {30, At(10, 31, 0), 1.0},    // ran across the minute boundary
      {30, At(10, 32, 5), 1.0},    // ran over a whole minute: minute 31 is never tested
      {30, At(11, 30, 7), 54.0},   // an hour later, same minute: counts as not crossed
      {30, At(10, 30, 59), 2.0},  {30, At(10, 30, 60), 1.0},  // a leap second
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.end.hour) + ":" + std::to_string(row.end.minute) + ":" +
                 std::to_string(row.end.second));
    EXPECT_EQ(NextPassDelay(row.passMinute, row.end), row.delay);
  }
}

TEST_F(PassTest, DueJobStartsTheMainExecutableAndTheNextPassIsArmed) {
  Write(Schedule(
      {{"A", Job("30 2 * * *", {"--run", "job one"})}, {"B", Job("31 2 * * *", {"never"})}}));
  // The first moment serves as the time of the pass and the second as its end: ending at second 1
  // arms 61 - 1 = 60 seconds. Job B, due at 2:31, is not due at 2:30.
  f.clock.moments = {At(2, 30, 1), At(2, 30, 1)};
  delegate.applicationDidFinishLaunching();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].path, kLaunchPath);
  EXPECT_EQ(f.launcher.launches[0].args, (std::vector<std::string>{"--run", "job one"}));
  // With no oci dictionary in the schedule the launch carries no environment at all, unlike an
  // empty oci, which gives an empty list.
  EXPECT_EQ(f.launcher.launches[0].env, std::nullopt);
  EXPECT_EQ(f.timer.armed, std::vector<double>{60.0});
  EXPECT_TRUE(f.log.lines.empty());

  // The armed timer runs the next pass, which reads the file afresh.
  Write(Schedule({{"B", Job("31 2 * * *", {"now"})}}));
  f.clock.moments = {At(2, 31, 1), At(2, 31, 3)};
  // Resetting the call count lets the fake clock hand out the new moments from the first one.
  f.clock.calls = 0;
  f.timer.fire();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[1].args, std::vector<std::string>{"now"});
  // The second pass ended at 2:31:03, so 61 - 3 = 58 is armed after the first 60.
  EXPECT_EQ(f.timer.armed, (std::vector<double>{60.0, 58.0}));
}

TEST_F(PassTest, NothingToDoStillArmsTheNextPass) {
  // Rows with empty content plant no file. Every other row is a file that yields no job, and none
  // may log or launch, yet each must still arm exactly one timer.
  const std::pair<const char*, std::string> files[] = {
      {"no file", ""},
      {"no Jobs", Plist("<dict><key>oci</key><dict/></dict>")},
      {"empty Jobs", Plist("<dict><key>Jobs</key><dict/></dict>")},
      {"Jobs is an array",
       Plist("<dict><key>Jobs</key><array>" + Job("* * * * *", {}) + "</array></dict>")},
      {"Jobs is a string", Plist("<dict><key>Jobs</key><string>* * * * *</string></dict>")},
      {"entry is not a dictionary",
       Schedule({{"A", "<string>* * * * *</string>"}, {"B", "<array/>"}})},
      {"time is not a string",
       Schedule(
           {{"A", "<dict><key>time</key><integer>0</integer><key>command</key><array/></dict>"}})},
      {"no time", Schedule({{"A", "<dict><key>command</key><array/></dict>"}})},
      {"too few fields", Schedule({{"A", Job("* * * *", {})}})},
  };
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    // A fresh platform and delegate per row keep one row's cache, log and timer from reaching the
    // next.
    FakePlatform g;
    if (!content.empty()) g.files.files[kSchedulePath] = content;
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_TRUE(g.launcher.launches.empty());
    EXPECT_TRUE(g.log.lines.empty());
    EXPECT_EQ(g.timer.armed.size(), 1u);
  }
}

TEST_F(PassTest, EditionZeroLogsOnceAndHaltsWithoutTouchingFolders) {
  // Edition 0 is expected to log one error and stop before any folder is made, any file read or
  // any timer armed.
  JXAppDelegate none(f.platform, 0);
  none.applicationDidFinishLaunching();
  EXPECT_EQ(f.log.lines, std::vector<std::string>{"error: unknown app type"});
  EXPECT_TRUE(f.files.created.empty());
  EXPECT_TRUE(f.files.read.empty());
  EXPECT_TRUE(f.timer.armed.empty());
}

TEST_F(PassTest, WeekdayFieldComesFromTheClock) {
  // Sunday 3 July at 09:05: weekday 0 where weeks start on Sunday, 6 where on Monday.
  for (const auto& [weekday, runs] : {std::pair{0, "a"}, std::pair{6, "b"}}) {
    SCOPED_TRACE(weekday);
    FakePlatform g;
    g.files.files[kSchedulePath] =
        Schedule({{"sun-first", Job("5 9 3 7 0", {"a"})}, {"mon-first", Job("5 9 3 7 6", {"b"})}});
    g.clock.moments = {At(9, 5, 1, 3, 7, weekday)};
    // A temporary delegate is enough for a single pass.
    JXAppDelegate(g.platform, 6).loadSchedule();
    ASSERT_EQ(g.launcher.launches.size(), 1u);
    EXPECT_EQ(g.launcher.launches[0].args, std::vector<std::string>{runs});
  }
}

TEST_F(PassTest, EnvironmentComesFromTheScheduleNotTheEntry) {
  // The entry's own oci and extra keys must be ignored: only the root's oci gives the environment,
  // to both jobs alike.
  const std::string entryWithOci =
      "<dict><key>time</key><string>* * * * *</string><key>command</key><array><string>x</string>"
      "</array><key>oci</key><dict><key>IGNORED</key><string>1</string></dict>"
      "<key>extra</key><integer>5</integer></dict>";
  Write(Schedule({{"A", entryWithOci}, {"B", Job("* * * * *", {})}},
                 "<key>oci</key><dict><key>PATH</key><string>/bin</string>"
                 "<key>LANG</key><string>C</string></dict>"));
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  using Variables = std::set<std::pair<std::string, std::string>>;
  for (const testing::Launch& l : f.launcher.launches) {
    ASSERT_TRUE(l.env.has_value());
    EXPECT_EQ(Variables(l.env->begin(), l.env->end()),
              (Variables{{"PATH", "/bin"}, {"LANG", "C"}}));
  }
}

// Each distinct time is tested once, yet due jobs start in the order of the file, and equal
// time texts stored apart share one compiled time.
TEST_F(PassTest, DueJobsOfSeveralTimesStartInTheFilesOrder) {
  // Three distinct time texts over five jobs; at 2:30 the every-minute jobs and the 30 2 jobs are
  // due, while d, due at 2:31, is not.
  Write(Schedule({{"a", Job("* * * * *", {"a"})},
                  {"b", Job("30 2 * * *", {"b"})},
                  {"c", Job("* * * * *", {"c"})},
                  {"d", Job("31 2 * * *", {"d"})},
                  {"e", Job("30 2 * * *", {"e"})}}));
  f.clock.moments = {At(2, 30)};
  delegate.loadSchedule();
  std::vector<std::string> started;
  for (const testing::Launch& l : f.launcher.launches) started.push_back(l.args.at(0));
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c", "e"}));
  // The same file is read again on its own to count the compiled times: a and c share one text, b
  // and e another, giving 3.
  testing::FakeFileTree files;
  files.files["/s"] = f.files.files[kSchedulePath];
  const ScheduleResult loaded = ReadSchedule(files, "/s");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->schedule.times.size(), 3u);
}

// An empty oci dictionary gives an environment that is present but empty, not nullopt; an empty
// command array gives no arguments.
TEST_F(PassTest, EmptyOciGivesAnEmptyEnvironmentAndEmptyCommandNoArguments) {
  Write(Schedule({{"A", Job("* * * * *", {})}}, "<key>oci</key><dict/>"));
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_TRUE(f.launcher.launches[0].args.empty());
  EXPECT_EQ(f.launcher.launches[0].env, platform::EnvironmentList{});
}

TEST_F(PassTest, RefusedLaunchIsLoggedAndTheWalkGoesOn) {
  struct Row {
    const char* what;
    std::string entry;
    std::string extra;
    const char* line;
  };
  // Every refusal line starts with the launch path; the reason and the names of the refused jobs
  // follow.
  const std::string L = std::string("error when launching ") + kLaunchPath + ": ";
  // A command array holding a number gets its own reason, apart from a command that is missing or
  // is a plain string.
  const Row rows[] = {
      {"no command", "<dict><key>time</key><string>* * * * *</string></dict>", "",
       "\"command\" is missing or not a list of strings"},
      {"command is a string",
       "<dict><key>time</key><string>* * * * "
       "*</string><key>command</key><string>ls</string></dict>",
       "", "\"command\" is missing or not a list of strings"},
      {"command holds a number",
       "<dict><key>time</key><string>* * * * "
       "*</string><key>command</key><array><integer>1</integer>"
       "</array></dict>",
       "", "\"command\" is not a list of strings"},
      {"oci is an array", Job("* * * * *", {}), "<key>oci</key><array/>",
       "\"oci\" is not a dictionary of strings"},
      {"oci value not a string", Job("* * * * *", {}),
       "<key>oci</key><dict><key>A</key><integer>1</integer></dict>",
       "\"oci\" is not a dictionary of strings"},
      {"empty variable name", Job("* * * * *", {}),
       "<key>oci</key><dict><key></key><string>1</string></dict>",
       "an environment variable name is empty or holds \"=\""},
      {"= in a variable name", Job("* * * * *", {}),
       "<key>oci</key><dict><key>A=B</key><string>1</string></dict>",
       "an environment variable name is empty or holds \"=\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform g;
    g.files.files[kSchedulePath] =
        Schedule({{"bad", row.entry}, {"good", Job("* * * * *", {"ok"})}}, row.extra);
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_EQ(g.timer.armed.size(), 1u);
    // Rows without extra text fault only the bad entry; rows with extra text put the fault in the
    // root's oci, which every job uses.
    if (row.extra.empty()) {
      // Only the faulty entry is refused; the good one still starts.
      EXPECT_EQ(g.log.lines, std::vector<std::string>{L + row.line + " (job bad)"});
      ASSERT_EQ(g.launcher.launches.size(), 1u);
      EXPECT_EQ(g.launcher.launches[0].args, std::vector<std::string>{"ok"});
    } else {
      // A faulty "oci" is shared by every job, so each due job is refused, in one line.
      EXPECT_EQ(g.log.lines, std::vector<std::string>{L + row.line + " (jobs bad and good)"});
      EXPECT_TRUE(g.launcher.launches.empty());
    }
  }
}

TEST_F(PassTest, CommandOfAnEntryThatIsNotDueIsNeverLookedAt) {
  // The time 0 0 31 2 * names 31 February, which never comes, so the command, a string where a
  // list is needed, must never be checked or logged.
  Write(Schedule({{"A",
                   "<dict><key>time</key><string>0 0 31 2 *</string><key>command</key>"
                   "<string>not a list</string></dict>"}}));
  delegate.loadSchedule();
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_TRUE(f.launcher.launches.empty());
}

TEST_F(PassTest, EntriesSharingOneStoredValueEachRunOnce) {
  // One entry stored once and listed 2,000 times, plus one not-due entry whose huge time
  // text is shared by 2,000 more: each entry still gets its own step and its own launch.
  testing::BinaryPlistWriter w;
  // The due dictionary is one stored object that every due key refers to, and the writer stores
  // each of its strings once.
  const auto due = w.dict({w.string("time"), w.string("command")},
                          {w.string("* * * * *"), w.array({w.string("shared"), w.string("args")})});
  // A hundred thousand repetitions of "9," make a time text of some 200 KB, stored once and shared
  // by every not-due entry.
  std::string huge = "0 0 31 2 ";
  for (int i = 0; i < 100000; ++i) huge += "9,";
  const auto never = w.dict({w.string("time"), w.string("command")},
                            {w.string(huge), w.array({w.string("never")})});
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> entries;
  // The 4,000 keys alternate due and not-due, while the entries vector holds only two distinct
  // references.
  for (int i = 0; i < 2000; ++i) {
    keys.push_back(w.string("due" + std::to_string(i)));
    entries.push_back(due);
    keys.push_back(w.string("not" + std::to_string(i)));
    entries.push_back(never);
  }
  // The root holds Jobs and an oci with A=1; finish is given the root's reference as the top
  // object.
  Write(w.finish(w.dict({w.string("Jobs"), w.string("oci")},
                        {w.dict(keys, entries), w.dict({w.string("A")}, {w.string("1")})})));
  // Checks that the writer produced the binary form, so the reader takes its binary path.
  ASSERT_EQ(f.files.files[kSchedulePath].substr(0, 8), "bplist00");
  delegate.loadSchedule();
  // Each of the 2,000 due keys launches once though they share one value; the not-due ones launch
  // nothing.
  ASSERT_EQ(f.launcher.launches.size(), 2000u);
  for (const testing::Launch& l : f.launcher.launches) {
    EXPECT_EQ(l.args, (std::vector<std::string>{"shared", "args"}));
    EXPECT_EQ(l.env, (platform::EnvironmentList{{"A", "1"}}));
  }
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

// One stored string referenced from many places would be copied for each: a small file must
// not compile into gigabytes. Such a file is refused whole, and said so.
TEST_F(PassTest, SharedValuesStaySharedAndOnlyTheRealSizeIsLimited) {
  // As binary writers store a repeated string once: 200 jobs share one 20 KB argument. The
  // file is about 27 KB and must run every job.
  testing::BinaryPlistWriter w;
  // 20 << 10 is 20,480 bytes; used by 200 commands it would be some 4 MB if it were copied for
  // each use.
  const auto shared = w.string(std::string(20 << 10, 'x'));
  const auto program = w.string("/bin/true");
  // The keys and the time text are stored once and reused by reference in every job.
  const auto timeKey = w.string("time"), commandKey = w.string("command");
  const auto every = w.string("* * * * *");
  std::vector<std::uint64_t> keys, entries;
  for (int i = 0; i < 200; ++i) {
    // The numbers 0 to 199, as strings, are the per-job arguments: 200 distinct strings.
    keys.push_back(w.string("job" + std::to_string(i)));
    entries.push_back(w.dict({timeKey, commandKey},
                             {every, w.array({program, w.string(std::to_string(i)), shared})}));
  }
  FakePlatform g;
  g.files.files[kSchedulePath] = w.finish(w.dict({w.string("Jobs")}, {w.dict(keys, entries)}));
  // The whole file stays under 28 KiB because the large string is written only once.
  ASSERT_LT(g.files.files[kSchedulePath].size(), std::size_t{28} << 10);
  const ScheduleResult loaded = ReadSchedule(g.files, kSchedulePath);
  ASSERT_TRUE(loaded);
  // The compiled schedule shares strings too: the program, the shared string and the 200 numbers
  // give 202, and its footprint stays under 128 KiB.
  EXPECT_EQ(loaded->schedule.strings.size(), 202u);  // program, shared and 200 numbers
  EXPECT_LT(Footprint(loaded->schedule), std::size_t{128} << 10);
  JXAppDelegate d(g.platform, 6);
  d.loadSchedule();
  EXPECT_EQ(g.launcher.launches.size(), 200u);

  // Past the limit on the compiled size, the schedule is refused whole, and said so.
  const Result<plist::Document, plist::ReadError> document =
      plist::read(g.files.files[kSchedulePath]);
  ASSERT_TRUE(document);
  // A limit of 16 KiB is below the one shared 20 KiB string, so the whole schedule is refused with
  // SharedValuesTooLarge; twice the real footprint compiles.
  const Result<velmora::Schedule, ScheduleError> small = CompileSchedule(*document, 16 << 10);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().fault, ScheduleFault::SharedValuesTooLarge);
  EXPECT_TRUE(CompileSchedule(*document, Footprint(loaded->schedule) * 2));
}

// Of two entries under one key only the last is a job; the scheduler says so once per read,
// naming the first few keys (escaped) and how many more.
TEST_F(PassTest, DuplicateJobKeysAreSaidOncePerRead) {
  std::string jobs;
  // Each call gives one key and a job whose only argument shows which of its duplicates ran.
  const auto entry = [](const std::string& key, const std::string& arg) {
    return "<key>" + key +
           "</key><dict><key>time</key><string>* * * * *</string>"
           "<key>command</key><array><string>" +
           arg + "</string></array></dict>";
  };
  // a&#10;b is an XML character reference, so the key read holds a newline; it appears here and
  // once more at the very end.
  jobs += entry("backup", "first") + entry("a&#10;b", "x") + entry("backup", "second");
  // Seven more keys, k0 to k6, each given twice in a row.
  for (int i = 0; i < 7; ++i)
    jobs += entry("k" + std::to_string(i), "1") + entry("k" + std::to_string(i), "2");
  FakePlatform g;
  g.files.files[kSchedulePath] = "<plist><dict><key>Jobs</key><dict>" + jobs +
                                 entry("a&#10;b", "y") + "</dict></dict></plist>";
  const ScheduleResult loaded = ReadSchedule(g.files, kSchedulePath);
  ASSERT_TRUE(loaded);
  // Worked: 3 entries, then 14, then the closing a&#10;b give 18; the distinct keys backup, a\nb
  // and k0 to k6 give 9 jobs, listed as duplicates in the order each key first appears.
  EXPECT_EQ(loaded->schedule.entryCount, 18u);
  EXPECT_EQ(loaded->schedule.jobs.size(), 9u);
  EXPECT_EQ(loaded->schedule.duplicateKeys,
            (std::vector<std::string>{"backup", "a\nb", "k0", "k1", "k2", "k3", "k4", "k5", "k6"}));
  JXAppDelegate d(g.platform, 6);
  d.loadSchedule();
  std::size_t said = 0;
  for (const std::string& line : g.log.lines) {
    // Only the duplicate-key line is counted; every other log line is passed over.
    if (!line.starts_with("duplicate job keys")) continue;
    ++said;
    // The line quotes the first five keys, escaped as EscapeForLog does, then counts the remaining
    // four.
    EXPECT_EQ(line, std::string("duplicate job keys in ") + kSchedulePath +
                        ", the last entry of each is used: \"backup\", \"a\\nb\", \"k0\", "
                        "\"k1\", \"k2\" and 4 more");
  }
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(g.launcher.launches.size(), 9u);
}

TEST_F(PassTest, NulCharactersAreRefusedAtLaunch) {
  using namespace std::string_literals;
  struct Row {
    const char* reason;
    std::string argument, name, value;
  };
  // The s literals keep the NUL inside the string, where a plain literal would stop at it; XML
  // text cannot carry a NUL, so each row's schedule is written in binary form.
  const Row rows[] = {
      {"an argument holds a NUL character", "a\0b"s, "A", "x"},
      {"an environment variable holds a NUL character", "a", "A", "x\0y"s},
      {"an environment variable holds a NUL character", "a", "A\0B"s, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    testing::BinaryPlistWriter w;
    // One job named a whose only argument is the row's argument, beside an oci holding the single
    // variable name=value.
    const auto job = w.dict({w.string("time"), w.string("command")},
                            {w.string("* * * * *"), w.array({w.string(row.argument)})});
    FakePlatform g;
    g.files.files[kSchedulePath] = w.finish(w.dict(
        {w.string("Jobs"), w.string("oci")},
        {w.dict({w.string("a")}, {job}), w.dict({w.string(row.name)}, {w.string(row.value)})}));
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_TRUE(g.launcher.launches.empty());
    // A NUL in the argument, in a variable's value or in its name refuses the launch with one line
    // naming job a.
    EXPECT_EQ(g.log.lines, std::vector<std::string>{std::string("error when launching ") +
                                                    kLaunchPath + ": " + row.reason + " (job a)"});
  }
}

TEST_F(PassTest, LauncherRefusalIsLoggedWithThePathAndReason) {
  Write(Schedule({{"A", Job("* * * * *", {})}, {"B", Job("* * * * *", {})}}));
  // Every launch fails the same way, so the two refusals are joined into one line naming A and B.
  f.launcher.failWith = platform::Error{"No such file or directory"};
  delegate.loadSchedule();
  const std::string line =
      std::string("error when launching ") + kLaunchPath + ": No such file or directory (jobs ";
  EXPECT_EQ(f.log.lines, std::vector<std::string>{line + "A and B)"});
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

TEST_F(PassTest, CompanyFolderUnavailableMeansNoJobsAndNothingRelative) {
  Write(Schedule({{"A", Job("* * * * *", {})}}));
  // The same schedule is also planted under the relative path, so any read relative to the working
  // directory would show up in the read list.
  f.files.files["Velmora CC/Velmora for MariaDB/schedule.plist"] =
      Schedule({{"A", Job("* * * * *", {})}});
  // With the company folder refused there are no jobs: nothing is read, one line is logged and the
  // next pass is still armed.
  f.files.refuse = {"/home/u/.local/share/Ostrakon"};
  delegate.loadSchedule();
  EXPECT_TRUE(f.launcher.launches.empty());
  EXPECT_TRUE(f.files.read.empty());
  EXPECT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

// 2026-07-05 09:06 UTC and the minutes after it, at UTC offset `offset` (seconds).
LocalTime Minute(int later, int second = 1, long offset = 0) {
  constexpr std::int64_t k0906 = 1783242360;
  LocalTime t;
  // The offset moves only the wall clock fields: later 1 at offset 0 gives 09:07, and later 60 at
  // offset -3600 gives 09:06 again.
  const std::int64_t local = k0906 + later * 60 + offset;
  t.minute = static_cast<int>(local / 60 % 60);
  t.hour = static_cast<int>(local / 3600 % 24);
  // Day, month and weekday stay fixed whatever the minute, so every moment here falls on the same
  // date.
  t.day = 5;
  t.month = 7;
  t.weekday = 0;
  t.second = second;
  t.utcOffset = offset;
  // The epoch carries the second but not the offset, so two moments can show the same wall clock
  // minute yet lie an hour apart.
  t.epoch = k0906 + later * 60 + second;
  return t;
}

// A small step of the clock back must not run a minute twice; an hour that a clock change
// repeats has another offset and runs again.
TEST_F(PassTest, EachLocalMinuteIsTestedOnce) {
  Write(Schedule({{"A", Job("6 9 * * *", {"a"})}}));
  struct Step {
    LocalTime at;
    std::size_t launches;
  };
  // The same wall clock an hour later, the other side of a change.
  const LocalTime repeated = Minute(60, 30, -3600);
  // The first three steps all fall in local minute 09:06, at seconds 1, 59 and then back to 3, and
  // add no launch; the repeated minute has another offset, so it counts as new and launches a
  // second time.
  const Step steps[] = {{Minute(0, 1), 1}, {Minute(0, 59), 1}, {Minute(0, 3), 1}, {repeated, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message()
                 << step.at.minute << ":" << step.at.second << " offset " << step.at.utcOffset);
    f.clock.moments = {step.at};
    f.clock.calls = 0;
    delegate.loadSchedule();
    EXPECT_EQ(f.launcher.launches.size(), step.launches);
  }
  // Each of the four passes arms one timer, whether it launched or not.
  EXPECT_EQ(f.timer.armed.size(), 4u);
}

TEST_F(PassTest, MinutesWithoutAPassAreNamedOnce) {
  Write(Schedule({{"A", Job("* * * * *", {})}}));
  // Minutes 09:06, 09:07, 09:41 and 09:42 are tested, so 09:08 to 09:40 inclusive, 33 minutes, go
  // untested and are named in one line.
  for (int later : {0, 1, 35, 36}) {
    f.clock.moments = {Minute(later)};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  std::vector<std::string> info;
  // log.all keeps every line with its priority, so the informational "no pass" line is found
  // there, not in the lines list.
  for (const auto& [priority, line] : f.log.all)
    if (line.starts_with("no pass")) info.push_back(line);
  EXPECT_EQ(info, std::vector<std::string>{"no pass tested the minutes from 2026-07-05 09:08 to "
                                           "2026-07-05 09:40 (33 in all); jobs due then did not "
                                           "run"});
  EXPECT_EQ(f.launcher.launches.size(), 4u);
}

// The same fault every minute: said the first time, then once an hour with its count.
TEST_F(PassTest, RepeatedFaultLinesAreSaidOnceAnHour) {
  Write(Schedule({{"A", Job("* * * * *", {})}}));
  f.launcher.failWith = platform::Error{"No such file or directory"};
  // 121 passes a minute apart, each refused the same way.
  for (int later = 0; later <= 120; ++later) {
    f.clock.moments = {Minute(later)};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  const std::string line =
      std::string("error when launching ") + kLaunchPath + ": No such file or directory (job A)";
  // The first refusal is said at once, then the identical line comes back once an hour, at minutes
  // 60 and 120, with how many times it repeated.
  EXPECT_EQ(f.log.lines, (std::vector<std::string>{line, line + " (repeated 60 times)",
                                                   line + " (repeated 60 times)"}));
  // Another fault is said at once.
  f.launcher.failWith = platform::Error{"Permission denied"};
  f.clock.moments = {Minute(121)};
  f.clock.calls = 0;
  // A new reason breaks the run and is logged at once, not held back for the hour.
  delegate.loadSchedule();
  EXPECT_EQ(f.log.lines.back(),
            std::string("error when launching ") + kLaunchPath + ": Permission denied (job A)");
}

// The folder walk of the first passes already counts: a company folder that cannot be made
// is said once, from the first pass on.
TEST_F(PassTest, AFolderThatCannotBeMadeIsSaidOnceFromTheFirstPass) {
  // Five passes, each failing to make the folder, give a single line.
  f.files.refuse = {"/home/u/.local/share/Ostrakon"};
  for (int later = 0; later < 5; ++later) {
    f.clock.moments = {Minute(later)};
    f.clock.calls = 0;
    delegate.loadSchedule();
  }
  EXPECT_EQ(f.log.lines, std::vector<std::string>{"error when creating path "
                                                  "/home/u/.local/share/Ostrakon: Permission "
                                                  "denied"});
}

TEST_F(PassTest, ScheduleThatCannotBeUsedIsSaidOnceAndSoIsItsReturn) {
  const std::string path = kSchedulePath;
  struct Step {
    const char* what;
    std::optional<std::string> content;
    std::optional<platform::ReadError> unreadable;
    std::vector<std::string> newLines;
  };
  const Step steps[] = {
      {"missing: no schedule yet is normal", std::nullopt, std::nullopt, {}},
      {"not a property list",
       "<plist><dict>",
       std::nullopt,
       {"schedule not used: " + path +
        ": not a property list: line 1, column 14: no element found"}},
      {"still the same", "<plist><dict>", std::nullopt, {}},
      {"root is an array",
       Plist("<array/>"),
       std::nullopt,
       {"schedule not used: " + path + ": the root of the property list is not a dictionary"}},
      {"emptied", "", std::nullopt, {"schedule not used: " + path + ": empty"}},
      {"unreadable",
       "x",
       platform::ReadError{platform::ReadFault::Unreadable, {"Permission denied", 13}},
       {"schedule not used: " + path + ": Permission denied"}},
      {"not a regular file",
       "x",
       platform::ReadError{platform::ReadFault::NotRegularFile, {}},
       {"schedule not used: " + path + ": not a regular file"}},
      {"too large",
       std::string(plist::kMaxBytes + 1, ' '),
       std::nullopt,
       {"schedule not used: " + path + ": larger than the 64 MiB a schedule may have"}},
      {"removed: nothing to say", std::nullopt, std::nullopt, {}},
      {"broken once more",
       "<plist><dict>",
       std::nullopt,
       {"schedule not used: " + path +
        ": not a property list: line 1, column 14: no element found"}},
      {"good again", Schedule({}), std::nullopt, {"schedule loaded again: " + path}},
      {"still good", Schedule({}), std::nullopt, {}},
  };
  int later = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Each step starts clean, with no content and no read failure left over from the step before;
    // a step with no content leaves the file missing.
    f.files.files.erase(path);
    f.files.unreadable.clear();
    if (step.content) Write(*step.content);
    if (step.unreadable) f.files.unreadable.emplace(path, *step.unreadable);
    // A new modification time each step makes the file count as changed, so every step is judged
    // afresh.
    f.files.infos[path].modifiedNs = std::int64_t{later} * 1000000000;  // changed each time
    // Only the lines added by this pass are compared.
    const std::size_t before = f.log.all.size();
    f.clock.moments = {Minute(later++)};
    f.clock.calls = 0;
    delegate.loadSchedule();
    std::vector<std::string> lines;
    for (std::size_t i = before; i < f.log.all.size(); ++i) lines.push_back(f.log.all[i].second);
    // Worked: a missing file, a repeat of the same fault and a second good read add nothing, while
    // a good read after any fault adds "loaded again".
    EXPECT_EQ(lines, step.newLines);
  }
}

// The kept schedule serves while the file is the same file; each rule that says otherwise
// reads it again.
TEST_F(PassTest, UnchangedScheduleIsNotReadAgain) {
  Write(Schedule({{"A", Job("* * * * *", {"one"})}}));
  // A fixed identity and fixed stamps, so only each step's change can make a pass read the file
  // again.
  f.files.infos[kSchedulePath] = {
      .device = 1, .inode = 7, .modifiedNs = 1000000000, .changedNs = 1000000000};
  struct Step {
    const char* what;
    std::function<void()> change;
    int later;
    std::size_t reads;
  };
  // reads is cumulative: a new inode, size, modification or change time each cost one read; later
  // 66 is an hour after the read at 6 and costs one; after the read at 68 the count stays at 7 at
  // 69.
  const Step steps[] = {
      {"first pass", [] {}, 0, 1},
      {"unchanged", [] {}, 1, 1},
      {"unchanged again", [] {}, 2, 1},
      {"another inode (renamed over)", [&] { f.files.infos[kSchedulePath].inode = 8; }, 3, 2},
      {"another size",
       [&] {
         Write(Schedule({{"A", Job("* * * * *", {"three"})}}));
       },
       4, 3},
      {"modified time", [&] { f.files.infos[kSchedulePath].modifiedNs += 1; }, 5, 4},
      {"change time", [&] { f.files.infos[kSchedulePath].changedNs += 1; }, 6, 5},
      {"unchanged", [] {}, 7, 5},
      {"an hour after the last read", [] {}, 66, 6},
      {"unchanged", [] {}, 67, 6},
      {"modified just before the read it came from",
       [&] { f.files.infos[kSchedulePath].modifiedNs = Minute(67).epoch * 1000000000; }, 68, 7},
      {"still racy against that read", [] {}, 69, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    f.clock.moments = {Minute(step.later)};
    f.clock.calls = 0;
    delegate.loadSchedule();
    EXPECT_EQ(f.files.read.size(), step.reads);
  }
  // The size step wrote "three", and no later step changed the content.
  EXPECT_EQ(f.launcher.launches.back().args, std::vector<std::string>{"three"});
  // Twelve steps, each running the every-minute job A once.
  EXPECT_EQ(f.launcher.launches.size(), 12u);
}

// Only a file that is empty or does not parse may be a write under way; anything else that
// gives no schedule is what it is, and waiting for it only delays the pass.
TEST_F(PassTest, ScheduleCaughtMidWriteIsReadAgainEarlyInTheMinute) {
  const std::string whole = Schedule({{"A", Job("* * * * *", {"a"})}});
  // The first half of the text is an unfinished property list, what a reader may meet while a
  // writer is under way.
  const std::string half = whole.substr(0, whole.size() / 2);
  struct Row {
    const char* what;
    std::string first;                           // what the file holds at the pass...
    std::optional<platform::ReadError> refused;  // ...or how reading it fails
    std::int64_t modifiedAgo;                    // seconds before the pass
    int second;
    int writerDoneAfter;  // pauses
    std::size_t launches;
    std::size_t pauses;
  };
  // Worked: the pass waits only when the file is empty or does not parse, was modified 0 or 1 s
  // before the pass (not 5) and the pass is early in the minute (second 1, not 10); it pauses at
  // most ten times, so a writer done after twelve is never seen.
  const Row rows[] = {
      {"writer done after one pause", half, std::nullopt, 0, 1, 1, 1, 1},
      {"writer done after three", half, std::nullopt, 1, 1, 3, 1, 3},
      {"writer done after nine", half, std::nullopt, 0, 1, 9, 1, 9},
      {"writer slower than that", half, std::nullopt, 0, 1, 12, 0, 10},
      {"emptied, written 2.6 s later", "", std::nullopt, 0, 1, 9, 1, 9},
      {"empty since long ago: an empty file", "", std::nullopt, 5, 1, 1, 0, 0},
      {"modified long ago: a broken file", half, std::nullopt, 5, 1, 1, 0, 0},
      {"late in the minute", half, std::nullopt, 0, 10, 1, 0, 0},
      {"a root that is not a dictionary is no write under way", Plist("<array/>"), std::nullopt, 0,
       1, 1, 0, 0},
      {"nor is a FIFO", "", platform::ReadError{platform::ReadFault::NotRegularFile, {}}, 0, 1, 1,
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform g;
    g.files.files[kSchedulePath] = row.first;
    if (row.refused) g.files.unreadable.emplace(kSchedulePath, *row.refused);
    const LocalTime at = Minute(0, row.second);
    // The stamp is set relative to the pass's own moment.
    g.files.infos[kSchedulePath].modifiedNs = (at.epoch - row.modifiedAgo) * 1000000000;
    int pauses = 0;
    // Each pause the pass takes calls onSleep; at the row's count the writer is done: the whole
    // schedule is in place and any read failure is lifted.
    g.clock.onSleep = [&] {
      if (++pauses != row.writerDoneAfter) return;
      g.files.files[kSchedulePath] = whole;
      g.files.unreadable.clear();
    };
    g.clock.moments = {at};
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_EQ(g.launcher.launches.size(), row.launches);
    // slept records the pauses actually taken.
    EXPECT_EQ(g.clock.slept.size(), row.pauses);
  }
}

// No arguments: they may carry credentials, and the system log is readable by others.
TEST_F(PassTest, LaunchesAndTheirEndsAreLoggedWithKeyAndPid) {
  // The key holds a newline so the log must show it escaped, and the arguments must appear in no
  // log line.
  Write(Schedule({{"nightly\nbackup", Job("* * * * *", {"--backup", "main db"})}}));
  f.clock.moments = {Minute(0)};
  delegate.applicationDidFinishLaunching();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].label, "nightly\nbackup");
  ASSERT_TRUE(f.launcher.exitHandler);
  // By the expected lines the fields are pid, label, exit status, signal and seconds: status 3
  // after 12.34 s is logged as 12.3 s, and signal 9 as an end by signal.
  f.launcher.exitHandler({1000, "nightly\nbackup", 3, 0, 12.34});
  f.launcher.exitHandler({1001, "x", 0, 9, 0.5});
  std::vector<std::string> info;
  for (const auto& [priority, line] : f.log.all)
    if (priority == platform::Priority::Info) info.push_back(line);
  // The first informational line names the edition, version, schedule path, time zone and first
  // weekday the fake platform gives.
  EXPECT_EQ(info, (std::vector<std::string>{
                      std::string("scheduling for Velmora for MariaDB (edition 6, version ") +
                          kPackageVersion + "): schedule " + kSchedulePath +
                          ", time zone TZ=UTC0 (UTC, UTC+00:00), weeks start on Sunday",
                      "started job nightly\\nbackup (pid 1000)",
                      "job nightly\\nbackup (pid 1000) exited with status 3 after 12.3 s",
                      "job x (pid 1001) was ended by signal 9 after 0.5 s"}));
}

TEST(EscapeForLog, ControlCharactersAndBrokenUtf8AreVisibleAndCapped) {
  // Valid UTF-8 stays as it is; control bytes, backslashes, broken sequences and encoded
  // surrogates become escapes; text past 200 bytes is cut to 200 and three dots.
  const std::pair<std::string, std::string> rows[] = {
      {"plain key", "plain key"},
      {"a\nb\tc\\d", "a\\nb\\tc\\\\d"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\xc3\xbc\xf0\x9f\x98\x80", "\xc3\xbc\xf0\x9f\x98\x80"},  // ü and an emoji stay
      {"\xc3(", "\\xc3("},                                       // a broken sequence
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a surrogate
      {std::string(300, 'k'), std::string(200, 'k') + "..."},
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(EscapeForLog(text), escaped);
  }
  // Each argument is quoted, inner quotes escaped, and an empty argument is kept as a pair of
  // quotes.
  EXPECT_EQ(QuoteArguments({"a b", "say \"hi\"", ""}), "\"a b\" \"say \\\"hi\\\"\" \"\"");
}

TEST(LaunchPath, ThreeUpThenMacOSAndTheApplicationName) {
  struct Row {
    const char* bundle;
    ServerType type;
    std::optional<std::string> path;
  };
  // A trailing slash is ignored; /a/b/c goes three up to the root and gives /MacOS/ plus the name,
  // while fewer components, or type 7, give no path; type 50 gives another application name.
  const Row rows[] = {
      {"/Applications/Velmora for MariaDB.app/Contents/Library/LoginItems/Scheduler.app", 6,
       "/Applications/Velmora for MariaDB.app/Contents/MacOS/Velmora for MariaDB"},
      {"/Applications/V.app/Contents/Other/Place/S.app/", 50,
       "/Applications/V.app/Contents/MacOS/Velmora Premium"},
      {"/a/b/c", 6, "/MacOS/Velmora for MariaDB"},
      {"/a/b", 6, std::nullopt},
      {"/", 6, std::nullopt},
      {"", 6, std::nullopt},
      {"/Applications/V.app/Contents/Library/LoginItems/S.app", 7, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bundle);
    EXPECT_EQ(LaunchPath(row.bundle, row.type), row.path);
  }
}

TEST(LaunchJobRefusal, ShortBundlePathIsLoggedWithTheBundle) {
  FakePlatform f;
  // A bundle of two components cannot go three up, so the launch is refused and logged with the
  // bundle path instead of a launch path.
  f.environment.bundle = "/opt/x";
  f.files.files[kSchedulePath] = Schedule({{"A", Job("* * * * *", {})}});
  JXAppDelegate d(f.platform, 6);
  d.loadSchedule();
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>{"error when launching /opt/x: the bundle path has three "
                                     "components or fewer (job A)"});
  EXPECT_TRUE(f.launcher.launches.empty());
}

}  // namespace
}  // namespace velmora
