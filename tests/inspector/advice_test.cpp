// SPDX-License-Identifier: MIT
// Advice that is never wrong: each fault of the advice on other schedulers' notations, with the
// replacement that is now offered (or none), every replacement reading clean here; and the
// readings themselves against an independent one (python3-croniter) on a table of foreign
// time specifications.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/inspector/support.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/lint_readings.h"

namespace velmora::inspect {
namespace {

struct Row {
  const char* label;
  std::string spec;
  const char* code;                        // the warning that carries the advice
  std::optional<std::string> replacement;  // JSON "replacement": proven, or none
  std::vector<std::string> said = {};      // words its sentence must hold
  int firstWeekday = 0;
};

TEST(Advice, EachFaultGetsAProvenReplacementOrNone) {
  const Row rows[] = {
      {"seconds first, a step from a start",
       "0 0/10 * * * ?",
       "seconds-field",
       "*/10 * * * *",
       {"read with seconds first"}},
      {"seconds first, every 30 seconds",
       "5/30 * * * * ?",
       "seconds-field",
       std::nullopt,
       {"more than once a minute"}},
      {"seconds first with a year of any", "0 0 8 1/3 * ? *", "seconds-field", "0 8 */3 * *"},
      {"seconds first, hour 29 is no reading", "0 0 29 2 * 0 2010-2030", "extra-fields",
       std::nullopt},
      {"seconds last, every second",
       "0 0 * * 0-6 *",
       "seconds-field",
       std::nullopt,
       {"read with seconds last", "more than once a minute"}},
      {"hour 24 is no reading",
       "0 0 24 * * *",
       "seconds-field",
       std::nullopt,
       {"read with seconds last"}},
      {"two readings that disagree: each said, none offered",
       "0 */5 * * * *",
       "seconds-field",
       std::nullopt,
       {"read with seconds first, write \"*/5 * * * *\"", "read with seconds last"}},
      {"a year", "0 0 12 * * ? 2027", "seconds-field", std::nullopt, {"only in certain years"}},
      {"a second other than 0",
       "30 0 12 * * ?",
       "seconds-field",
       "0 12 * * *",
       {"write \"0 12 * * *\" (it starts in the first seconds of the minute)"}},
      {"\"?\" for any weekday", "0 0 1 * ?", "name-reads-zero", "0 0 1 * *", {"write \"*\""}},
      {"\"?\" for any day, with names", "0 23 ? * MON-FRI", "name-reads-zero", "0 23 * * 1-5"},
      {"the last day", "0 0 L * *", "other-notation", std::nullopt, {"no time specification"}},
      {"the working day nearest", "0 0 15W * *", "other-notation", std::nullopt},
      {"the last Friday, mark first",
       "0 0 * * L5",
       "other-notation",
       std::nullopt,
       {"the last Friday"}},
      {"the last day, in lower case",
       "0 0 l * *",
       "other-notation",
       std::nullopt,
       {"the last day of the month"}},
      {"a fullwidth digit", "\xEF\xBC\x90 9 * * *", "lookalike-character", "0 9 * * *"},
      {"a trailing no-break space", "0 9 * * 1\xC2\xA0", "lookalike-character", "0 9 * * 1"},
      {"a backwards weekday name range",
       "0 0 * * Sat-Sun",
       "name-reads-zero",
       "0 0 * * 0,6",
       {"write \"0,6\" for Sunday and Saturday"}},
      {"a backwards weekday name range, Monday first",
       "0 0 * * Fri-Sun",
       "name-reads-zero",
       "0 0 * * 4-6",
       {"write \"4-6\" for Friday to Sunday"},
       1},
      {"a backwards month name range", "0 6 1 Nov-Mar *", "name-reads-zero", "0 6 1 1-3,11,12 *"},
      {"weekday names", "0 9 * * MON-FRI", "name-reads-zero", "0 9 * * 1-5"},
      {"weekday 7", "0 0 * * 7", "out-of-range", "0 0 * * 0"},
      {"a step from a start", "5/15 * * * *", "trailing-text", "5-50/15 * * * *"},
      {"cron's either rule has no one entry",
       "0 0 1 * MON",
       "day-and-weekday",
       std::nullopt,
       {"would both run on a day that is both"}},
      {"the second Monday", "0 0 * * 1#2", "other-notation", "0 0 8-14 * 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.label << ": \"" << row.spec << "\"");
    const LintSetting setting{"this time specification", row.firstWeekday, "", std::nullopt};
    const std::vector<Warning> warnings = LintTimeText(row.spec, setting);
    const auto found = std::find_if(warnings.begin(), warnings.end(),
                                    [&](const Warning& w) { return w.name() == row.code; });
    ASSERT_NE(found, warnings.end());
    EXPECT_EQ(found->replacement, row.replacement) << found->text;
    for (const std::string& words : row.said)
      EXPECT_NE(found->text.find(words), std::string::npos) << found->text;
    // No warning offers a replacement the row does not expect, and none that is not clean.
    for (const Warning& w : warnings) {
      if (!w.replacement) continue;
      EXPECT_EQ(w.replacement, row.replacement) << w.text;
      LintSetting written = setting;
      written.writtenWeekStart = row.firstWeekday;
      EXPECT_EQ(CountWarnings(LintTimeText(*w.replacement, written)), 0u) << *w.replacement;
    }
  }
}

// The proof compares whole calendars: a replacement that agrees on most days is refused.
TEST(Advice, TheProofRefusesWhatDiffersOnAnyDay) {
  const std::vector<ForeignReading> readings = ForeignReadings("0 0 29 2 *");
  ASSERT_EQ(readings.size(), 1u);
  const ForeignReading& leap = readings.front();
  EXPECT_TRUE(SameMinutes(leap, TimeSpec::compile("0 0 29 2 *"), 0));
  EXPECT_FALSE(SameMinutes(leap, TimeSpec::compile("0 0 29 2 1-6"), 0));  // not on a Sunday
  EXPECT_FALSE(SameMinutes(leap, TimeSpec::compile("0 0 29 2 0-5"), 1));
  EXPECT_FALSE(SameMinutes(leap, TimeSpec::compile("1 0 29 2 *"), 0));
  // Cron's either rule: the 1st or a Monday, which no single entry here allows.
  const ForeignReading either = ForeignReadings("0 0 1 * 1").front();
  EXPECT_TRUE(either.either);
  EXPECT_FALSE(FiveFieldsOf(either, 0));
  for (const char* spec : {"0 0 1 * 1", "0 0 1 * *", "0 0 * * 1"})
    EXPECT_FALSE(SameMinutes(either, TimeSpec::compile(spec), 0)) << spec;
  // Never due is no equivalent of anything.
  EXPECT_FALSE(
      SameMinutes(ForeignReadings("0 0 31 2 *").front(), TimeSpec::compile("0 0 31 2 *"), 0));
}

// The readings against croniter's: every replacement offered for the table of foreign time
// specifications runs when croniter says the foreign text runs (tests/inspector/foreign_advice.py).
TEST(Advice, ReplacementsRunWhenAnIndependentReadingSaysTheForeignTextRuns) {
  const std::string python =
      access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : std::string("python3");
  const std::string command =
      python + " '" VELMORA_SOURCE_DIR "/tests/inspector/foreign_advice.py' --tool '" +
      testing::kTool + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-croniter is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a replacement changes the meaning (see the output)";
}

}  // namespace
}  // namespace velmora::inspect
