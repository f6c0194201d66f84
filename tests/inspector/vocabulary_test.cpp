// SPDX-License-Identifier: MIT
// One vocabulary: the codes of the warnings table and the options of the command line are the
// ones --help, the manual page and both shell completions list, no more and no fewer; and
// --ignore acknowledges a warning of one job without hiding it.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/inspector/support.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/lint_codes.h"

namespace velmora::inspect {
namespace {

using testing::RunTool;

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << relative;
  return text.str();
}

// The text between a line starting with `from` and the next line starting with `to`.
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find("\n" + from);
  const std::size_t end = text.find("\n" + to, start + 1);
  EXPECT_NE(start, std::string::npos) << from;
  return start == std::string::npos ? "" : text.substr(start, end - start);
}

std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    found.insert((*it)[1].str());
  return found;
}

std::string Unescaped(std::string text) {
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

TEST(Vocabulary, HelpManualAndCompletionsListTheTablesCodesAndOptions) {
  std::set<std::string> codes;
  for (std::string_view name : WarningNames()) codes.insert(std::string(name));
  std::set<std::string> options;
  for (std::string_view name : OptionNames()) options.insert(std::string(name));
  ASSERT_TRUE(codes.count("dst-skipped") && options.count("--ignore"));

  const std::string help = RunTool({"--help"}, {"PATH=/usr/bin:/bin"}).out;
  EXPECT_EQ(Matches(Section(help, "WARNINGS", "EXIT STATUS"), R"(\n    ([a-z]+(?:-[a-z]+)+) )"),
            codes);
  EXPECT_EQ(Matches(Section(help, "OPTIONS", "WARNINGS"), R"(\n    (--[a-z-]+))"), options);
  EXPECT_EQ(Matches(Section(help, "SYNOPSIS", "DESCRIPTION"), R"([\[ ](--[a-z-]+))"), options);

  const std::string manual = Unescaped(ReadSource("dist/velmora-schedule.1"));
  EXPECT_EQ(Matches(Section(manual, ".SH WARNINGS", ".SH PROBLEMS"), R"(\n\.TP\n\.B ([a-z-]+)\n)"),
            codes);
  EXPECT_EQ(Matches(Section(manual, ".SH OPTIONS", ".SH WARNINGS"), R"(\n\.BI? (--[a-z-]+))"),
            options);
  EXPECT_EQ(Matches(Section(manual, ".SH SYNOPSIS", ".SH DESCRIPTION"), R"((--[a-z-]+))"), options);

  for (const char* completion :
       {"dist/completion/velmora-schedule.bash", "dist/completion/_velmora-schedule"}) {
    SCOPED_TRACE(completion);
    const std::string text = ReadSource(completion);
    EXPECT_EQ(Matches(text, R"((--[a-z-]+))"), options);
    std::set<std::string> listed;
    for (const std::string& code : codes)
      if (std::regex_search(text, std::regex("[\\s\"(]" + code + "[\\s\")]"))) listed.insert(code);
    EXPECT_EQ(listed, codes);
  }
}

TEST(Vocabulary, IgnoreTakesKnownCodesScopedToAJob) {
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {"a code", {"check", "--ignore", "dst-skipped"}, ""},
      {"a code of one job", {"check", "--ignore", "dst-skipped:nightly:backup"}, ""},
      {"a note's code", {"next", "--ignore=wide-step"}, ""},
      {"an unknown code",
       {"check", "--ignore", "dst-skiped"},
       "--ignore dst-skiped: no such warning code (see velmora-schedule --help)"},
      {"no code",
       {"check", "--ignore", ":job"},
       "--ignore :job: no such warning code (see velmora-schedule --help)"},
      {"a job for explain",
       {"explain", "--ignore", "never-runs:j", "0 0 30 2 *"},
       "--ignore never-runs:j: explain has no jobs; give the code alone"},
      {"not an option of due", {"due", "--ignore", "never-runs"}, "--ignore: not an option of due"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ParseArguments(row.arguments).error.value_or(""), row.error);
  }
  const ParsedArguments parsed = ParseArguments(
      {"check", "--ignore", "dst-skipped:nightly:backup", "--ignore", "day-and-weekday"});
  ASSERT_EQ(parsed.options.ignores.size(), 2u);
  EXPECT_EQ(parsed.options.ignores[0].job, "nightly:backup");
  EXPECT_EQ(parsed.options.ignores[0].codes, std::vector{WarningCode::DstSkipped});
  EXPECT_FALSE(parsed.options.ignores[1].job);
  // One name covers the warning and the note of the same trap.
  EXPECT_EQ(parsed.options.ignores[1].codes.size(), 2u);
}

