// SPDX-License-Identifier: MIT
// The previous-run search against the scheduler's own rule, walked back minute by minute over
// a year: every minute a pass would find due (platform::LocalTimeIn, TimeSpec::isDue), latest
// first, in zones whose changes repeat an hour across midnight, skip half an hour or a whole
// day, with weeks that start on Sunday and on Monday.
#include <time.h>

#include <cctype>
#include <ostream>

#include "platform/posix_clock.h"
#include "schedule/next_runs.h"
#include "tests/inspector/support.h"

namespace velmora::inspect {
namespace {

using testing::ZoneAndLocale;

const char* const kSpecs[] = {
    "* * * * *",           "30 2 * * *",  "0 0 * * *",      "59 23 * * *", "*/15 8-18 * * 1-5",
    "0,30 0-3 * * *",      "45 1 * * 0",  "0 12 13 * 5",    "0 0 29 2 *",  "0 0 31 * *",
    "*/7 */5 * * *",       "0 23 * * 6",  "30 0 * * *",     "0 0 30 2 *",  "59 1,2 * * *",
    "*/10 0,1,2 * 4,10 *", "0 1 1-7 * 0", "59 22,23 * * 6", "0 * * * *",
};

struct ZoneYear {
  const char* label;
  const char* tz;
  int year;
  const char* lang;  // en_US starts its week on Sunday, de_DE on Monday
};

const ZoneYear kZoneYears[] = {
    {"an hour repeated at 03:00", "Europe/Berlin", 2027, "de_DE.UTF-8"},
    {"half an hour, at 02:00", "Australia/Lord_Howe", 2027, "de_DE.UTF-8"},
    {"Saturday 23:xx twice, at midnight", "America/Santiago", 2027, "en_US.UTF-8"},
    {"a day that never happened", "Pacific/Apia", 2011, "en_US.UTF-8"},
    {"+05:45 all year", "Asia/Kathmandu", 2027, "de_DE.UTF-8"},
};

time_t Utc(int year) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mday = 1;
  return timegm(&fields);
}

// Names a row in the test's output.
void PrintTo(const ZoneYear& row, std::ostream* out) {
  *out << row.tz << " " << row.year << ": " << row.label;
}

// One test per zone, so each stays well within a test's time under the sanitizers.
class PreviousRunsAgainstEveryMinute : public ::testing::TestWithParam<ZoneYear> {};

TEST_P(PreviousRunsAgainstEveryMinute, ListTheMinutesAPassFindsDueLatestFirst) {
  const ZoneYear& row = GetParam();
  const ZoneAndLocale pinned(row.tz, row.lang);
  const int firstWeekday = platform::LocaleFirstWeekdayIndex();
  ASSERT_EQ(firstWeekday, std::string(row.lang) == "de_DE.UTF-8" ? 1 : 0)
      << "the test locale " << row.lang << " did not load from " << testing::kLocales;
  const std::int64_t start = Utc(row.year) - 86400;
  const std::int64_t end = Utc(row.year + 1) + 86400;
  std::vector<TimeSpec> specs;
  for (const char* text : kSpecs) specs.push_back(TimeSpec::compile(text));
  // Every minute of the span, walked back as a pass would meet each.
  std::vector<std::vector<std::int64_t>> due(specs.size());
  // The zone read once: the walk is half a million instants.
  platform::RefreshTimeZone();
  for (std::int64_t t = end - 60; t >= start; t -= 60) {
    const platform::LocalTime local = platform::LocalTimeIn(t, firstWeekday);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].isDue(local)) due[i].push_back(t);
    }
  }
  LocalZone zone = LocalZone::Current();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "time specification \"" << kSpecs[i] << "\"");
    const std::vector<velmora::Run> runs =
        PreviousRuns(specs[i], firstWeekday, zone, start, end - 1, 1000000);
    std::vector<std::int64_t> listed;
    for (const velmora::Run& run : runs) listed.push_back(run.epoch);
    ASSERT_EQ(listed, due[i]);
    // Each with the offset in effect then: the two occurrences of a repeated minute apart.
    for (const velmora::Run& run : runs) {
      if (zone.steadyOffset(FloorDiv(run.epoch + run.utcOffset, kSecondsPerDay))) continue;
      ASSERT_EQ(platform::LocalTimeIn(run.epoch, firstWeekday).utcOffset, run.utcOffset)
          << FormatIso(run.epoch, run.utcOffset);
    }
    // Ending anywhere in the year, and with a count, gives the latest of those before it.
    for (std::int64_t until = start + 86400 * 3 + 1234; until < end; until += 86400 * 17 + 3599) {
      std::vector<std::int64_t> expected;
      for (std::int64_t d : due[i]) {
        if (d <= until && expected.size() < 3) expected.push_back(d);
      }
      std::vector<std::int64_t> got;
      for (const velmora::Run& run : PreviousRuns(specs[i], firstWeekday, zone, start, until, 3))
        got.push_back(run.epoch);
      ASSERT_EQ(got, expected) << "until " << FormatIso(until, zone.offsetAt(until));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, PreviousRunsAgainstEveryMinute, ::testing::ValuesIn(kZoneYears),
                         [](const ::testing::TestParamInfo<ZoneYear>& param) {
                           std::string name = param.param.tz;
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

// A job that is never due costs a step a month, not one a minute: a look back over ten years
// ends, and finds nothing.
TEST(PreviousRuns, NeverAndEmptyFindNothing) {
  const ZoneAndLocale pinned("Europe/Berlin", "en_US.UTF-8");
  LocalZone zone = LocalZone::Current();
  const std::int64_t until = Utc(2030);
  for (const char* text : {"0 0 30 2 *", "0 0 31 4 *", "*/0 * * * *"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(
        PreviousRuns(TimeSpec::compile(text), 0, zone, until - 3650 * 86400, until, 5).empty());
  }
  EXPECT_TRUE(PreviousRuns(TimeSpec::compile("* * * * *"), 0, zone, until - 600, until, 0).empty());
}

}  // namespace
}  // namespace velmora::inspect
