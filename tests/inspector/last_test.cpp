// SPDX-License-Identifier: MIT
// velmora-schedule last against journal files that systemd's own tools made
// (journal_support.h).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "base/journal_record.h"
#include "tests/inspector/journal_support.h"

namespace velmora::inspect {
namespace {

using journal::RecordKind;
using testing::Ended;
using testing::ExportStream;
using testing::Json;
using testing::JsonReader;
using testing::kJournalRemote;
using testing::MakeJournal;
using testing::Record;
using testing::RunTool;
using testing::Started;
using testing::TempDir;
using testing::ToolRun;
using testing::writeFile;
using testing::XmlSchedule;

// 2027-01-04 00:00 UTC, a Monday.
constexpr std::int64_t kDay = 1799020800;
// Seconds since the epoch of a moment on kDay; At(10, 0, 1) is 1799020800 + 36000 + 0 + 1 =
// 1799056801, one second into the 10:00 minute, which is when these records stamp a start.
constexpr std::int64_t At(int hour, int minute, int second = 0) {
  return kDay + hour * 3600 + minute * 60 + second;
}

// SetUp writes a schedule of seven jobs and a journal in which each job's due minute ends in a
// different way; Last runs the tool over a fixed span of that journal.
class LastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped instead of failed where the converter is missing, since without it no journal file
    // can be made.
    if (access(kJournalRemote, X_OK) != 0)
      GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
    schedule_ = dir_ / "schedule.plist";
    // Each job is due once a day at its own minute, so every due minute between 09:00 and 14:30
    // meets exactly one of the recorded cases below.
    writeFile(schedule_, XmlSchedule({{"fails", testing::JobBody("0 10 * * *", {"a"})},
                                      {"killed", testing::JobBody("5 10 * * *", {"a"})},
                                      {"refused", testing::JobBody("10 10 * * *", {"a"})},
                                      {"stopped", testing::JobBody("30 11 * * *", {"a"})},
                                      {"asleep", testing::JobBody("0 12 * * *", {"a"})},
                                      {"restart", testing::JobBody("0 13 * * *", {"a"})},
                                      {"running", testing::JobBody("0 14 * * *", {"a"})}}));
    // Scheduler pids tell the runs apart: 77 by default, 78 after the restart at 11:45, 79 after
    // the one at 13:00:30. The stop at 11:20:10 leaves 11:30 with no scheduler; the untested span
    // 11:58 to 12:03 covers 12:00; 13:00 is started by 78, which then stops, and again by 79.
    const std::vector<Record> records = {
        {RecordKind::SchedulerStarted, At(9, 30), {}},
        {RecordKind::JobStarted, At(10, 0, 1), Started("fails", At(10, 0), 101)},
        // What the job wrote: its own lines, one of a child of its own (another pid), and a
        // line of pid 101 long after the job ended (a process that got the pid again).
        {RecordKind::Other, At(10, 0, 1), {{"MESSAGE", "connecting to the database"}}, 101},
        {RecordKind::Other, At(10, 0, 2), {{"MESSAGE", "child: timed out"}}, 150},
        {RecordKind::Other, At(10, 0, 2), {{"MESSAGE", "backup failed: server unreachable"}}, 101},
        {RecordKind::Other, At(10, 0, 40), {{"MESSAGE", "someone else with the same pid"}}, 101},
        {RecordKind::JobEnded, At(10, 0, 3),
         Ended("fails", 101, "VELMORA_EXIT_STATUS", 3, 2500000)},
        {RecordKind::JobStarted, At(10, 5, 1), Started("killed", At(10, 5), 102)},
        {RecordKind::JobEnded, At(10, 5, 5), Ended("killed", 102, "VELMORA_SIGNAL", 9, 4000000)},
        {RecordKind::JobRefused,
         At(10, 10, 1),
         {{"VELMORA_JOB", "refused"},
          {"VELMORA_MINUTE", std::to_string(At(10, 10))},
          {"VELMORA_REASON", "launch-failed"}}},
        // Not due by this schedule: another scheduler, or an older schedule.
        {RecordKind::JobStarted, At(11, 0, 1), Started("fails", At(11, 0), 110)},
        {RecordKind::JobStarted,
         At(11, 1, 1),
         {{"VELMORA_JOB", "fails"},
          {"VELMORA_MINUTE", std::to_string(At(11, 1))},
          {"VELMORA_JOB_PID", "111"},
          {"VELMORA_SCHEDULE", "/elsewhere/schedule.plist"}}},
        {RecordKind::SchedulerStopping, At(11, 20, 10), {{"VELMORA_SIGNAL", "15"}}},
        {RecordKind::SchedulerStarted, At(11, 45), {}, 78},
        {RecordKind::MinutesUntested,
         At(12, 4, 1),
         {{"VELMORA_FROM", std::to_string(At(11, 58))}, {"VELMORA_TO", std::to_string(At(12, 3))}},
         78},
        {RecordKind::JobStarted, At(13, 0, 1), Started("restart", At(13, 0), 103), 78},
        {RecordKind::SchedulerStopping, At(13, 0, 20), {}, 78},
        {RecordKind::SchedulerStarted, At(13, 0, 30), {}, 79},
        {RecordKind::JobStarted, At(13, 0, 31), Started("restart", At(13, 0), 104), 79},
        {RecordKind::JobEnded, At(13, 0, 40),
         Ended("restart", 104, "VELMORA_EXIT_STATUS", 0, 9000000), 79},
        {RecordKind::JobStarted, At(14, 0, 1), Started("running", At(14, 0), 105), 79},
    };
    // ExportStream stamps every scheduler record with schedule_, so only a record that overrides
    // VELMORA_SCHEDULE counts as another schedule's.
    journal_ = MakeJournal(dir_, ExportStream(records, schedule_));
    // MakeJournal gives an empty path when the conversion failed.
    ASSERT_NE(journal_, "") << "systemd-journal-remote made no journal file";
  }

