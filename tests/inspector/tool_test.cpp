// SPDX-License-Identifier: MIT
// The real velmora-schedule binary: files that are not schedules, wrong types, JSON that holds
// any bytes, the command line's errors, and the dry run of a minute.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/group_members.h"
#include "plist/property_list.h"
#include "schedule/trust.h"
#include "tests/inspector/support.h"
#include "tests/scheduler_bundle.h"

namespace velmora::inspect {
namespace {

using testing::Json;
using testing::JsonReader;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;
using testing::writeFile;
using testing::XmlJob;
using testing::XmlSchedule;

// A plain environment: UTC, the C locale, a data folder of the test's own.
std::vector<std::string> Environment(const std::string& data) {
  // TZ comes first because tests replace env[0] to change the zone. HOME and XDG_DATA_HOME both
  // point into the test's folder, so no real schedule or home is seen.
  return {"TZ=UTC0", "LANG=C", "HOME=" + data + "/home", "XDG_DATA_HOME=" + data,
          "PATH=/usr/bin:/bin"};
}

// Records a failure but still returns a null Json, so the test goes on. Lookups on that null then
// throw.
Json ParsedJson(const ToolRun& run) {
  std::optional<Json> json = JsonReader::Read(run.out);
  EXPECT_TRUE(json) << "not one JSON document:\n" << run.out;
  return json.value_or(Json{});
}

TEST(Check, SaysWhyAFileIsNotASchedule) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  const std::string tooLarge = dir / "large.plist";
  writeFile(tooLarge, "");
  // (64 << 20) + 1 = 67108865 bytes, one byte over 64 MiB. This is the smallest size that must be
  // refused as too large.
  ASSERT_EQ(truncate(tooLarge.c_str(), (off_t{64} << 20) + 1), 0);  // sparse: nothing written
  const std::string brokenXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>Jobs</key>\n  <dict>\n</plist>\n";
  // The binary header is followed by bytes that do not form a valid binary list. The explicit
  // length of 11 takes exactly the bytes of the literal.
  const std::string brokenBinary =
      std::string("bplist00\xD1\x01\x02", 11) + std::string(40, '\x7f');
  struct Row {
    const char* label;
    std::string name;
    std::optional<std::string> content;  // nullopt: leave whatever is at name
    std::string code;
    std::string text;  // the reason after the path; empty: the reader's own (computed)
  };
  const Row rows[] = {
      {"missing", "missing.plist", std::nullopt, "not-found", ": No such file or directory"},
      {"a folder", "folder", std::nullopt, "not-a-regular-file", ": not a regular file"},
      {"too large", "large.plist", std::nullopt, "too-large",
       ": larger than the 64 MiB a schedule may have"},
      {"broken XML", "xml.plist", brokenXml, "not-a-property-list", ""},
      {"broken binary", "binary.plist", brokenBinary, "not-a-property-list", ""},
      {"empty", "empty.plist", "", "empty", ": empty"},
      {"an array at the root", "array.plist",
       "<plist version=\"1.0\"><array><string>x</string></array></plist>", "root-not-a-dictionary",
       ": the root of the property list is not a dictionary"},
      {"no Jobs", "nojobs.plist",
       "<plist version=\"1.0\"><dict><key>oci</key><dict/></dict></plist>", "no-jobs",
       ": the root dictionary has no \"Jobs\" dictionary, so no job runs"},
      {"Jobs as a list", "list.plist",
       "<plist version=\"1.0\"><dict><key>Jobs</key><array/></dict></plist>", "no-jobs",
       ": the root dictionary has no \"Jobs\" dictionary, so no job runs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = dir / row.name;
    std::string reason = row.text;
    if (row.content) {
      writeFile(path, *row.content);
      if (reason.empty()) {
        // Exactly the reader's reason: line and column for XML, byte offset for binary.
        const auto read = plist::read(*row.content);
        ASSERT_FALSE(read);
        reason = ": not a property list: " + plist::Describe(read.error());
        EXPECT_NE(
            reason.find(row.content->rfind("bplist", 0) == 0 ? "byte offset" : "line 6, column"),
            std::string::npos)
            << reason;
      }
    }
    const ToolRun text = RunTool({"check", path}, Environment(dir.path()));
    EXPECT_EQ(text.status, 2);
    // In text mode the reason is matched as a whole line, from "not a schedule (code): " through
    // the path and reason to the newline.
    EXPECT_NE(text.out.find("not a schedule (" + row.code + "): " + path + reason + "\n"),
              std::string::npos)
        << text.out;
    const ToolRun json = RunTool({"check", "--json", path}, Environment(dir.path()));
    EXPECT_EQ(json.status, 2);
    const Json doc = ParsedJson(json);
    EXPECT_EQ(doc["error"]["code"].str(), row.code);
    EXPECT_EQ(doc["error"]["text"].str(), path + reason);
    // Even an error document carries a "jobs" array, which is empty here.
    EXPECT_TRUE(doc["jobs"].array().empty());
  }
}

TEST(Check, AFileThisUserCannotRead) {
  const TempDir dir;
  const std::string path = dir / "schedule.plist";
  writeFile(path, XmlSchedule({}), 0600);
  std::vector<std::string> prefix;
  if (getuid() == 0) {
    // Root reads everything: run the tool as nobody, who cannot even enter the folder.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // setpriv switches to uid and gid 65534. --clear-groups also drops the supplementary groups,
    // so no group permission can let the read through.
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    // Mode 0 takes away the owner's read permission. For a non-root user, that is enough to make
    // opening the file fail.
    chmod(path.c_str(), 0);
  }
  const ToolRun run = RunTool({"check", path}, Environment(dir.path()), prefix);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("not a schedule (not-readable): " + path + ": Permission denied\n"),
            std::string::npos)
      << run.out << run.err;
}

// The scheduler's own schedule is judged as the scheduler judges it: one that others could
// have written is not obeyed, whether named or not. Another file is read as a schedule
// whoever wrote it.
TEST(Check, TheSchedulersOwnScheduleThatOthersCouldWriteIsNotObeyed) {
  const TempDir dir;
  // The folder under XDG_DATA_HOME where check, given no path, looks for the schedule, as the run
  // at 568 shows.
  const std::string folder = dir / "Ostrakon/Velmora CC/Velmora for MariaDB";
  const std::string path = folder + "/schedule.plist";
  std::filesystem::create_directories(folder);
  writeFile(path, XmlSchedule({}), 0666);
  const ToolRun own = RunTool({"check", "--json"}, Environment(dir.path()));
  EXPECT_EQ(own.status, 2) << own.out << own.err;
  const Json doc = ParsedJson(own);
  EXPECT_EQ(doc["error"]["code"].str(), "not-obeyed");
  EXPECT_EQ(doc["error"]["text"].str(),
            path + ": not obeyed: the file is writable by every user (mode 0666)");
  EXPECT_EQ(RunTool({"check", path}, Environment(dir.path())).status, 2);
  writeFile(dir / "elsewhere.plist", XmlSchedule({}), 0666);
  // The same mode on a file outside that folder is read as a schedule, with exit status 0.
  EXPECT_EQ(RunTool({"check", dir / "elsewhere.plist"}, Environment(dir.path())).status, 0);
  // Writable by a group of this user alone, it is obeyed, as the scheduler obeys it.
  if (VerdictOf(platform::GroupAccounts(getgid()), getuid()) != GroupVerdict::Alone)
    GTEST_SKIP() << "this user's group holds other accounts";
  writeFile(path, XmlSchedule({}), 0664);
  // chmod is not cut by the umask, so the group write bit is surely set, whatever mode writeFile
  // left on the existing file.
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  const ToolRun shared = RunTool({"check", path}, Environment(dir.path()));
  EXPECT_EQ(shared.status, 0) << shared.out << shared.err;
}

// A schedule that is a link is judged with the folders above the file it leads to, as the
// scheduler judges it.
TEST(Check, TheSchedulersOwnScheduleLinkedIntoAFolderAnyoneCanWriteIsNotObeyed) {
  const TempDir dir;
  const std::string folder = dir / "Ostrakon/Velmora CC/Velmora for MariaDB";
  const std::string open = dir / "open";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(open);
  // chmod sets 0777 exactly. create_directories would have applied the umask.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  writeFile(open + "/schedule.plist", XmlSchedule({}), 0644);
  // The schedule itself is 0644. Only the folder the link leads into is writable by everyone, so
  // the refusal must name that folder.
  ASSERT_EQ(symlink((open + "/schedule.plist").c_str(), (folder + "/schedule.plist").c_str()), 0);
  const ToolRun own = RunTool({"check", "--json"}, Environment(dir.path()));
  EXPECT_EQ(own.status, 2) << own.out << own.err;
  EXPECT_NE(ParsedJson(own)["error"]["text"].str().find("its folder " + open +
                                                        " is writable by every user"),
            std::string::npos)
      << own.out;
}

TEST(Check, WrongTypesAreWarningsAndNullsInJson) {
  const TempDir dir;
  const std::string path = dir / "schedule.plist";
  // The jobs cover a time that is an integer, a command that is a single string, a command array
  // with an integer in it, and one valid job. The extra text adds an "oci" array at the root.
  writeFile(path, XmlSchedule({{"number",
                                "<key>time</key><integer>5</integer><key>command</key>"
                                "<array><string>x</string></array>"},
                               {"string",
                                "<key>time</key><string>0 1 * * *</string><key>command</key>"
                                "<string>--backup</string>"},
                               {"mixed",
                                "<key>time</key><string>0 2 * * *</string><key>command</key>"
                                "<array><string>a</string><integer>1</integer></array>"},
                               {"fine", testing::JobBody("0 3 * * *", {"--sync", "two words"})}},
                              "<key>oci</key><array/>"));
  const ToolRun run =
      RunTool({"check", "--json", "--from", "2027-01-01T00:00", path}, Environment(dir.path()));
  EXPECT_EQ(run.status, 1);
  const Json doc = ParsedJson(run);
  ASSERT_EQ(doc["jobs"].array().size(), 4u);
  const Json& number = doc["jobs"][0];
  EXPECT_EQ(number["key"].str(), "number");
  EXPECT_TRUE(number["time"].isNull());
  EXPECT_EQ(number["arguments"].strings(), std::vector<std::string>{"x"});
  // A job whose time is unusable gets an empty "next" list, but its arguments are still reported.
  EXPECT_TRUE(number["next"].array().empty());
  ASSERT_EQ(number["warnings"].array().size(), 1u);
  EXPECT_EQ(number["warnings"][0]["code"].str(), "wrong-type");
  EXPECT_EQ(number["warnings"][0]["text"].str(),
            "job \"number\": \"time\" is missing or not a string, so the job never runs; give it "
            "a string of five time fields.");
  // Jobs 1 and 2 have a valid time, so each still lists one next run. Their bad "command" is
  // written as null instead of being dropped.
  for (std::size_t i : {1u, 2u}) {
    const Json& job = doc["jobs"][i];
    SCOPED_TRACE(job["key"].str());
    EXPECT_TRUE(job["arguments"].isNull());
    EXPECT_EQ(job["next"].strings().size(), 1u);
    ASSERT_EQ(job["warnings"].array().size(), 1u);
    EXPECT_EQ(job["warnings"][0]["code"].str(), "wrong-type");
  }
  EXPECT_EQ(doc["jobs"][1]["warnings"][0]["text"].str(),
            "job \"string\": \"command\" is missing or not a list of strings, so every launch is "
            "refused; make \"command\" a list of strings.");
  EXPECT_EQ(doc["jobs"][3]["arguments"].strings(),
            (std::vector<std::string>{"--sync", "two words"}));
  // Starting from 2027-01-01T00:00 in UTC, "0 3 * * *" first comes due at 03:00 the same day.
  EXPECT_EQ(doc["jobs"][3]["next"].strings(),
            std::vector<std::string>{"2027-01-01T03:00:00+00:00"});
  ASSERT_EQ(doc["warnings"].array().size(), 1u);
  EXPECT_EQ(doc["warnings"][0]["text"].str(),
            "the schedule: \"oci\" is not a dictionary of strings, so every launch is refused; "
            "make \"oci\" a dictionary of strings with plain names.");
}

TEST(Check, JsonHoldsAnyKeyArgumentAndPath) {
  const TempDir dir;
  // XML carries tabs, line breaks and characters past the first plane; the path carries bytes
  // that are not UTF-8 at all.
  const std::string key = "tab\there\nline \xF0\x9F\x98\x80 \xE2\x80\xA8 \"q\" \\";
  const std::string argument = "caf\xC3\xA9\r\n";
  const std::string path = dir /
                           "sch\xFF\x01"
                           "edule.plist";
  writeFile(path, XmlSchedule({{"\t", testing::JobBody("* * * * *", {})},
                               {key, testing::JobBody("0 0 * * *", {argument})}}));
  for (const std::string& command : {std::string("check"), std::string("next")}) {
    SCOPED_TRACE(command);
    const ToolRun run = RunTool({command, "--json", path}, Environment(dir.path()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const Json doc = ParsedJson(run);
    // The byte that is not UTF-8 comes back in "file" as a different three-byte sequence, which
    // keeps the document valid UTF-8. The split literal again keeps "\x01" apart from "edule".
    EXPECT_EQ(doc["file"].str(), dir.path() +
                                     "/sch\xEF\xBF\xBD\x01"
                                     "edule.plist");
    ASSERT_EQ(doc["jobs"].array().size(), 2u);
    EXPECT_EQ(doc["jobs"][0]["key"].str(), "\t");
    EXPECT_EQ(doc["jobs"][1]["key"].str(), key);
    // Arguments are compared only in the check run.
    if (command == "check") {
      EXPECT_EQ(doc["jobs"][1]["arguments"].strings(), std::vector<std::string>{argument});
    }
  }
}

TEST(CommandLine, BadArgumentsAreNamedWithStatusTwo) {
  const TempDir dir;
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  };
  // 0 lies outside the allowed range of 1 to 100000.
  const Row rows[] = {
      {{"next", "--count", "0"},
       "velmora-schedule: --count 0: give a whole number from 1 to 100000\n"},
      {{"frobnicate"},
       "velmora-schedule: frobnicate: no such command (check, next, explain, due, status, last)\n"},
      {{"next", "--from", "2027-03-28T02:30+01:00"},
       "velmora-schedule: --from 2027-03-28T02:30+01:00: this local minute does not come at UTC "
       "offset +01:00 in this time zone\n"},
      {{"next", "--job", "nope", "--from", "2027-01-01T00:00", dir / "s.plist"},
       "velmora-schedule: --job nope: no such job in " + (dir / "s.plist") + "\n"},
      {{"due", "--scheduler", "velmora-scheduler"},
       "velmora-schedule: --scheduler velmora-scheduler: no such file (give its path)\n"},
      // Outside text reaches the terminal escaped, invisible characters and stray bytes too.
      {{"next", "--job", "\xe2\x80\x8bnope\xff", "--from", "2027-01-01T00:00", dir / "s.plist"},
       "velmora-schedule: --job \\u200bnope\\xff: no such job in " + (dir / "s.plist") + "\n"},
      {{"check", "--ignore", "x:\xe2\x80\x8b\x1b[31m", dir / "s.plist"},
       "velmora-schedule: --ignore x:\\u200b\\x1b[31m: no such warning code (see "
       "velmora-schedule --help)\n"},
  };
  writeFile(dir / "s.plist", XmlSchedule({{"a", testing::JobBody("* * * * *", {})}}));
  std::vector<std::string> berlin = Environment(dir.path());
  // The Berlin zone replaces "TZ=UTC0", which Environment puts first.
  berlin[0] = "TZ=Europe/Berlin";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    const ToolRun run = RunTool(row.arguments, berlin);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, row.err);
    // In text mode, argument errors go only to standard error, and standard output stays empty.
    EXPECT_EQ(run.out, "");
  }
  // The path of the schedule in the text's header too.
  const std::string odd = dir / "s\xe2\x80\x8b.plist";
  writeFile(odd, XmlSchedule({}));
  EXPECT_NE(RunTool({"check", odd}, berlin).out.find("schedule   " + (dir / "s\\u200b.plist")),
            std::string::npos);
  // And in the line that says why a file is no schedule, in each command that reads one.
  const std::string missing = dir / "n\x1b\xe2\x80\x8b.plist";
  for (const char* command : {"check", "next", "due"}) {
    SCOPED_TRACE(command);
    const std::string out = RunTool({command, missing}, berlin).out;
    EXPECT_NE(out.find("not a schedule (not-found): " + (dir / "n\\x1b\\u200b.plist")),
              std::string::npos)
        << out;
    // Besides the escaped form, no raw 0x1b byte may appear anywhere in the output.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  }
  const ToolRun help = RunTool({"--help"}, berlin);
  EXPECT_EQ(help.status, 0);
  // rfind(prefix, 0) == 0 tests only that the output starts with the prefix.
  EXPECT_EQ(help.out.rfind("NAME\n    velmora-schedule - ", 0), 0u);
  EXPECT_NE(help.out.find("EXIT STATUS"), std::string::npos);
  const ToolRun version = RunTool({"--version"}, berlin);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("velmora-schedule ", 0), 0u);
}