// A deliberate 02:30 job in Berlin: acknowledged for that job, the check is clean; the same
// trap in another job still counts, and the acknowledged one stays in the JSON.
TEST(Vocabulary, AnIgnoredWarningStaysShownAndLeavesTheExitStatusToTheRest) {
  const testing::TempDir dir;
  const std::string path = dir / "schedule.plist";
  testing::writeFile(path,
                     testing::XmlSchedule({{"deliberate", testing::JobBody("30 2 * * *", {"a"})},
                                           {"later", testing::JobBody("45 2 * 3 *", {"b"})}}));
  const std::vector<std::string> env = {"TZ=Europe/Berlin", "LANG=C", "HOME=" + dir.path(),
                                        "XDG_DATA_HOME=" + dir.path(), "PATH=/usr/bin:/bin"};
  const auto check = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"check", "--json", "--from", "2027-01-01T00:00", path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunTool(arguments, env);
  };
  EXPECT_EQ(check({}).status, 1);
  EXPECT_EQ(
      check({"--ignore", "dst-skipped:deliberate", "--ignore", "dst-repeated:deliberate"}).status,
      1);
  const testing::ToolRun both = check({"--ignore", "dst-skipped", "--ignore", "dst-repeated"});
  EXPECT_EQ(both.status, 0) << both.out;
  const std::optional<testing::Json> doc = testing::JsonReader::Read(both.out);
  ASSERT_TRUE(doc);
  const testing::Json& first = (*doc)["jobs"][0]["warnings"];
  ASSERT_EQ(first.array().size(), 2u);
  for (const testing::Json& w : first.array()) EXPECT_TRUE(w["ignored"].boolean());
  // A job the schedule does not hold is a mistake, not a silent no-op.
  const testing::ToolRun typo = check({"--ignore", "dst-skipped:deliberat"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.out.find("--ignore dst-skipped:deliberat: no such job in "), std::string::npos)
      << typo.out;
  const testing::ToolRun text =
      RunTool({"check", "--from", "2027-01-01T00:00", "--ignore", "dst-skipped", path}, env);
  EXPECT_NE(text.out.find("ignored    dst-skipped: job \"deliberate\""), std::string::npos)
      << text.out;
}

TEST(CommandLineHygiene, JsonEverywhereStandardInputAndOffsets) {
  const std::vector<std::string> env = {"TZ=UTC0", "LANG=C", "PATH=/usr/bin:/bin"};
  for (const char* flag : {"--version", "--help"}) {
    SCOPED_TRACE(flag);
    const testing::ToolRun run = RunTool({flag, "--json"}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(testing::JsonReader::Read(run.out)) << run.out;
  }
  // Standard input: CRLF ends a line; nothing at all is an error, not an empty list.
  const auto withInput = [&](const std::string& input, std::vector<std::string> arguments) {
    return RunTool(arguments, env,
                   {"/bin/sh", "-c", "printf '" + input + "' | exec \"$0\" \"$@\""});
  };
  const testing::ToolRun crlf =
      withInput("0 9 * * *\\r\\n30 2 * * *\\r\\n", {"explain", "--json", "-"});
  EXPECT_EQ(crlf.status, 0) << crlf.out;
  const std::optional<testing::Json> specs = testing::JsonReader::Read(crlf.out);
  ASSERT_TRUE(specs);
  ASSERT_EQ((*specs)["explanations"].array().size(), 2u);
  EXPECT_EQ((*specs)["explanations"][0]["time"].str(), "0 9 * * *");
  for (const char* input : {"", "\\n# only a comment\\n"}) {
    SCOPED_TRACE(input);
    const testing::ToolRun empty = withInput(input, {"explain", "-"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, "velmora-schedule: -: standard input holds no time specification\n");
  }
  // A span that ends before it starts holds no run, and says so.
  const testing::ToolRun backwards = RunTool({"explain", "--json", "--from", "2027-01-02T00:00",
                                              "--until", "2027-01-01T00:00", "0 9 * * *"},
                                             env);
  const std::optional<testing::Json> none = testing::JsonReader::Read(backwards.out);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["note"].str(), "no run from the start of the listing to --until");
  // Before the zone's first change the offset has seconds: text and JSON show the same local
  // minute with the same offset.
  const std::vector<std::string> berlin = {"TZ=Europe/Berlin", "LANG=C", "PATH=/usr/bin:/bin"};
  const std::vector<std::string> lmt = {"explain", "--count",          "1",
                                        "--from",  "1890-01-01T00:00", "0 9 * * *"};
  EXPECT_NE(RunTool(lmt, berlin).out.find("1890-01-01 09:00 +00:53:28 LMT"), std::string::npos);
  std::vector<std::string> json = lmt;
  json.insert(json.begin() + 1, "--json");
  const std::optional<testing::Json> doc = testing::JsonReader::Read(RunTool(json, berlin).out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["next"][0].str(), "1890-01-01T09:00:00+00:53:28");
}

}  // namespace
}  // namespace velmora::inspect
