// SPDX-License-Identifier: MIT
// velmora-schedule status: each job's last run and its latest due minutes at a glance, read
// from journal files that systemd's own tools made (journal_support.h), exactly as last reads
// them; the attention a failed, killed or refused job raises; colour only for a terminal; and
// the text of a record shown by status and last, escaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/escape.h"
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
// Gives the instant of a UTC wall time counted in days from kDay, where negative days go back. For
// example, At(-1, 10, 0, 1) is kDay - 86400 + 36000 + 1, which is 2027-01-03 10:00:01. The tools
// run with TZ=UTC0, so they print these instants as the same wall times with +00:00.
constexpr std::int64_t At(int day, int hour, int minute, int second = 0) {
  return kDay + day * 86400 + hour * 3600 + minute * 60 + second;
}

// Fixture with five jobs and one journal file built from made-up records. Every Status call reads
// that file as of 2027-01-04 14:30, so the due minutes and marks are fixed and only the "(in …)"
// texts depend on the clock.
class StatusHistory : public ::testing::Test {
 protected:
  // SetUp builds the schedule and the records, turns them into a journal file, and keeps that
  // file's path in journal_ for Status and for the colour test.
  void SetUp() override {
    // MakeJournal needs this executable to turn the export stream into a journal file, so without
    // it there is nothing to test.
    if (access(kJournalRemote, X_OK) != 0)
      GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
    // The folder sits inside dir_, which Environment also gives as HOME and XDG_DATA_HOME. Status
    // passes only the journal file, not this schedule path.
    const std::string folder = dir_ / "Ostrakon/Velmora CC/Velmora for MariaDB";
    std::filesystem::create_directories(folder);
    // ExportStream is given schedule_ as well, together with the records.
    schedule_ = folder + "/schedule.plist";
    writeFile(schedule_,
              XmlSchedule({{"nightly", testing::JobBody("0 2 * * *", {"a"})},
                           {"fails", testing::JobBody("0 10 * * *", {"a"})},
                           {"killed", testing::JobBody("5 10 * * *", {"a"})},
                           {"refused", testing::JobBody("* * * * *", {"a"})},
                           {"later", testing::JobBody("0 12 * * *", {"a"})}}),
              0644);
    // Three weeks: "nightly" ran every night but one that failed, one it was refused, and two
    // while the scheduler was stopped; "fails" ran yesterday and failed today; "killed" was
    // killed today; "refused" was refused at 14:00 and, said once, every minute since.
    std::vector<Record> records = {{RecordKind::SchedulerStarted, At(-20, 0, 0), {}}};
    // Each nightly run takes the next pid, from 1001 up, and its Ended record reuses that pid so
    // it pairs with its Started record.
    int pid = 1000;
    // Loops over twenty days, -19 to 0. Only the last fourteen (-13 to 0) fall among the due
    // minutes that status shows.
    for (int day = -19; day <= 0; ++day) {
      // The scheduler stops at day -10 00:00 and starts again at day -8 03:00. Days -10 and -9 get
      // no job records, which gives the "--" in each runs line.
      if (day == -10) records.push_back({RecordKind::SchedulerStopping, At(day, 0, 0), {}});
      if (day == -8) records.push_back({RecordKind::SchedulerStarted, At(day, 3, 0), {}});
      if (day == -10 || day == -9) continue;
      // Day -5 has a refusal and no run: the "!" at the ninth place of nightly's "+++--+++!+x+++".
      if (day == -5) {
        records.push_back({RecordKind::JobRefused,
                           At(day, 2, 0, 1),
                           {{"VELMORA_JOB", "nightly"},
                            {"VELMORA_MINUTE", std::to_string(At(day, 2, 0))},
                            {"VELMORA_REASON", "launch-failed"}}});
        continue;
      }
      // Each nightly run starts one second after its due minute, and the Started record names that
      // minute.
      records.push_back(
          {RecordKind::JobStarted, At(day, 2, 0, 1), Started("nightly", At(day, 2, 0), ++pid)});
      // The last argument is a duration in microseconds, as fails shows: 1000000 prints "after 1.0
      // s". Only day -3 exits with 1, which is the "x" in nightly's runs. The last run, day 0,
      // exits 0, so nightly raises no attention.
      records.push_back({RecordKind::JobEnded, At(day, 2, 0, 3),
                         Ended("nightly", pid, "VELMORA_EXIT_STATUS", day == -3 ? 1 : 0, 2000000)});
    }
    // fails exits 0 yesterday and 3 today. Its runs end "+x" and its last line shows status 3.
    records.push_back(
        {RecordKind::JobStarted, At(-1, 10, 0, 1), Started("fails", At(-1, 10, 0), 2001)});
    records.push_back({RecordKind::JobEnded, At(-1, 10, 0, 2),
                       Ended("fails", 2001, "VELMORA_EXIT_STATUS", 0, 1000000)});
    records.push_back(
        {RecordKind::JobStarted, At(0, 10, 0, 1), Started("fails", At(0, 10, 0), 2002)});
    records.push_back({RecordKind::JobEnded, At(0, 10, 0, 2),
                       Ended("fails", 2002, "VELMORA_EXIT_STATUS", 3, 1000000)});
    // killed runs only today and ends by signal 9 after 8000000 µs. That record gives "ended by
    // signal 9 after 8.0 s" and a final "x".
    records.push_back(
        {RecordKind::JobStarted, At(0, 10, 5, 1), Started("killed", At(0, 10, 5), 2003)});
    records.push_back({RecordKind::JobEnded, At(0, 10, 5, 9),
                       Ended("killed", 2003, "VELMORA_SIGNAL", 9, 8000000)});
    // One refusal of the every-minute job at 14:00 with reason not-started. The test expects all
    // fourteen minutes from 14:16 to 14:29 to show "!" and the last due minute to be 14:29.
    records.push_back({RecordKind::JobRefused,
                       At(0, 14, 0, 1),
                       {{"VELMORA_JOB", "refused"},
                        {"VELMORA_MINUTE", std::to_string(At(0, 14, 0))},
                        {"VELMORA_REASON", "not-started"}}});
    // MakeJournal returns an empty path when no file was made, and the assertion checks for that.
    journal_ = MakeJournal(dir_, ExportStream(records, schedule_));
    ASSERT_NE(journal_, "") << "systemd-journal-remote made no journal file";
  }