  // --since and --until pin the span, so the output does not hang on the current time; extra
  // options go before the schedule path, which stays last. TZ and LANG fix the times and wording,
  // and HOME and XDG_DATA_HOME point into the temporary folder.
  ToolRun Last(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "last", "--file", journal_, "--since", "2027-01-04T09:00", "--until", "2027-01-04T14:30"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(schedule_);
    return RunTool(arguments, {"TZ=UTC0", "LANG=C", "HOME=" + dir_.path(),
                               "XDG_DATA_HOME=" + dir_.path(), "PATH=/usr/bin:/bin"});
  }

  TempDir dir_;
  std::string schedule_;
  std::string journal_;
};

// One block per job in the schedule's order, each due minute with what happened; the starts that
// match no due minute are listed under their job as other starts.
TEST_F(LastTest, EachDueMinuteAsItHappenedInText) {
  const ToolRun run = Last({});
  ASSERT_EQ(run.status, 0) << run.err;
  // The refusal's "record 1799057401100000" is the MESSAGE that ExportStream builds from the
  // microsecond stamp: At(10, 10, 1) is 1799057401 seconds, times 1000000 plus the added 100000.
  // Durations come from VELMORA_DURATION_USEC: 2500000 shows as 2.5 s.
  const std::string expected =
      "schedule   " + schedule_ + "\njournal    journal file " + journal_ +
      "\nspan       2027-01-04 09:00 +00:00 to 2027-01-04 14:30 +00:00\n"
      "\njob \"fails\"  time \"0 10 * * *\"\n"
      "  2027-01-04 10:00 +00:00  started 10:00:01 (pid 101), exited with status 3 after 2.5 s\n"
      "  other start  2027-01-04T11:00:01+00:00 (pid 110): not due by this schedule (another "
      "scheduler, or the schedule changed); its end was not recorded (the scheduler stopped or "
      "restarted meanwhile)\n"
      "  other start  2027-01-04T11:01:01+00:00 (pid 111): by a scheduler of another schedule, "
      "/elsewhere/schedule.plist; its end was not recorded (the scheduler stopped or restarted "
      "meanwhile)\n"
      "\njob \"killed\"  time \"5 10 * * *\"\n"
      "  2027-01-04 10:05 +00:00  started 10:05:01 (pid 102), ended by signal 9 after 4.0 s\n"
      "\njob \"refused\"  time \"10 10 * * *\"\n"
      "  2027-01-04 10:10 +00:00  refused (launch-failed): record 1799057401100000\n"
      "\njob \"stopped\"  time \"30 11 * * *\"\n"
      "  2027-01-04 11:30 +00:00  not tested: the scheduler was not running\n"
      "\njob \"asleep\"  time \"0 12 * * *\"\n"
      "  2027-01-04 12:00 +00:00  not tested: no pass in that minute (the machine was asleep, or "
      "the scheduler was held up)\n"
      "\njob \"restart\"  time \"0 13 * * *\"\n"
      "  2027-01-04 13:00 +00:00  started 13:00:01 (pid 103), its end was not recorded (the "
      "scheduler stopped or restarted meanwhile)\n"
      "  other start  2027-01-04T13:00:31+00:00 (pid 104): the minute was tested again (a "
      "restarted scheduler); exited with status 0 after 9.0 s\n"
      "\njob \"running\"  time \"0 14 * * *\"\n"
      "  2027-01-04 14:00 +00:00  started 14:00:01 (pid 105), still running\n";
  // The whole text is compared, so any reordering of jobs or lines fails here.
  EXPECT_EQ(run.out, expected);
}