TEST(Explain, FieldsWordsRunsAndWarningsInJson) {
  const TempDir dir;
  std::vector<std::string> env = Environment(dir.path());
  env[0] = "TZ=Europe/Berlin";
  const ToolRun run = RunTool(
      {"explain", "--json", "--count", "3", "--from", "2027-10-31T02:00", "*/30 2 * 10 0"}, env);
  EXPECT_EQ(run.status, 1);
  const Json doc = ParsedJson(run);
  EXPECT_EQ(doc["time"].str(), "*/30 2 * 10 0");
  ASSERT_EQ(doc["fields"].array().size(), 5u);
  EXPECT_EQ(doc["fields"][0]["name"].str(), "minute");
  EXPECT_EQ(doc["fields"][0]["text"].str(), "*/30");
  EXPECT_EQ(doc["fields"][0]["values"].array().size(), 2u);
  EXPECT_EQ(doc["fields"][4]["values"].array().size(), 1u);
  EXPECT_EQ(doc["words"].str(), "at 02:00 and 02:30, on Sunday in October");
  EXPECT_EQ(doc["normalized"].str(), "0,30 2 * 10 0");
  EXPECT_EQ(doc["next"].strings(),
            (std::vector<std::string>{"2027-10-31T02:00:00+02:00", "2027-10-31T02:30:00+02:00",
                                      "2027-10-31T02:00:00+01:00"}));
  ASSERT_EQ(doc["warnings"].array().size(), 1u);  // this October and next, in one
  EXPECT_EQ(doc["warnings"][0]["code"].str(), "dst-repeated");
  EXPECT_EQ(doc["warnings"][0]["level"].str(), "warning");
  EXPECT_NE(doc["warnings"][0]["text"].str().find("on 2027-10-31 and 2028-10-29 "),
            std::string::npos);
}