  // TZ=UTC0 fixes the zone the times print in. TERM=xterm is set even for piped runs, so the
  // terminal test differs from the others only by its output being a pty.
  std::vector<std::string> Environment() const {
    return {"TZ=UTC0",
            "LANG=C",
            "HOME=" + dir_.path(),
            "XDG_DATA_HOME=" + dir_.path(),
            "XDG_CONFIG_HOME=" + (dir_ / "config"),
            "PATH=/usr/bin:/bin",
            "TERM=xterm"};
  }

  // The --from minute is fixed so that the due minutes, marks and attention lines stay the same
  // from run to run. Extra arguments such as --json go after --file.
  ToolRun Status(const std::vector<std::string>& extra) const {
    std::vector<std::string> arguments = {"status", "--from", "2027-01-04T14:30", "--file",
                                          journal_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunTool(arguments, Environment());
  }

  TempDir dir_;
  std::string schedule_;
  std::string journal_;
};

// Expects the whole five-job block in one piece, so the job order, the width of the label column
// and the marks legend all count.
TEST_F(StatusHistory, EachJobsLastRunAndItsLatestDueMinutesAtAGlance) {
  ToolRun run = Status({});
  // The test expects exit status 1 here, with attention lines among the output.
  EXPECT_EQ(run.status, 1) << run.err;
  // How far ahead a next run is depends on when the test runs.
  run.out = std::regex_replace(run.out, std::regex(R"(\((in [^)]*|this minute)\))"), "(ahead)");
  // No scheduler runs here: no pass is promised.
  EXPECT_EQ(run.out.find("next pass"), std::string::npos) << run.out;
  const std::string expected =
      "job          \"nightly\"\n"
      "             last 2027-01-04 02:00 +00:00  ran, exited 0\n"
      "             next 2027-01-05 02:00 +00:00 UTC (ahead)\n"
      "             runs +++--+++!+x+++  (14 due minutes, oldest first)\n"
      "job          \"fails\"\n"
      "             last 2027-01-04 10:00 +00:00  exited with status 3 after 1.0 s\n"
      "             next 2027-01-05 10:00 +00:00 UTC (ahead)\n"
      "             runs ...--.......+x  (14 due minutes, oldest first)\n"
      "job          \"killed\"\n"
      "             last 2027-01-04 10:05 +00:00  ended by signal 9 after 8.0 s\n"
      "             next 2027-01-05 10:05 +00:00 UTC (ahead)\n"
      "             runs ...--........x  (14 due minutes, oldest first)\n"
      "job          \"refused\"\n"
      "             last 2027-01-04 14:29 +00:00  refused (not-started)\n"
      "             next 2027-01-04 14:30 +00:00 UTC (ahead)\n"
      "             runs !!!!!!!!!!!!!!  (14 due minutes, oldest first)\n"
      "job          \"later\"\n"
      "             last 2027-01-04 12:00 +00:00  no record in the journal\n"
      "             next 2027-01-05 12:00 +00:00 UTC (ahead)\n"
      "             runs ...--.........  (14 due minutes, oldest first)\n"
      "marks        + exited 0  x failed or killed  ! refused  - not tested\n"
      "             . no record  > running  ? end not recorded\n";
  // A single find on the joined block also checks that no other line falls between the jobs.
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  // Only the three jobs whose last due minute failed, was killed or was refused get an attention
  // line. Each line names the last command that shows more.
  for (const char* attention : {
           "attention    job \"fails\" failed at its last run, 2027-01-04 10:00 +00:00: exited "
           "with status 3 (velmora-schedule last --job \"fails\")\n",
           "attention    job \"killed\" failed at its last run, 2027-01-04 10:05 +00:00: ended by "
           "signal 9 (velmora-schedule last --job \"killed\")\n",
           "attention    job \"refused\" was refused at its last due minute, 2027-01-04 14:29 "
           "+00:00: not-started (velmora-schedule last --job \"refused\")\n",
       }) {
    EXPECT_NE(run.out.find(attention), std::string::npos) << attention << "\nin\n" << run.out;
  }
  // nightly failed on day -3 but exited 0 at its last run. later has no record at all. Neither
  // gets an attention line.
  EXPECT_EQ(run.out.find("\"nightly\" failed"), std::string::npos);
  EXPECT_EQ(run.out.find("\"later\" failed"), std::string::npos);
  EXPECT_EQ(run.out.find('\033'), std::string::npos) << "no colour into a pipe";
  // Splits the output at each newline. A trailing piece without a newline is left out.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::size_t at = 0;
         for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
           lines.push_back(run.out.substr(at, end - at));
         return lines;
       }()) {
    // Only these four kinds of line must fit in 80 columns. The next lines are not checked.
    if (line.rfind("             runs", 0) == 0 || line.rfind("marks", 0) == 0 ||
        line.rfind("job ", 0) == 0 || line.rfind("             last", 0) == 0) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

// The JSON form of the same fixture must give the same marks as the text form.
TEST_F(StatusHistory, TheSameInJson) {
  const ToolRun run = Status({"--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::optional<Json> doc = JsonReader::Read(run.out);
  ASSERT_TRUE(doc) << run.out;
  // No scheduler runs in this test, so the next pass is null, as the text form leaves out "next
  // pass".
  EXPECT_TRUE((*doc)["nextPass"].isNull());
  struct Row {
    const char* key;
    const char* last;
    // Holds indexes 0, 12 and 13 of the fourteen entries, matching the ends of each text runs
    // line.
    std::vector<std::string> marks;  // the first and the last two
  };
  const Row rows[] = {
      {"nightly", "succeeded", {"succeeded", "succeeded", "succeeded"}},
      {"fails", "failed", {"no-record", "succeeded", "failed"}},
      {"killed", "failed", {"no-record", "no-record", "failed"}},
      {"refused", "refused", {"refused", "refused", "refused"}},
      {"later", "no-record", {"no-record", "no-record", "no-record"}},
  };
  const Json& jobs = (*doc)["jobs"];
  ASSERT_EQ(jobs.array().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(jobs[i]["key"].str(), row.key);
    EXPECT_EQ(jobs[i]["last"]["mark"].str(), row.last);
    const std::vector<Json>& recent = jobs[i]["recent"].array();
    ASSERT_EQ(recent.size(), 14u);
    EXPECT_EQ((std::vector<std::string>{recent[0]["mark"].str(), recent[12]["mark"].str(),
                                        recent[13]["mark"].str()}),
              row.marks);
  }
  // Job indexes follow the schedule order: 1 is fails, 2 is killed, 3 is refused.
  EXPECT_EQ(jobs[1]["last"]["status"].num(), 3);
  EXPECT_EQ(jobs[2]["last"]["signal"].num(), 9);
  EXPECT_EQ(jobs[3]["last"]["reason"].str(), "not-started");
  // Index 3 is day -10, when the scheduler was stopped: kDay less ten days is 2026-12-25 02:00.
  EXPECT_EQ(jobs[0]["recent"][3]["mark"].str(), "not-tested");
  EXPECT_EQ(jobs[0]["recent"][3]["minute"].str(), "2026-12-25T02:00:00+00:00");
}

// A record's reason and message are text from the journal, which another process may have
// written: whatever they hold, status and last print them escaped as the scheduler escapes its
// own lines, and in JSON the characters a terminal acts on are \u escapes. Each row's job is
// refused with the row's text in both fields.
TEST(Status, JournalTextReachesNoTerminalRaw) {
  // Without the journal executable this test cannot build its file, so it skips.
  if (access(kJournalRemote, X_OK) != 0)
    GTEST_SKIP() << kJournalRemote << " is missing (Debian package systemd-journal-remote)";
  struct Row {
    const char* label;
    std::string raw;
    std::string text;  // as status and last print it
    std::string json;  // inside the JSON string, as written
  };
  // Each row gives the raw bytes written to the journal, the escaped form expected in text output,
  // and the form expected inside a JSON string. The forms can differ: a carriage return is \x0d in
  // text but \r in JSON.
  const Row rows[] = {
      {"an escape sequence", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J",
       "\\u001b]0;owned\\u0007\\u001b[2J"},
      {"a carriage return", "x\rexited 0", "x\\x0dexited 0", "x\\rexited 0"},
      {"a line break", "x\nattention    none", "x\\nattention    none", "x\\nattention    none"},
      {"a right-to-left override", "x\xe2\x80\xaeyxz", "x\\u202eyxz", "x\\u202eyxz"},
      {"a C1 control",
       "x\xc2\x9b"
       "31mred",
       "x\\u009b31mred", "x\\u009b31mred"},
      {"plain text", "launch-failed", "launch-failed", "launch-failed"},
  };
  const TempDir dir;
  const std::string folder = dir / "Ostrakon/Velmora CC/Velmora for MariaDB";
  std::filesystem::create_directories(folder);
  const std::string schedule = folder + "/schedule.plist";
  std::vector<testing::XmlJob> jobs;
  // One scheduler start at 09:00, then one refusal per row at 10:00:01 for due minute 10:00. The
  // row's text is both the reason and the end of the message.
  std::vector<Record> records = {{RecordKind::SchedulerStarted, At(0, 9, 0), {}}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string key = "job" + std::to_string(i);
    jobs.push_back({key, testing::JobBody("0 10 * * *", {"a"})});
    records.push_back({RecordKind::JobRefused,
                       At(0, 10, 0, 1),
                       {{"VELMORA_JOB", key},
                        {"VELMORA_MINUTE", std::to_string(At(0, 10, 0))},
                        {"VELMORA_REASON", rows[i].raw},
                        {"MESSAGE", "refused " + rows[i].raw}}});
  }
  writeFile(schedule, XmlSchedule(jobs), 0644);
  const std::string file = MakeJournal(dir, ExportStream(records, schedule));
  ASSERT_NE(file, "") << "systemd-journal-remote made no journal file";
  const std::vector<std::string> env = {"TZ=UTC0",
                                        "LANG=C",
                                        "HOME=" + dir.path(),
                                        "XDG_DATA_HOME=" + dir.path(),
                                        "XDG_CONFIG_HOME=" + (dir / "config"),
                                        "PATH=/usr/bin:/bin"};
  // The last window from 09:00 to 11:00 holds the refusals. status from 11:00 makes 10:00 each
  // job's last due minute.
  const std::vector<std::string> last = {
      "last", "--file", file, "--since", "2027-01-04T09:00", "--until", "2027-01-04T11:00"};
  const std::vector<std::string> status = {"status", "--from", "2027-01-04T11:00", "--file", file};
  // Takes the vector by value, so last and status stay unchanged and each call returns a copy with
  // one more argument. The schedule path goes last for last.
  const auto with = [](std::vector<std::string> arguments, const std::string& more) {
    arguments.push_back(more);
    return arguments;
  };
  const ToolRun lastText = RunTool(with(last, schedule), env);
  const ToolRun lastJson = RunTool(with(with(last, "--json"), schedule), env);
  const ToolRun statusText = RunTool(status, env);
  const ToolRun statusJson = RunTool(with(status, "--json"), env);
  // last is expected to exit 0, and status 1, as in the fixture tests.
  ASSERT_EQ(lastText.status, 0) << lastText.err;
  ASSERT_EQ(lastJson.status, 0) << lastJson.err;
  ASSERT_EQ(statusText.status, 1) << statusText.err;
  ASSERT_EQ(statusJson.status, 1) << statusJson.err;
  const std::pair<const char*, const ToolRun*> runs[] = {{"last", &lastText},
                                                         {"last --json", &lastJson},
                                                         {"status", &statusText},
                                                         {"status --json", &statusJson}};
  // None of the control bytes may appear raw in any of the four outputs. A raw line break is not
  // checked, since every output has line breaks of its own.
  for (const auto& [label, run] : runs) {
    for (const char* raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae", "\xc2\x9b"})
      EXPECT_EQ(run->out.find(raw), std::string::npos) << label << ": " << EscapeForLog(raw);
  }
  const std::optional<Json> lastDoc = JsonReader::Read(lastJson.out);
  const std::optional<Json> statusDoc = JsonReader::Read(statusJson.out);
  ASSERT_TRUE(lastDoc) << lastJson.out;
  ASSERT_TRUE(statusDoc) << statusJson.out;
  const std::vector<std::string> attention = (*statusDoc)["attention"].strings();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    const std::string key = "job" + std::to_string(i);
    EXPECT_NE(lastText.out.find("\njob \"" + key +
                                "\"  time \"0 10 * * *\"\n  2027-01-04 10:00 +00:00  refused (" +
                                row.text + "): refused " + row.text + "\n"),
              std::string::npos)
        << lastText.out;
    EXPECT_NE(statusText.out.find("job          \"" + key +
                                  "\"\n             last 2027-01-04 10:00 +00:00  refused (" +
                                  row.text + ")\n"),
              std::string::npos)
        << statusText.out;
    const std::string said =
        "attention    job \"" + key +
        "\" was refused at its last due minute, 2027-01-04 10:00 +00:00: " + row.text +
        " (velmora-schedule last --job \"" + key + "\")\n";
    EXPECT_NE(statusText.out.find(said), std::string::npos) << statusText.out;
    // JSON keeps the text as it was, written safely.
    const Json& minute = (*lastDoc)["jobs"][i]["minutes"][0];
    EXPECT_EQ(minute["reason"].str(), row.raw);
    EXPECT_EQ(minute["message"].str(), "refused " + row.raw);
    EXPECT_NE(lastJson.out.find("\"reason\": \"" + row.json + "\""), std::string::npos)
        << lastJson.out;
    EXPECT_EQ((*statusDoc)["jobs"][i]["last"]["reason"].str(), row.raw);
    // Drops the 13-character "attention    " label and the final newline. The JSON attention
    // entries are expected to be the bare sentence.
    EXPECT_NE(std::find(attention.begin(), attention.end(), said.substr(13, said.size() - 14)),
              attention.end())
        << statusJson.out;
  }
}

// What one run gives on a terminal: its output, read from the other end of a pseudo-terminal.
std::string OnTerminal(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  // On any pty failure it returns "(no pty)". That text has neither "runs" nor an escape, so the
  // colour test fails rather than passing.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pty)";
  // Opened with O_NOCTTY and O_CLOEXEC, so it gives the tool a terminal only through the dup2
  // below.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::vector<std::string> argv = {testing::kTool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout becomes the terminal. stdin and stderr are inherited from the test.
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be the tool's full path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the slave. Once the child exits, no open slave is left and read
  // on the master ends with the EIO handled below.
  close(slave);
  std::string out;
  if (rc == 0) {
    char buffer[65536];
    for (;;) {
      pollfd fd{master, POLLIN, 0};
      // Gives up after ten silent seconds and keeps whatever was read so far.
      if (poll(&fd, 1, 10000) <= 0) break;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the tool has exited and closed its end
      out.append(buffer, static_cast<std::size_t>(n));
    }
    // Reaps the child. Its exit status is not checked here.
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return out;
}

// On a pty, the "x" mark comes in bold red followed by a reset. NO_COLOR=1 keeps the same output
// free of any escape.
TEST_F(StatusHistory, ColourOnlyOnATerminalAndNotUnderNoColor) {
  const std::vector<std::string> arguments = {"status", "--from", "2027-01-04T14:30", "--file",
                                              journal_};
  const std::string coloured = OnTerminal(arguments, Environment());
  EXPECT_NE(coloured.find("\033[1;31mx\033[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("runs"), std::string::npos) << coloured;
  std::vector<std::string> noColor = Environment();
  noColor.push_back("NO_COLOR=1");
  const std::string plain = OnTerminal(arguments, noColor);
  EXPECT_NE(plain.find("runs"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
}

// A scheduler whose locale starts the week on Monday, beside a shell whose week starts on
// Sunday: attention only where that moves a job to other days. Its zone is not this shell's
// either: what status prints is in the scheduler's zone, though the printing happens after the
// tool has gone back to its own. The "scheduler" is a stand-in process of that name.
TEST(Status, AnotherWeekStartNeedsAttentionOnlyWhereItMovesAJob) {
  const TempDir dir;
  const std::string folder = dir / "Ostrakon/Velmora CC/Velmora for MariaDB";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory(dir / "empty");
  const std::string standIn = dir / "velmora-scheduler";
  // The copy gives a process named velmora-scheduler that just sleeps, with the environment below.
  std::filesystem::copy_file("/bin/sleep", standIn);
  chmod(standIn.c_str(), 0755);
  const std::vector<std::string> common = {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path(),
                                           "XDG_CONFIG_HOME=" + (dir / "config"),
                                           "LOCPATH=" + testing::kLocales, "PATH=/usr/bin:/bin"};
  std::vector<std::string> theirs = common;
  theirs.insert(theirs.end(), {"TZ=Asia/Tokyo", "LANG=de_DE.UTF-8"});
  std::vector<char*> envp;
  for (std::string& e : theirs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string seconds = "60";
  char* argv[] = {const_cast<char*>(standIn.c_str()), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, standIn.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  std::vector<std::string> ours = common;
  ours.insert(ours.end(), {"TZ=UTC0", "LANG=en_US.UTF-8"});
  struct Row {
    const char* label;
    const char* time;
    bool attention;
  };
  // Every day runs the same whatever the week start, so attention is expected only for the weekday
  // range.
  const Row rows[] = {
      {"every day", "0 9 * * *", false},
      {"weekdays, which the week start moves", "0 9 * * 1-5", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row rewrites the same schedule file, which the tool reads afresh on each run.
    writeFile(folder + "/schedule.plist", XmlSchedule({{"a", testing::JobBody(row.time, {"x"})}}),
              0644);
    const ToolRun run =
        RunTool({"status", "--from", "2027-01-05T08:00+09:00", "--directory", dir / "empty"}, ours);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.out.find("             its LANG is \"de_DE.UTF-8\", this shell's \"en_US.UTF-8\"\n"),
        std::string::npos)
        << run.out;
    // The LANG difference is expected only in the "its LANG" line, never worded as "the
    // scheduler's LANG".
    EXPECT_EQ(run.out.find("the scheduler's LANG"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("the scheduler's weeks start on Monday (LANG=de_DE.UTF-8), this "
                           "shell's on Sunday: the weekdays of job \"a\" name other days for it "
                           "than velmora-schedule next shows from this shell") != std::string::npos,
              row.attention)
        << run.out;
    // The zone line and the next job's time must be in Tokyo time, though the tool itself runs
    // with TZ=UTC0.
    EXPECT_NE(run.out.find("time zone    TZ=Asia/Tokyo, now JST +09:00\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("next job     \"a\" at 2027-01-05 09:00 +09:00 JST\n"),
              std::string::npos)
        << run.out;
  }
}

}  // namespace
}  // namespace velmora::inspect
