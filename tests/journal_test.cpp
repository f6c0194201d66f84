// SPDX-License-Identifier: MIT
// The scheduler's lines and their records: fault lines said once per run and again when the
// fault comes back, text from the schedule escaped, and the fields each kind of line carries,
// from the builders and from whole passes through the fakes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "app/journal.h"
#include "base/version.h"
#include "tests/fakes.h"

namespace velmora {
namespace {

using platform::LocalTime;
using platform::LogRecord;
using platform::Priority;
using Fields = std::map<std::string, std::string>;

// Builds a name-to-value map from a record's fields so tests can compare whole field sets at once.
// The job field may legitimately repeat, and its values are joined with "|" in the order they were
// added, so a five-job refusal compares as "a|b\nc|d|e|f".
Fields FieldsOf(const LogRecord& record) {
  Fields fields;
  for (const auto& [name, value] : record.fields) {
    // Only a refusal of several jobs names a field more than once: each job, joined by "|".
    if (name == journal::kJob && fields.count(std::string(name)) != 0) {
      fields[std::string(name)] += "|" + value;
      continue;
    }
    // Any other name that appears twice fails the test here, but the later value still replaces
    // the earlier one, so the map keeps the last value.
    EXPECT_EQ(fields.count(std::string(name)), 0u) << "twice: " << name;
    fields[std::string(name)] = value;
  }
  return fields;
}

// 2026-07-05 09:06:00 UTC
constexpr std::int64_t k0906 = 1783242360;

// Builds a local time `later` minutes after 09:06 on the fixed day, with epoch seconds to match.
// For example, Minute(60, 5) gives minute 6, hour 10 and epoch k0906 + 3605. The day never rolls
// over, so the hour stays valid only while `later` is below 894.
LocalTime Minute(int later, int second = 1) {
  LocalTime t;
  t.minute = (6 + later) % 60;
  t.hour = 9 + (6 + later) / 60;
  t.day = 5;
  t.month = 7;
  t.second = second;
  t.epoch = k0906 + later * 60 + second;
  return t;
}

// Passes one minute apart; in each, the fault lines that come, and whether it tested its minute
// (a reload or a pause for a verdict within a tested minute does not). What is written, by pass.
struct Pass {
  // Minutes since 09:06, turned into an epoch through Minute().
  int minute;
  std::vector<std::string> faults;
  // False marks a pass that ends no run: the cases below use it for a reload within a minute
  // already tested.
  bool tested = true;
};
// One line the log received, tagged with the minute of the pass during which it appeared.
struct Written {
  int minute;
  std::string line;
  bool operator==(const Written&) const = default;
};
// Lets gtest print each Written readably when the expected and actual vectors differ.
std::ostream& operator<<(std::ostream& out, const Written& w) {
  return out << "{" << w.minute << ", \"" << w.line << "\"}";
}

// One tested pass for each minute from `from` to `to`, both ends included, each reporting the same
// faults.
std::vector<Pass> Passes(int from, int to, std::vector<std::string> faults) {
  std::vector<Pass> passes;
  for (int m = from; m <= to; ++m) passes.push_back({m, faults});
  return passes;
}

// Concatenates the pass lists in the order given, so a case reads as a sequence of phases.
std::vector<Pass> Join(std::initializer_list<std::vector<Pass>> parts) {
  std::vector<Pass> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RepeatedLines, AFaultIsSaidWhenItComesAndCountedOnlyOverAnUnbrokenRun) {
  struct Row {
    const char* name;
    std::vector<Pass> passes;
    std::vector<Written> written;
  };
  // Trace of the first case: A is said at minute 0, and its repeats in minutes 1 to 5 are held
  // back. At minute 6, A is absent, so the run ends and "A (repeated 5 times)" is written then.
  // When A comes back at minute 20, it is said plainly as a new run. A held count of one is
  // written as the bare line.
  const Row rows[] = {
      {"missing 10:00-10:05, back until 10:20, missing again: said at once when it returns",
       Join({Passes(0, 5, {"A"}), Passes(6, 19, {}), Passes(20, 22, {"A"})}),
       {{0, "A"}, {6, "A (repeated 5 times)"}, {20, "A"}}},
      {"an unbroken run: the first time, then its count each hour",
       Passes(0, 125, {"A"}),
       {{0, "A"}, {60, "A (repeated 60 times)"}, {120, "A (repeated 60 times)"}}},
      {"a run that ends within the hour has its count said at its end",
       Join({Passes(0, 40, {"A"}), Passes(41, 41, {})}),
       {{0, "A"}, {41, "A (repeated 40 times)"}}},
      {"a run that ends just after its hourly count: nothing more to say",
       Join({Passes(0, 60, {"A"}), Passes(61, 62, {})}),
       {{0, "A"}, {60, "A (repeated 60 times)"}}},
      {"one repeat is the line itself, not a count of one",
       Join({Passes(0, 1, {"A"}), Passes(2, 2, {}), Passes(3, 3, {"A"})}),
       {{0, "A"}, {2, "A"}, {3, "A"}}},
      {"a fault every other pass is said each time it comes",
       {{0, {"A"}}, {1, {}}, {2, {"A"}}, {3, {}}, {4, {"A"}}},
       {{0, "A"}, {2, "A"}, {4, "A"}}},
      {"two faults keep their own runs",
       Join({Passes(0, 2, {"A", "B"}), Passes(3, 4, {"A"}), Passes(5, 5, {"A", "B"})}),
       {{0, "A"}, {0, "B"}, {3, "B (repeated 2 times)"}, {5, "B"}}},
      {"the same line twice in one pass counts twice",
       Join({Passes(0, 0, {"A", "A"}), Passes(1, 1, {})}),
       {{0, "A"}, {1, "A"}}},
      {"a fault that takes another's place: the count of the one it ended comes first",
       Join({Passes(0, 2, {"A"}), Passes(3, 3, {"B"})}),
       {{0, "A"}, {3, "A (repeated 2 times)"}, {3, "B"}}},
      {"a reload within a tested minute, without the refusal, ends no run",
       {{0, {"A"}}, {0, {}, false}, {1, {"A"}}, {1, {}, false}, {2, {"A"}}, {3, {}}},
       {{0, "A"}, {3, "A (repeated 2 times)"}}},
      {"a burst of reloads that each read the line: one line, its count at the next pass",
       {{0, {}}, {0, {"D"}, false}, {0, {"D"}, false}, {0, {"D"}, false}, {1, {}}},
       {{0, "D"}, {1, "D (repeated 2 times)"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh log and RepeatedLines for each case, so no held run carries over from the case
    // before.
    testing::FakeLog log;
    RepeatedLines repeated(log);
    std::vector<Written> written;
    for (const Pass& pass : row.passes) {
      for (const std::string& fault : pass.faults) repeated.write(fault);
      // Every fault is written before endPass, because endPass is where a pass's lines are matched
      // against the runs held from earlier passes.
      repeated.endPass(Minute(pass.minute).epoch, pass.tested);
      // Only the lines added since the last pass are taken, and each is tagged with this pass's
      // minute. This relies on log.lines growing and never being cleared.
      for (std::size_t i = written.size(); i < log.lines.size(); ++i)
        written.push_back({pass.minute, log.lines[i]});
    }
    EXPECT_EQ(written, row.written);
  }
}

// A scheduler that stops says what its held-back lines stood for, so no refusal is lost with it.
TEST(RepeatedLines, AStopWritesTheCountsStillHeld) {
  testing::FakeLog log;
  RepeatedLines repeated(log);
  for (int m = 0; m < 3; ++m) {
    // The same refusal for minutes 0, 1 and 2, each followed by a tested pass, builds an unbroken
    // run.
    repeated.write(JobRefusedRecord(6, "A", Minute(m), "/x: No such file or directory", "code"));
    repeated.endPass(Minute(m).epoch, true);
  }
  // Only minute 0's refusal is out. The refusals of minutes 1 and 2 are still held as a count.
  ASSERT_EQ(log.records.size(), 1u);
  repeated.flush();
  ASSERT_EQ(log.records.size(), 2u);
  // The count record carries the count and the minute of the last refusal it stands for, k0906 +
  // 120.
  EXPECT_EQ(FieldsOf(log.records[1])["VELMORA_REPEATED"], "2");
  EXPECT_EQ(FieldsOf(log.records[1])["VELMORA_MINUTE"], std::to_string(k0906 + 120));
  repeated.flush();  // nothing held any more
  EXPECT_EQ(log.records.size(), 2u);
}

TEST(RepeatedLines, InformationPassesThroughAndACountKeepsTheLatestFields) {
  testing::FakeLog log;
  RepeatedLines repeated(log);
  // Two identical Info lines are both written: repetition is folded only for lines that go through
  // the run counting.
  repeated.write(Priority::Info, "started job A (pid 7)");
  repeated.write(Priority::Info, "started job A (pid 7)");
  for (int m = 0; m < 3; ++m) {
    repeated.write(JobRefusedRecord(6, "A", Minute(m), "/x: No such file or directory", "code"));
    repeated.endPass(Minute(m).epoch, true);
  }
  // A tested pass at minute 3 without the refusal ends the run, and this is when its count is
  // written.
  repeated.endPass(Minute(3).epoch, true);
  // Four entries in all: the two Info lines, minute 0's refusal and the count record.
  ASSERT_EQ(log.all.size(), 4u);
  EXPECT_EQ(log.all[1].second, "started job A (pid 7)");
  ASSERT_EQ(log.records.size(), 2u);
  const std::string line = "error when launching /x: No such file or directory (job A)";
  EXPECT_EQ(log.records[0].message, line);
  EXPECT_EQ(FieldsOf(log.records[0])["VELMORA_MINUTE"], std::to_string(k0906));
  EXPECT_EQ(FieldsOf(log.records[0]).count("VELMORA_REPEATED"), 0u);
  // The run stood for the refusals of minutes 1 and 2: the last one's minute, and how many.
  EXPECT_EQ(log.records[1].message, line + " (repeated 2 times)");
  // The count record keeps the refusal's kind, so a reader filtering by kind still sees it.
  EXPECT_EQ(log.records[1].kind, journal::RecordKind::JobRefused);
  EXPECT_EQ(FieldsOf(log.records[1])["VELMORA_MINUTE"], std::to_string(k0906 + 120));
  EXPECT_EQ(FieldsOf(log.records[1])["VELMORA_REPEATED"], "2");
}

TEST(EscapeForLog, CharactersThatBreakHideOrReorderALineAreEscaped) {
  const std::pair<std::string, std::string> rows[] = {
      // C1 controls: CSI starts a terminal escape as ESC [ does; NEL breaks lines.
      {"a\xc2\x9b"
       "31mred",
       "a\\u009b31mred"},
      {"a\xc2\x85"
       "b",
       "a\\u0085b"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      // Right-to-left override and isolates, marks: "exe.txt" could show as "txt.exe".
      {"key\xe2\x80\xae"
       "txt.exe",
       "key\\u202etxt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "x"
       "\xe2\x81\xa9",
       "\\u2066x\\u2069"},
      {"\xe2\x81\xa7\xe2\x81\xa8", "\\u2067\\u2068"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      // Line and paragraph separators.
      {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
      // Characters that show as nothing: "backup" and "backup" with one of them after it would
      // look the same key.
      {"backup\xe2\x80\x8b", "backup\\u200b"},
      {"\xc2\xad\xe1\xa0\x8e\xef\xbb\xbf", "\\u00ad\\u180e\\ufeff"},
      {"\xe2\x81\xa0\xe2\x81\xa4", "\\u2060\\u2064"},
      // The grapheme joiner and the Hangul fillers.
      {"\xcd\x8f\xe1\x85\x9f\xe1\x85\xa0\xe3\x85\xa4\xef\xbe\xa0",
       "\\u034f\\u115f\\u1160\\u3164\\uffa0"},
      // Tag characters, beyond U+FFFF: eight digits, so the "1" after them stays apart.
      {"k\xf3\xa0\x80\x81\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf"
       "1",
       "k\\U000e0001\\U000e0020\\U000e007f1"},
      // Their neighbours are ordinary text and stay.
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},                                  // U+00A0, U+00A9
      {"\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},                  // U+2027, U+202F
      {"\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},                  // U+2065, U+206A
      {"\xd8\x9b\xe2\x80\x8d", "\xd8\x9b\xe2\x80\x8d"},                          // U+061B, U+200D
      {"\xf3\xa0\x80\x82\xf3\xa0\x82\x80", "\xf3\xa0\x80\x82\xf3\xa0\x82\x80"},  // U+E0002, U+E0080
      // What was escaped before still is.
      {"a\nb\x7f", "a\\nb\\x7f"},
      {"\xc2", "\\xc2"},
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(EscapeForLog(text), escaped);
  }
  // The cap counts the escapes, not the characters they stand for.
  EXPECT_EQ(EscapeForLog(std::string(40, 'k') + "\xe2\x80\xae\xe2\x80\xae", 46),
            std::string(40, 'k') + "\\u202e...");
}

// A logged line read back: what the scheduler escaped shows as it was logged, backslashes
// included; what nobody escaped (another process sent it) is escaped now.
TEST(EscapeLoggedLine, TheSchedulersLineAsWrittenAnyOtherEscaped) {
  // The first row is already escaped text and is shown unchanged. The second has raw controls: ESC
  // and CR become \x1b and \x0d, while newline and tab take their short forms. The last keeps
  // valid "é" but escapes the invalid byte 0xff.
  const std::pair<std::string, std::string> rows[] = {
      {"job a\\nb\\u202e (pid 7)", "job a\\nb\\u202e (pid 7)"},
      {"a\x1b[2J\r\n\t\x7f", "a\\x1b[2J\\x0d\\n\\t\\x7f"},
      {"key\xe2\x80\xae"
       "txt \xc2\x9b"
       "31m",
       "key\\u202etxt \\u009b31m"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \\xff"},
  };
  for (const auto& [line, shown] : rows) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(EscapeLoggedLine(line), shown);
  }
  // A refusal message built by the scheduler, with an escaped key and a literal backslash in the
  // reason, must pass through EscapeLoggedLine unchanged. Reading a scheduler line back must not
  // escape it a second time.
  const LogRecord refused = JobRefusedRecord(6, "back\\up\x1b\xe2\x80\xae", Minute(3, 0),
                                             "cannot run C:\\x", "launch-failed");
  EXPECT_EQ(EscapeLoggedLine(refused.message), refused.message);
}

TEST(JournalRecords, EachKindHasItsTextAndFields) {
  // The message text is built from this local time, while the minute field holds the start of its
  // minute, with the 42 seconds dropped.
  LocalTime minute = Minute(3, 42);  // 09:09:42: its minute starts at 09:09:00
  const std::string minuteStart = std::to_string(k0906 + 180);
  struct Row {
    const char* name;
    LogRecord record;
    journal::RecordKind kind;
    Priority priority;
    std::string message;
    Fields fields;
  };
  // Worked values from these rows: 12.34 s shows as "12.3 s" but is stored as 12340000
  // microseconds. Five refused jobs name the first three and "2 more", while the field lists all
  // five. Minute(60, 5) becomes a FROM of k0906 + 3600. Minutes 2 to 34 count as 33, both ends
  // included. The time zone's flag of 1 gives Monday and 0 gives Sunday. An empty schedule path
  // reads "unknown" and leaves out the schedule field.
  const Row rows[] = {
      {"started: no arguments; the raw key in the field",
       JobStartedRecord(6, "nightly\nbackup", 4711, minute),
       journal::RecordKind::JobStarted,
       Priority::Info,
       "started job nightly\\nbackup (pid 4711)",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_JOB", "nightly\nbackup"},
        {"VELMORA_JOB_PID", "4711"},
        {"VELMORA_MINUTE", minuteStart}}},
      {"ended with a status",
       JobEndedRecord(6, {4711, "A", 3, 0, 12.34}),
       journal::RecordKind::JobEnded,
       Priority::Info,
       "job A (pid 4711) exited with status 3 after 12.3 s",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_JOB", "A"},
        {"VELMORA_JOB_PID", "4711"},
        {"VELMORA_EXIT_STATUS", "3"},
        {"VELMORA_DURATION_USEC", "12340000"}}},
      {"ended by a signal",
       JobEndedRecord(50, {12,
                           "\xe2\x80\xae"
                           "A",
                           0, 9, 0.5}),
       journal::RecordKind::JobEnded,
       Priority::Info,
       "job \\u202eA (pid 12) was ended by signal 9 after 0.5 s",
       {{"VELMORA_EDITION", "50"},
        {"VELMORA_JOB",
         "\xe2\x80\xae"
         "A"},
        {"VELMORA_JOB_PID", "12"},
        {"VELMORA_SIGNAL", "9"},
        {"VELMORA_DURATION_USEC", "500000"}}},
      {"refused: the reason's code as given",
       JobRefusedRecord(6, "A", minute, "/opt/x\ny: Permission denied", "not-executable"),
       journal::RecordKind::JobRefused,
       Priority::Error,
       "error when launching /opt/x\\ny: Permission denied (job A)",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_JOB", "A"},
        {"VELMORA_MINUTE", minuteStart},
        {"VELMORA_REASON", "not-executable"}}},
      {"refused for one cause, five jobs: the first three keys and the count",
       JobRefusedRecord(6, std::vector<std::string_view>{"a", "b\nc", "d", "e", "f"}, minute,
                        "/opt/x: No such file or directory", "not-started"),
       journal::RecordKind::JobRefused,
       Priority::Error,
       "error when launching /opt/x: No such file or directory (jobs a, b\\nc, d and 2 more)",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_JOB", "a|b\nc|d|e|f"},
        {"VELMORA_JOB_COUNT", "5"},
        {"VELMORA_MINUTE", minuteStart},
        {"VELMORA_REASON", "not-started"}}},
      {"refused for one cause, three jobs: all named",
       JobRefusedRecord(6, std::vector<std::string_view>{"a", "b", "c"}, minute, "/opt/x: gone",
                        "not-started"),
       journal::RecordKind::JobRefused,
       Priority::Error,
       "error when launching /opt/x: gone (jobs a, b and c)",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_JOB", "a|b|c"},
        {"VELMORA_JOB_COUNT", "3"},
        {"VELMORA_MINUTE", minuteStart},
        {"VELMORA_REASON", "not-started"}}},
      {"the clock went back: from the minute last tested to the one it reads now",
       ClockWentBackRecord(6, Minute(60, 5), Minute(0, 30)),
       journal::RecordKind::ClockWentBack,
       Priority::Info,
       "the clock went back from 2026-07-05 10:06 to 2026-07-05 09:06; the minutes between are "
       "tested again",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_FROM", std::to_string(k0906 + 3600)},
        {"VELMORA_TO", std::to_string(k0906)}}},
      {"schedule not used",
       ScheduleNotUsedRecord(6, "/d/schedule.plist", "/d/schedule.plist: too large", "too-large"),
       journal::RecordKind::ScheduleNotUsed,
       Priority::Error,
       "schedule not used: /d/schedule.plist: too large",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_REASON", "too-large"},
        {"VELMORA_SCHEDULE", "/d/schedule.plist"}}},
      {"untested minutes, from and to as the starts of the minutes",
       MinutesUntestedRecord(6, Minute(2, 0), Minute(34, 0), 33),
       journal::RecordKind::MinutesUntested,
       Priority::Info,
       "no pass tested the minutes from 2026-07-05 09:08 to 2026-07-05 09:40 (33 in all); jobs "
       "due then did not run",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_FROM", std::to_string(k0906 + 120)},
        {"VELMORA_TO", std::to_string(k0906 + 34 * 60)}}},
      {"scheduler started",
       SchedulerStartedRecord(6, "/d/schedule.plist", {"TZ=UTC0 (UTC, UTC+00:00)", 1}, "1.2"),
       journal::RecordKind::SchedulerStarted,
       Priority::Info,
       "scheduling for Velmora for MariaDB (edition 6, version 1.2): schedule /d/schedule.plist, "
       "time zone "
       "TZ=UTC0 (UTC, UTC+00:00), weeks start on Monday",
       {{"VELMORA_EDITION", "6"},
        {"VELMORA_SCHEDULE", "/d/schedule.plist"},
        {"VELMORA_VERSION", "1.2"}}},
      {"scheduler started without a data folder",
       SchedulerStartedRecord(6, "", {"UTC", 0}, "1.2"),
       journal::RecordKind::SchedulerStarted,
       Priority::Info,
       "scheduling for Velmora for MariaDB (edition 6, version 1.2): schedule unknown, time zone "
       "UTC, weeks "
       "start on Sunday",
       {{"VELMORA_EDITION", "6"}, {"VELMORA_VERSION", "1.2"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Kind, priority, message and the full field map are all checked. Because the field map is
    // compared whole, an extra or missing field fails the row.
    EXPECT_EQ(row.record.kind, row.kind);
    EXPECT_EQ(row.record.priority, row.priority);
    EXPECT_EQ(row.record.message, row.message);
    EXPECT_EQ(FieldsOf(row.record), row.fields);
  }
}

// The schedule path the fake file system serves for edition 6. The started record must report this
// exact path.
constexpr const char* kSchedulePath =
    "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB/schedule.plist";

// Wraps job entries in a property list whose top-level "Jobs" dictionary maps each key to its job.
std::string Schedule(const std::string& jobs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Jobs"
         "</key><dict>" +
         jobs + "</dict></dict></plist>";
}

// Each job gets a cron-style time and a command whose only argument contains "secret". The pass
// test checks that this word appears in no message.
std::string Job(const std::string& key, const std::string& time) {
  return "<key>" + key + "</key><dict><key>time</key><string>" + time +
         "</string><key>command</key><array><string>--secret=x</string></array></dict>";
}

// Whole passes: the kinds of record the delegate writes, in order, with the fields that tie
// them to jobs and minutes.
TEST(JournalRecords, APassWritesARecordForEachLine) {
  testing::FakePlatform f;
  // A is due every minute and B only on even minutes, so both are due at 09:06 but only A is due
  // at 09:11.
  f.files.files[kSchedulePath] = Schedule(Job("A", "* * * * *") + Job("B", "*/2 * * * *"));
  JXAppDelegate delegate(f.platform, 6);
  f.clock.moments = {Minute(0)};
  // The fake launcher hands out pid 1000 to A and 1001 to B, as the B record checked below
  // expects.
  delegate.applicationDidFinishLaunching();  // 09:06: A and B start
  // Delivers A's exit, which produces the JobEnded record before any later pass.
  f.launcher.exitHandler({1000, "A", 0, 0, 1.5});
  // From here on every launch fails with this error, so the next due job is refused instead of
  // started.
  f.launcher.failWith = platform::Error{"/x: No such file or directory"};
  f.clock.moments = {Minute(5)};
  // The fake clock's call count is reset so the delegate reads the new moment from the start of
  // the list.
  f.clock.calls = 0;
  // Minutes 09:07 to 09:10 went untested, giving a MinutesUntested record whose FROM is k0906 + 60
  // and whose TO is k0906 + 240. A, due at 09:11, is then refused with minute k0906 + 300.
  delegate.loadSchedule();  // 09:11, after four untested minutes: A refused
  f.files.files[kSchedulePath] = "not a property list";
  // An old modification time means the unreadable file is not mistaken for a write still under
  // way. The delegate rejects it as not a property list.
  f.files.infos[kSchedulePath].modifiedNs = 1;  // long ago: not a write under way
  f.clock.moments = {Minute(6)};
  f.clock.calls = 0;
  delegate.loadSchedule();  // 09:12: the schedule is not used

  std::vector<journal::RecordKind> kinds;
  for (const LogRecord& record : f.log.records) kinds.push_back(record.kind);
  using K = journal::RecordKind;
  // The exact order of record kinds across the whole run: the start, two launches, A's exit, the
  // gap, the refusal, and the rejected schedule.
  ASSERT_EQ(kinds, (std::vector<K>{K::SchedulerStarted, K::JobStarted, K::JobStarted, K::JobEnded,
                                   K::MinutesUntested, K::JobRefused, K::ScheduleNotUsed}));
  // Every record carries the edition field, and no message leaks the job's command arguments.
  for (const LogRecord& record : f.log.records) {
    SCOPED_TRACE(record.message);
    EXPECT_EQ(FieldsOf(record)["VELMORA_EDITION"], "6");
    EXPECT_EQ(record.message.find("secret"), std::string::npos);
  }
  EXPECT_EQ(FieldsOf(f.log.records[0])["VELMORA_SCHEDULE"], kSchedulePath);
  EXPECT_EQ(FieldsOf(f.log.records[0])["VELMORA_VERSION"], kPackageVersion);
  // B's start is checked field by field: its pid from the launcher and the start of the minute it
  // was due.
  EXPECT_EQ(FieldsOf(f.log.records[2]), (Fields{{"VELMORA_EDITION", "6"},
                                                {"VELMORA_JOB", "B"},
                                                {"VELMORA_JOB_PID", "1001"},
                                                {"VELMORA_MINUTE", std::to_string(k0906)}}));
  EXPECT_EQ(FieldsOf(f.log.records[4])["VELMORA_FROM"], std::to_string(k0906 + 60));
  EXPECT_EQ(FieldsOf(f.log.records[4])["VELMORA_TO"], std::to_string(k0906 + 240));
  EXPECT_EQ(FieldsOf(f.log.records[5])["VELMORA_JOB"], "A");
  EXPECT_EQ(FieldsOf(f.log.records[5])["VELMORA_MINUTE"], std::to_string(k0906 + 300));
  EXPECT_EQ(FieldsOf(f.log.records[5])["VELMORA_REASON"], "not-started");
  // The rejected schedule's record names both the reason code and the file it came from.
  EXPECT_EQ(FieldsOf(f.log.records[6])["VELMORA_REASON"], "not-a-property-list");
  EXPECT_EQ(FieldsOf(f.log.records[6])["VELMORA_SCHEDULE"], kSchedulePath);
}

}  // namespace
}  // namespace velmora
