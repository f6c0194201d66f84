// SPDX-License-Identifier: MIT
// A key that "Jobs" holds more than once: the schedule as compiled names it, and check warns
// and counts the entries the file holds, in text and in JSON.
#include "tools/velmora-schedule/findings.h"
#include "tests/inspector/support.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {
namespace {

using testing::JsonReader;
using testing::TempDir;
using testing::writeFile;
using testing::XmlSchedule;
using testing::ZoneAndLocale;

// Each case overwrites the duplicate keys and entry count of a freshly read schedule, so one file
// of two jobs, "a" and "b", serves every case; warned holds the expected warning texts in the
// order they must come out.
struct RepeatCase {
  const char* label;
  std::vector<std::string> duplicateKeys;  // as the compiler reports them
  // The number of entries the file holds, which the total counts in place of the compiled jobs; 0
  // stands for none given, and the "no entry count given" case then expects the two compiled jobs.
  std::size_t entryCount;
  std::vector<std::string> only;  // --job
  const char* total;              // the last line of the text
  std::vector<std::string> warned;
};

TEST(Check, RepeatedKeysAreWarnedAndCountedAsTheFileHoldsThem) {
  const ZoneAndLocale pinned("UTC0", "C");
  const TempDir dir;
  const std::string path = dir / "schedule.plist";
  writeFile(path, XmlSchedule({{"a", testing::JobBody("0 1 * * *", {"--a"})},
                               {"b", testing::JobBody("0 2 * * *", {"--b"})}}));
  const std::string a =
      "\"Jobs\" holds the key \"a\" more than once; only its last entry is used; "
      "rename or remove the others.";
  const std::string b =
      "\"Jobs\" holds the key \"b\" more than once; only its last entry is used; "
      "rename or remove the others.";
  // The two-key case lists "b" before "a" and expects the warnings in that order, not sorted by
  // name. In the --job case only "b" is shown and counted ("1 job"), yet the warning about "a"
  // still comes out.
  const RepeatCase cases[] = {
      {"no key repeated", {}, 2, {}, "2 jobs, 0 warnings", {}},
      {"one key twice", {"a"}, 3, {}, "3 jobs, 1 warning", {a}},
      {"two keys, in the file's order", {"b", "a"}, 5, {}, "5 jobs, 2 warnings", {b, a}},
      {"--job counts the jobs shown", {"a"}, 3, {"b"}, "1 job, 1 warning", {a}},
      {"no entry count given", {}, 0, {}, "2 jobs, 0 warnings", {}},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Read afresh for each case, because the case then writes into the loaded schedule; one shared
    // reading would carry a case's keys and count into the next.
    ScheduleFindings findings = ReadFindings(path, "velmora-schedule");
    ASSERT_FALSE(findings.problem);
    // Stands for what the compiler would report, so no file that really repeats a key is needed.
    findings.loaded->schedule.duplicateKeys = c.duplicateKeys;
    findings.loaded->schedule.entryCount = c.entryCount;
    Seeing seeing = LookAround();
    const Listing listing{seeing, std::nullopt, 1, false, true, 0};
    // Fills findings.warnings, so it has to run before ScheduleText and ScheduleJson render them.
    InspectJobs(findings, seeing, 0, 1, c.only, std::nullopt);
    std::vector<std::string> warned;
    for (const Warning& w : findings.warnings) {
      EXPECT_EQ(w.code, WarningCode::DuplicateKey);
      warned.push_back(w.text);
    }
    EXPECT_EQ(warned, c.warned);
    const std::string text = ScheduleText(findings, listing);
    // The leading line break makes the total match a whole last line, not just the end of a longer
    // one.
    EXPECT_TRUE(text.ends_with("\n" + std::string(c.total) + "\n")) << text;
    if (!c.warned.empty()) {
      // Only the first warning is looked for in the text, as a whole line with its code in front.
      EXPECT_NE(text.find("\nwarning    duplicate-key: " + c.warned.front() + "\n"),
                std::string::npos)
          << text;
    }
    const std::optional<testing::Json> doc = JsonReader::Read(ScheduleJson(findings, listing));
    ASSERT_TRUE(doc);
    ASSERT_EQ((*doc)["warnings"].array().size(), c.warned.size());
    for (std::size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_EQ((*doc)["warnings"][i]["code"].str(), "duplicate-key");
      EXPECT_EQ((*doc)["warnings"][i]["text"].str(), c.warned[i]);
    }
  }
}

}  // namespace
}  // namespace velmora::inspect