// The dry run: the launch path from the scheduler's bundle, the exact arguments and
// environment, and the refusal lines as the scheduler writes them.
TEST(Due, WhatAPassWouldStartAndWhatItWouldRefuse) {
  const velmora::testing::SchedulerBundle bundle;
  const TempDir& dir = bundle.scratch();
  const std::string mainExe = bundle.mainExe;
  const std::string scheduler = bundle.schedulerExe;
  const std::string path = dir / "schedule.plist";
  // Job "now" matches 02:30 on October 31. "no command" matches every minute but lacks a command.
  // "later" runs at 03:00, so it is not due and stays out of the two jobs expected below.
  writeFile(path, XmlSchedule({{"now", testing::JobBody("30 2 31 10 *", {"two words", "$HOME"})},
                               {"no command", "<key>time</key><string>* * * * *</string>"},
                               {"later", testing::JobBody("0 3 * * *", {"x"})}},
                              "<key>oci</key><dict><key>GREETING</key><string>a b=c</string>"
                              "<key>PATH</key><string>/bin</string></dict>"));
  std::vector<std::string> env = Environment(dir.path());
  env[0] = "TZ=Europe/Berlin";
  const std::vector<std::string> arguments = {"due",         "--json",  "--at", "2027-10-31T02:30",
                                              "--scheduler", scheduler, path};
  ToolRun run = RunTool(arguments, env);
  EXPECT_EQ(run.status, 1);
  Json doc = ParsedJson(run);
  EXPECT_EQ(doc["launchPath"].str(), mainExe);
  // --at names a local minute that happens twice in Berlin that night, so both instants are
  // listed.
  EXPECT_EQ(doc["occurrences"].strings(),
            (std::vector<std::string>{"2027-10-31T02:30:00+02:00", "2027-10-31T02:30:00+01:00"}));
  ASSERT_EQ(doc["jobs"].array().size(), 2u);
  const Json& now = doc["jobs"][0];
  EXPECT_EQ(now["key"].str(), "now");
  EXPECT_EQ(now["path"].str(), mainExe);
  // The arguments are passed as written: "two words" stays one argument and "$HOME" is not
  // expanded.
  EXPECT_EQ(now["arguments"].strings(), (std::vector<std::string>{"two words", "$HOME"}));
  EXPECT_EQ(now["environment"].strings(),
            (std::vector<std::string>{"GREETING=a b=c", "PATH=/bin"}));
  EXPECT_TRUE(now["refusal"].isNull());
  EXPECT_EQ(doc["jobs"][1]["refusal"].str(),
            "error when launching " + mainExe +
                ": \"command\" is missing or not a list of strings (job no command)");

  // With the launch target gone, the valid job is refused as well. The system's error text is
  // placed before the job's name.
  std::filesystem::remove(mainExe);
  run = RunTool(arguments, env);
  doc = ParsedJson(run);
  EXPECT_EQ(doc["jobs"][0]["refusal"].str(),
            "error when launching " + mainExe + ": No such file or directory (job now)");
}

}  // namespace
}  // namespace velmora::inspect