TEST_F(LastTest, EachDueMinuteAsItHappenedInJson) {
  const ToolRun run = Last({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Json> parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed) << run.out;
  const Json& jobs = (*parsed)["jobs"];
  // One entry per job of the schedule, in the schedule's order.
  ASSERT_EQ(jobs.array().size(), 7u);
  // An empty endState stands for a null "started" (the job never started); an empty why stands for
  // a null "why".
  struct Row {
    std::size_t job;
    const char* key;
    const char* outcome;
    const char* endState;  // "" when not started
    const char* why;       // "" for null
  };
  // restart's end is "unknown" because the start that counts is pid 103, whose scheduler stopped
  // before any end was recorded; running has a start and no end with no stop after it.
  const Row rows[] = {
      {0, "fails", "started", "exited", ""},
      {1, "killed", "started", "signaled", ""},
      {2, "refused", "refused", "", ""},
      {3, "stopped", "not-tested", "", "scheduler-not-running"},
      {4, "asleep", "not-tested", "", "no-pass"},
      {5, "restart", "started", "unknown", ""},
      {6, "running", "started", "running", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const Json& job = jobs[row.job];
    EXPECT_EQ(job["key"].str(), row.key);
    ASSERT_EQ(job["minutes"].array().size(), 1u);
    const Json& minute = job["minutes"][0];
    EXPECT_EQ(minute["outcome"].str(), row.outcome);
    // An empty string is tested by its first character.
    if (*row.endState != '\0') {
      EXPECT_EQ(minute["started"]["end"]["state"].str(), row.endState);
    } else {
      EXPECT_TRUE(minute["started"].isNull());
    }
    if (*row.why != '\0') {
      EXPECT_EQ(minute["why"].str(), row.why);
    } else {
      EXPECT_TRUE(minute["why"].isNull());
    }
  }
  // "minute" is the due minute itself, while started.at is the start record's stamp, with its
  // extra tenth of a second left off.
  const Json& fails = jobs[0]["minutes"][0];
  EXPECT_EQ(fails["minute"].str(), "2027-01-04T10:00:00+00:00");
  EXPECT_EQ(fails["started"]["at"].str(), "2027-01-04T10:00:01+00:00");
  EXPECT_EQ(fails["started"]["pid"].num(), 101);
  EXPECT_EQ(fails["started"]["end"]["status"].num(), 3);
  EXPECT_EQ(fails["started"]["end"]["durationUsec"].num(), 2500000);
  EXPECT_EQ(jobs[1]["minutes"][0]["started"]["end"]["signal"].num(), 9);
  EXPECT_EQ(jobs[2]["minutes"][0]["reason"].str(), "launch-failed");
  // Both other starts of "fails" in journal order: 11:00 is no due minute of "0 10 * * *", and the
  // 11:01 record names another schedule.
  ASSERT_EQ(jobs[0]["otherStarts"].array().size(), 2u);
  EXPECT_EQ(jobs[0]["otherStarts"][0]["why"].str(), "not-due");
  EXPECT_EQ(jobs[0]["otherStarts"][1]["why"].str(), "other-schedule");
  // The 13:00 minute tested again by the restarted scheduler shows as an other start, with pid 104
  // and not 103.
  ASSERT_EQ(jobs[5]["otherStarts"].array().size(), 1u);
  EXPECT_EQ(jobs[5]["otherStarts"][0]["why"].str(), "again");
  EXPECT_EQ(jobs[5]["otherStarts"][0]["started"]["pid"].num(), 104);
}

// With one job asked for, a failed or killed run shows the last lines its own process wrote
// (by journald's pid stamp, within the run's span), and says what it leaves out.
TEST_F(LastTest, AFailedRunShowsTheLinesItsProcessWrote) {
  // Of the four lines stamped with other kinds of record, pid 150 is a child and the 10:00:40 line
  // of pid 101 falls after the run ended at 10:00:03, so only two lines are shown; they sit
  // directly above the job's first other start.
  ToolRun run = Last({"--job", "fails"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  2027-01-04 10:00 +00:00  started 10:00:01 (pid 101), exited with "
                         "status 3 after 2.5 s\n"
                         "    its 2 lines, pid 101 only (child processes' lines not shown):\n"
                         "    | connecting to the database\n"
                         "    | backup failed: server unreachable\n  other start"),
            std::string::npos)
      << run.out;
  // The killed run wrote nothing, and that is said rather than left out.
  run = Last({"--job", "killed"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ended by signal 9 after 4.0 s\n    no line from pid 102 in the journal "
                         "(child processes' lines not shown)\n"),
            std::string::npos)
      << run.out;
  // In JSON the lines come as an object with the pid, how many lines there were and the lines
  // themselves.
  run = Last({"--job", "fails", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Json> parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed) << run.out;
  const Json& output = (*parsed)["jobs"][0]["minutes"][0]["output"];
  EXPECT_EQ(output["pid"].num(), 101);
  EXPECT_EQ(output["total"].num(), 2);
  EXPECT_EQ(output["lines"].strings(),
            (std::vector<std::string>{"connecting to the database",
                                      "backup failed: server unreachable"}));
  // Without one job asked for, nothing of the sort is read.
  run = Last({"--json"});
  const std::optional<Json> all = JsonReader::Read(run.out);
  ASSERT_TRUE(all) << run.out;
  EXPECT_TRUE((*all)["jobs"][0]["minutes"][0]["output"].isNull());
}

// --job reads only that job's records, with the scheduler's; --count keeps the latest minutes.
TEST_F(LastTest, OneJobAndTheLatestMinutes) {
  // Only the asked job is listed, and its minute keeps the first start, pid 103, not the start
  // made when the minute was tested again.
  ToolRun run = Last({"--job", "restart", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::optional<Json> parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed);
  ASSERT_EQ((*parsed)["jobs"].array().size(), 1u);
  EXPECT_EQ((*parsed)["jobs"][0]["minutes"][0]["started"]["pid"].num(), 103);

  // With no --since, --count 1 keeps the latest due minute of "stopped" before the end of the
  // span, 11:30, the minute the scheduler was not running.
  run = RunTool({"last", "--file", journal_, "--until", "2027-01-04T14:30", "--count", "1", "--job",
                 "stopped", "--json", schedule_},
                {"TZ=UTC0", "LANG=C", "HOME=" + dir_.path(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["jobs"][0]["minutes"][0]["minute"].str(), "2027-01-04T11:30:00+00:00");
  EXPECT_EQ((*parsed)["jobs"][0]["minutes"][0]["why"].str(), "scheduler-not-running");
}

// One line names every job refused for one cause, and a refusal that repeats every minute is
// logged once an hour: each job's minutes still show as refused until it starts again.
TEST(Last, RefusalsNamedTogetherAndRepeatedShowForEachJobAndMinute) {
  // Skipped where the converter is missing, as the journal cannot be made.
  if (access(kJournalRemote, X_OK) != 0)
    GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
  TempDir dir;
  const std::string schedule = dir / "schedule.plist";
  writeFile(schedule, XmlSchedule({{"a", testing::JobBody("* * * * *", {"x"})},
                                   {"b", testing::JobBody("* * * * *", {"x"})}}));
  // A single refusal at 10:00 speaks for two jobs (count 2), and nothing is recorded until both
  // start at 10:03, so the 10:01 and 10:02 minutes rest on that one refusal.
  const std::vector<Record> records = {
      {RecordKind::SchedulerStarted, At(9, 59), {}},
      {RecordKind::JobRefused,
       At(10, 0, 1),
       {{"VELMORA_JOB_COUNT", "2"},
        {"VELMORA_MINUTE", std::to_string(At(10, 0))},
        {"VELMORA_REASON", "not-started"}}},
      {RecordKind::JobStarted, At(10, 3, 1), Started("a", At(10, 3), 201)},
      {RecordKind::JobStarted, At(10, 3, 1), Started("b", At(10, 3), 202)},
  };
  // The refusal names both jobs: a field given twice, which the map of fields cannot hold.
  std::string stream = ExportStream(records, schedule);
  // The count field appears only in the refusal, so the two job names are inserted right after it,
  // inside that record.
  const std::string count = "VELMORA_JOB_COUNT=2\n";
  stream.insert(stream.find(count) + count.size(), "VELMORA_JOB=a\nVELMORA_JOB=b\n");
  const std::string file = MakeJournal(dir, stream);
  ASSERT_NE(file, "") << "systemd-journal-remote made no journal file";
  // Both jobs are due every minute, and the span gives four due minutes, 10:00 to 10:03.
  const ToolRun run = RunTool({"last", "--file", file, "--since", "2027-01-04T10:00", "--until",
                               "2027-01-04T10:03", "--json", schedule},
                              {"TZ=UTC0", "LANG=C", "HOME=" + dir.path(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Json> parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed) << run.out;
  // For each job the first three minutes are refused for the one cause and the fourth is the
  // start.
  for (std::size_t job = 0; job < 2; ++job) {
    const Json& minutes = (*parsed)["jobs"][job]["minutes"];
    ASSERT_EQ(minutes.array().size(), 4u) << run.out;
    for (std::size_t m = 0; m < 3; ++m) {
      SCOPED_TRACE("job " + std::to_string(job) + ", minute " + std::to_string(m));
      EXPECT_EQ(minutes[m]["outcome"].str(), "refused");
      EXPECT_EQ(minutes[m]["reason"].str(), "not-started");
    }
    EXPECT_EQ(minutes[3]["outcome"].str(), "started");
  }
}

// The journal is asked which jobs it names and the schedule's are matched by name; past a few
// dozen names the records of other jobs are skipped as they are read instead. Both ways each
// job of the schedule finds its own start, and a job the schedule does not have stays out.
TEST(Last, FewAndManyJobsEachFindTheirOwnStarts) {
  if (access(kJournalRemote, X_OK) != 0)
    GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
  // 3 jobs take the way of asking the journal which jobs it names; 70 takes the way of skipping
  // other jobs' records as they are read.
  for (const int jobs : {3, 70}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    const TempDir dir;
    const std::string schedule = dir / "schedule.plist";
    std::vector<testing::XmlJob> entries;
    // Job i starts at 10:00:01 with pid 300 + i; "gone" starts a second later with pid 299 and is
    // no job of the schedule.
    std::vector<Record> records = {{RecordKind::SchedulerStarted, At(9, 0), {}}};
    for (int i = 0; i < jobs; ++i) {
      const std::string key = "job" + std::to_string(i);
      entries.push_back({key, testing::JobBody("0 10 * * *", {"a"})});
      records.push_back({RecordKind::JobStarted, At(10, 0, 1), Started(key, At(10, 0), 300 + i)});
    }
    records.push_back({RecordKind::JobStarted, At(10, 0, 2), Started("gone", At(10, 0), 299)});
    writeFile(schedule, XmlSchedule(entries));
    const std::string file = MakeJournal(dir, ExportStream(records, schedule));
    ASSERT_NE(file, "");
    // --count 1 keeps only the 10:00 minute, the one minute each job is due before 10:30.
    const ToolRun run = RunTool(
        {"last", "--file", file, "--until", "2027-01-04T10:30", "--count", "1", "--json", schedule},
        {"TZ=UTC0", "LANG=C", "HOME=" + dir.path(), "PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> parsed = JsonReader::Read(run.out);
    ASSERT_TRUE(parsed) << run.out;
    // Exactly the schedule's jobs are listed, so "gone" is not among them.
    ASSERT_EQ((*parsed)["jobs"].array().size(), static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) {
      const Json& job = (*parsed)["jobs"][static_cast<std::size_t>(i)];
      EXPECT_EQ(job["minutes"][0]["started"]["pid"].num(), 300 + i) << job["key"].str();
      // No start is counted as another job's, nor is any start of "gone".
      EXPECT_TRUE(job["otherStarts"].array().empty()) << job["key"].str();
    }
  }
}

// A job runs as the same user as the scheduler and can send records with all of the scheduler's
// fields. Only journald's _COMM tells them apart: a record in any other process's name is not
// believed, neither a forged success of a run that failed nor a run that never happened.
TEST(Last, RecordsNotSentByTheSchedulerAreNotBelieved) {
  if (access(kJournalRemote, X_OK) != 0)
    GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
  // sender is merged into each forged record; an empty value keeps that field out of the record,
  // as ExportStream writes no empty field.
  struct Row {
    const char* label;
    std::map<std::string, std::string> sender;  // the trusted fields journald gave the forgery
  };
  const Row rows[] = {
      {"the job's own executable",
       {{"_COMM", "stand-in"}, {"_EXE", "/opt/velmora/Contents/MacOS/stand-in"}}},
      {"a program the job runs", {{"_COMM", "python3"}, {"_EXE", "/usr/bin/python3.11"}}},
      {"a sender gone before journald could name it", {{"_COMM", ""}, {"_EXE", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const TempDir dir;
    const std::string schedule = dir / "schedule.plist";
    writeFile(schedule, XmlSchedule({{"backup", testing::JobBody("0 10 * * *", {"a"})},
                                     {"report", testing::JobBody("0 11 * * *", {"a"})}}));
    // Ended and Started give no _COMM or _EXE, so insert adds the sender's; ExportStream then lays
    // these over the scheduler's own stamps.
    const auto forged = [&](std::map<std::string, std::string> fields) {
      fields.insert(row.sender.begin(), row.sender.end());
      return fields;
    };
    // Forged records carry pid 301, the job's own process. backup's forged success at 10:00:02
    // comes before the scheduler's real end with status 3; report has only forged records, a start
    // and an end.
    const std::vector<Record> records = {
        {RecordKind::SchedulerStarted, At(9, 0), {}},
        {RecordKind::JobStarted, At(10, 0, 1), Started("backup", At(10, 0), 301)},
        // The failing job claims success before it exits, in its own process.
        {RecordKind::JobEnded, At(10, 0, 2),
         forged(Ended("backup", 301, "VELMORA_EXIT_STATUS", 0, 1000000)), 301},
        {RecordKind::JobEnded, At(10, 0, 5),
         Ended("backup", 301, "VELMORA_EXIT_STATUS", 3, 4000000)},
        {RecordKind::JobStarted, At(11, 0, 1), forged(Started("report", At(11, 0), 302)), 301},
        {RecordKind::JobEnded, At(11, 0, 2),
         forged(Ended("report", 302, "VELMORA_EXIT_STATUS", 0, 1000000)), 301},
    };
    const std::string file = MakeJournal(dir, ExportStream(records, schedule));
    ASSERT_NE(file, "") << "systemd-journal-remote made no journal file";
    const ToolRun run = RunTool({"last", "--file", file, "--since", "2027-01-04T09:00", "--until",
                                 "2027-01-04T12:00", schedule},
                                {"TZ=UTC0", "LANG=C", "HOME=" + dir.path(), "PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    // backup shows the real end, status 3 after 4.0 s, and report shows no record at all, so
    // neither forgery was believed.
    EXPECT_NE(run.out.find("\njob \"backup\"  time \"0 10 * * *\"\n"
                           "  2027-01-04 10:00 +00:00  started 10:00:01 (pid 301), exited with "
                           "status 3 after 4.0 s\n"
                           "\njob \"report\"  time \"0 11 * * *\"\n"
                           "  2027-01-04 11:00 +00:00  no record in the journal\n"),
              std::string::npos)
        << run.out;
  }
}

TEST(Last, WithoutAJournalSaysSoInOneSentence) {
  const TempDir dir;
  writeFile(dir / "schedule.plist", XmlSchedule({{"a", testing::JobBody("0 10 * * *", {"a"})}}));
  // An empty folder given as the journal folder.
  std::filesystem::create_directory(dir / "empty");
  const std::vector<std::string> env = {"TZ=UTC0", "LANG=C", "HOME=" + dir.path(),
                                        "PATH=/usr/bin:/bin"};
  ToolRun run = RunTool({"last", "--directory", dir / "empty", dir / "schedule.plist"}, env);
  // Status 2 and nothing on standard output; the one sentence goes to standard error.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
#if defined(VELMORA_HAVE_SD_JOURNAL)
  EXPECT_EQ(run.err, "velmora-schedule: there is no journal to read: the journal folder " +
                         (dir / "empty") + " holds no journal files.\n");
#else
  EXPECT_EQ(run.err,
            "velmora-schedule: there is no journal to read: this build of velmora-schedule has "
            "no systemd journal support.\n");
#endif
  // With --json the error comes on standard output as an object with a code.
  run = RunTool({"last", "--json", "--directory", dir / "empty", dir / "schedule.plist"}, env);
  EXPECT_EQ(run.status, 2);
  const std::optional<Json> parsed = JsonReader::Read(run.out);
  ASSERT_TRUE(parsed) << run.out;
  EXPECT_EQ((*parsed)["error"]["code"].str(), "no-journal");
  // A journal file that is not there, and no schedule either: the journal is what is missing.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // No schedule path is given and the journal file does not exist; the error must still name the
    // journal.
    std::vector<std::string> arguments = {"last", "--file", dir / "missing.journal"};
    if (json) arguments.push_back("--json");
    run = RunTool(arguments, env);
    EXPECT_EQ(run.status, 2);
    // A 1970 date would be a time read as zero; none may show.
    EXPECT_EQ(run.out.find("1970"), std::string::npos) << run.out;
    if (json) {
      const std::optional<Json> doc = JsonReader::Read(run.out);
      ASSERT_TRUE(doc) << run.out;
      EXPECT_EQ((*doc)["error"]["code"].str(), "no-journal");
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("journal"), std::string::npos) << run.err;
    }
  }
}

// A system user's records are in the system journal, which journald lets only root and the
// groups adm and systemd-journal read: such a user is told that, not that there is no journal.
// Run as user 1 in a mount namespace of its own, with private journal folders.
TEST(Last, ASystemUserIsToldWhyItCannotReadTheSystemJournal) {
  if (access(kJournalRemote, X_OK) != 0)
    GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
  // Private mounts, a mount namespace and the change of user all need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private journal folder";
  const TempDir dir;
  // 0755 on the folder and 0644 on the schedule let user 1 reach and read the schedule.
  chmod(dir.path().c_str(), 0755);
  const std::string schedule = dir / "schedule.plist";
  writeFile(schedule, XmlSchedule({{"a", testing::JobBody("0 10 * * *", {"a"})}}), 0644);
  // Made as root; the first row copies it into the private system journal folder.
  const std::string file =
      MakeJournal(dir, ExportStream({{RecordKind::SchedulerStarted, At(9, 0), {}}}, schedule));
  ASSERT_NE(file, "");
  struct Row {
    const char* label;
    const char* place;  // shell commands that lay out the private system journal
    const char* expected;
  };
  // The first row leaves a system journal of mode 640 that user 1, with its groups cleared, cannot
  // read; the second leaves no journal at all, which must give the plain no-journal sentence.
  const Row rows[] = {
      {"a system journal it may not read",
       "mkdir /run/log/journal/m && cp \"$JOURNAL\" /run/log/journal/m/system.journal && "
       "chmod 640 /run/log/journal/m/system.journal",
       "velmora-schedule: cannot read this user's records: journald keeps the entries of a system "
       "user (user id 1, up to 999) in the system journal, which only root and the groups adm and "
       "systemd-journal may read. Add this user to one of them (usermod -a -G systemd-journal "
       "USER, then log in again), or read as root: journalctl _UID=1.\n"},
      {"no journal at all", "true",
       "velmora-schedule: there is no journal to read: this user's journal holds no journal "
       "files.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // tmpfs over both journal folders inside the private namespace hides the machine's own
    // journals; a failed mount exits with 99. After the row's layout the tool is run as user and
    // group 1 with no other groups, through "$@".
    const std::string script = std::string(
                                   "for d in /run/log/journal /var/log/journal; do mkdir -p $d && "
                                   "mount -t tmpfs tmpfs $d || exit 99; done; ") +
                               row.place +
                               " && exec setpriv --reuid=1 --regid=1 --clear-groups \"$@\"";
    // The script's last "sh" becomes its $0, so the words that follow make up the "$@" it runs.
    const ToolRun run = RunTool(
        {"last", schedule},
        {"TZ=UTC0", "LANG=C", "HOME=" + dir.path(), "JOURNAL=" + file, "PATH=/usr/bin:/bin"},
        {"unshare", "-m", "sh", "-c", script, "sh"});
    // 99 comes only from the script's mount step, so it means no private mounts here, not a fault
    // of the tool.
    if (run.status == 99) GTEST_SKIP() << "no private mounts here: " << run.err;
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.err, row.expected);
  }
}

}  // namespace
}  // namespace velmora::inspect