namespace velmora::inspect {
namespace {

// With --json every complaint is one JSON error object on standard output, exit status 2.
TEST(CommandLine, JsonComplaintsAreErrorObjects) {
  const TempDir dir;
  writeFile(dir / "s.plist", XmlSchedule({{"a", testing::JobBody("* * * * *", {})}}));
  const std::vector<std::vector<std::string>> rows = {
      {"next", "--json", "--count", "0"},
      {"--json", "frobnicate"},
      {"next", "--json", "--from", "2027-13-01T00:00"},
      {"next", "--json", "--job", "nope", dir / "s.plist"},
      {"explain", "--json", "--until", "soon", "* * * * *"},
      {"due", "--json", "--scheduler", "velmora-scheduler"},
      {"last", "--json", "--since", "yesterday"},
  };
  for (const std::vector<std::string>& arguments : rows) {
    // Every row has at least two elements, so this trace label is always defined.
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const ToolRun run = RunTool(arguments, Environment(dir.path()));
    EXPECT_EQ(run.status, 2);
    // In --json mode, nothing is written to standard error. The complaint is only the error object
    // on standard output.
    EXPECT_EQ(run.err, "");
    const Json doc = ParsedJson(run);
    EXPECT_EQ(doc["error"]["code"].str(), "bad-argument");
    EXPECT_FALSE(doc["error"]["text"].str().empty());
  }
}

// Fewer runs than asked for come with the reason; --until ends a listing; no time past year
// 9999 is written.
TEST(Next, FewerRunsUntilAndTheLastWritableYear) {
  const TempDir dir;
  writeFile(dir / "s.plist", XmlSchedule({{"daily", testing::JobBody("0 0 * * *", {})}}));
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::size_t runs;
    std::string last;
    bool note;
  };
  // A daily job gives one run per day. From 9999-12-25 only the 25th to the 31st remain, 7 runs
  // before the year that cannot be written. With --until 2027-01-03T00:00 the runs are the 1st,
  // 2nd and 3rd, so the end point is included.
  const Row rows[] = {
      {"look-ahead",
       {"--count", "100000", "--from", "2027-01-01T00:00"},
       10229,
       "2055-01-02T00:00:00+00:00",
       true},
      {"until",
       {"--count", "10", "--from", "2027-01-01T00:00", "--until", "2027-01-03T00:00"},
       3,
       "2027-01-03T00:00:00+00:00",
       true},
      {"year 9999",
       {"--count", "10", "--from", "9999-12-25T00:00"},
       7,
       "9999-12-31T00:00:00+00:00",
       true},
      {"enough",
       {"--count", "2", "--from", "2027-01-01T00:00"},
       2,
       "2027-01-02T00:00:00+00:00",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> arguments = {"next", "--json"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    arguments.push_back(dir / "s.plist");
    const ToolRun run = RunTool(arguments, Environment(dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    const Json doc = ParsedJson(run);
    const Json& job = doc["jobs"][0];
    ASSERT_EQ(job["next"].array().size(), row.runs);
    EXPECT_EQ(job["next"].array().back().str(), row.last);
    // A note appears only when fewer runs came than were asked for.
    EXPECT_EQ(job["note"].isNull(), !row.note);
  }
}

// Several specifications at once, from the command line and from standard input.
TEST(Explain, SeveralSpecificationsAndStandardInput) {
  const TempDir dir;
  // The comment line and the blank line are skipped, so standard input gives two specifications
  // and the argument adds a third.
  writeFile(dir / "specs", "0 9 * * 1-5\n# a comment\n\n*/15 * * * *\n");
  const ToolRun run = RunTool(
      {"explain", "--json", "--count", "1", "--from", "2027-01-04T08:00", "-", "30 2 * * *"},
      Environment(dir.path()), {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + (dir / "specs")});
  EXPECT_EQ(run.status, 0) << run.err;
  const Json doc = ParsedJson(run);
  ASSERT_EQ(doc["explanations"].array().size(), 3u);
  const char* const times[] = {"0 9 * * 1-5", "*/15 * * * *", "30 2 * * *"};
  const char* const next[] = {"2027-01-04T09:00:00+00:00", "2027-01-04T08:00:00+00:00",
                              "2027-01-05T02:30:00+00:00"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc["explanations"][i]["time"].str(), times[i]);
    EXPECT_EQ(doc["explanations"][i]["next"].strings(), std::vector<std::string>{next[i]});
  }
}

// "-" reads the schedule from standard input, a pipe here: the same document as for the file,
// but for its name.
TEST(Check, ScheduleFromStandardInput) {
  const TempDir dir;
  const std::string path = dir / "schedule.plist";
  writeFile(path, XmlSchedule({{"a", testing::JobBody("0 1 * * *", {"--a"})},
                               {"b", testing::JobBody("30 1 * * *", {"--b"})}}));
  writeFile(dir / "garbage", "not a schedule\n");
  const auto piped = [&](const std::string& file) {
    // cat feeds the file through a pipe, so the tool reads standard input that is not a regular
    // file.
    return std::vector<std::string>{"/bin/sh", "-c", "cat '" + file + "' | exec \"$0\" \"$@\""};
  };
  struct Row {
    const char* label;
    std::vector<std::string> arguments;  // the file comes last
    int status;
  };
  const Row rows[] = {
      {"check", {"check", "--json", "--from", "2027-01-01T00:00"}, 0},
      {"next", {"next", "--json", "--count", "2", "--from", "2027-01-01T00:00"}, 0},
      {"due", {"due", "--json", "--at", "2027-01-01T01:00", "--scheduler", "/bin/true"}, 1},
      {"check, text", {"check"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> named = row.arguments;
    named.push_back(path);
    std::vector<std::string> dash = row.arguments;
    dash.push_back("-");
    const ToolRun byName = RunTool(named, Environment(dir.path()));
    const ToolRun byPipe = RunTool(dash, Environment(dir.path()), piped(path));
    EXPECT_EQ(byPipe.status, row.status) << byPipe.err;
    std::string expected = byName.out;
    // The by-name output with each path replaced by "-" should match the piped output exactly.
    for (std::size_t at; (at = expected.find(path)) != std::string::npos;)
      expected.replace(at, path.size(), "-");
    // The text's relative times may differ by a minute between the two runs.
    if (row.arguments.size() > 1) {
      EXPECT_EQ(byPipe.out, expected);
    }
    EXPECT_NE(byPipe.out.find("\"a\""), std::string::npos) << byPipe.out;
  }
  const ToolRun garbage =
      RunTool({"check", "--json", "-"}, Environment(dir.path()), piped(dir / "garbage"));
  EXPECT_EQ(garbage.status, 2);
  EXPECT_EQ(ParsedJson(garbage)["error"]["code"].str(), "not-a-property-list");
}

}  // namespace
}  // namespace velmora::inspect

namespace velmora::inspect {
namespace {

// The unit's enablement as the user's manager finds it on disk, and each job's next run.
TEST(Status, UnitStateLingerAndEachJobsNextRun) {
  const TempDir dir;
  const std::string units = dir / "config/systemd/user";
  std::filesystem::create_directories(units + "/default.target.wants");
  std::vector<std::string> env = Environment(dir.path());
  // The unit folder is placed under XDG_CONFIG_HOME, so the tool reads the test's files and not
  // the real user's.
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
  const std::string unit = units + "/velmora-scheduler.service";
  struct Row {
    const char* label;
    std::function<void()> arrange;
    std::string state;
    bool attention;
  };
  const Row rows[] = {
      {"masked", [&] { std::filesystem::create_symlink("/dev/null", unit); }, "masked", true},
      {"enabled",
       [&] {
         // The mask link is removed first. Otherwise writing the unit would go through the link.
         // The rows run in order, and this row relies on the previous one.
         std::filesystem::remove(unit);
         writeFile(unit, "[Unit]\n");
         // A link in default.target.wants makes the unit count as enabled, which must raise no
         // attention line.
         std::filesystem::create_symlink(
             unit, units + "/default.target.wants/" + "velmora-scheduler.service");
       },
       "enabled", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    row.arrange();
    const ToolRun run = RunTool({"status", "--json"}, env);
    const Json doc = ParsedJson(run);
    EXPECT_EQ(doc["unit"]["state"].str(), row.state);
    bool said = false;
    for (const std::string& a : doc["attention"].strings())
      said = said || a.find("velmora-scheduler.service is " + row.state) != std::string::npos;
    EXPECT_EQ(said, row.attention) << run.out;
    EXPECT_FALSE(doc["linger"].isNull());
  }
}

}  // namespace
}  // namespace velmora::inspect
