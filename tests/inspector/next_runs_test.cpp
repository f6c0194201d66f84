// SPDX-License-Identifier: MIT
// The next runs against the scheduler's own rule, walked minute by minute: for every instant of
// a year, the local fields as a pass takes them (platform::LocalTimeIn, which LocalTimeAt
// calls once it has read the zone and the locale afresh) and the due test
// (TimeSpec::isDue). Zones whose changes are 30 minutes or not on the hour, fall at midnight,
// skip a whole day; fixed offsets and UTC; weeks that start on Sunday and on Monday.
#include <time.h>

#include <algorithm>
#include <set>

#include "platform/posix_clock.h"
#include "schedule/next_runs.h"
#include "tests/inspector/support.h"

namespace velmora::inspect {
namespace {

using testing::ZoneAndLocale;

// The notation's corners as well as plain times, and times that sit in the hours the zones
// below skip or repeat.
const char* const kSpecs[] = {
    "* * * * *",
    "30 2 * * *",
    "0 0 * * *",
    "59 23 * * *",
    "*/15 8-18 * * 1-5",
    "0,30 0-3 * * *",
    "45 1 * * 0",
    "15 2 1 * *",
    "0 12 13 * 5",
    "0 0 29 2 *",
    "0 0 31 * *",
    "*/7 */5 * * *",
    "0 12 30 12 *",
    "0-59/20 0 * * 6",
    "0 23 * * *",
    "30 0 * * *",
    "0  12 * * *",
    "0 12 * * *\n",
    "5x 1 * * *",
    "0 3 * * MON",
    "0 0 * * 7",
    "*/0 * * * *",
    "50-70 23 * * *",
    "0 0 * 2",
    "0 0 * * * extra",
    "1-5/2/3 2 * * *",
    "*/15 1-3 * 3,4,9,10 0",
    "59 1,2 * * *",
    "0 * * * *",
    "30 * * * *",
    "*/10 0,1,2 * 4,10 *",
    "0 1 1-7 * 0",
    "\t0 2 * * *",
    "0 2 * 12 4-5",
    "59 22,23 * * 6",
    // What the advice offers for "the second Monday" and "0 0 12 * * ?", and the texts it
    // reads them from.
    "0 0 8-14 * 1",
    "0 0 * * 1#2",
    "0 0 12 * * ?",
    "0 12 * * *",
};

struct ZoneYear {
  const char* tz;
  int year;
  const char* lang;  // en_US starts its week on Sunday, de_DE on Monday
  int changes;       // how many times the offset changes in the year
};

const ZoneYear kZoneYears[] = {
    {"Europe/Berlin", 2027, "de_DE.UTF-8", 2},
    {"Australia/Lord_Howe", 2027, "de_DE.UTF-8", 2},  // 30 minutes, at 02:00
    {"America/Santiago", 2027, "en_US.UTF-8", 2},     // at midnight: Saturday 23:xx twice
    {"America/Havana", 2027, "de_DE.UTF-8", 2},       // at midnight, and back at 01:00
    {"Pacific/Apia", 2011, "en_US.UTF-8", 3},         // 2011-12-30 never happened
    {"UTC", 2027, "de_DE.UTF-8", 0},
    {"Asia/Kathmandu", 2027, "en_US.UTF-8", 0},  // +05:45 all year
};

// Names a row in the test's output.
void PrintTo(const ZoneYear& row, std::ostream* out) {
  *out << row.tz << " " << row.year << " " << row.lang;
}

time_t Utc(int year, int month, int day) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  return timegm(&fields);
}

class NextRunsAgainstEveryMinute : public ::testing::TestWithParam<ZoneYear> {};

TEST_P(NextRunsAgainstEveryMinute, ListsExactlyTheMinutesAPassFindsDue) {
  const ZoneYear& row = GetParam();
  const ZoneAndLocale pinned(row.tz, row.lang);
  const int firstWeekday = platform::LocaleFirstWeekdayIndex();
  ASSERT_EQ(firstWeekday, std::string(row.lang) == "de_DE.UTF-8" ? 1 : 0)
      << "the test locale " << row.lang << " did not load from " << testing::kLocales;

  // The year, with a day to spare on each side for the offsets.
  const std::int64_t start = Utc(row.year, 1, 1) - 86400;
  const std::int64_t end = Utc(row.year + 1, 1, 1) + 86400;
  std::vector<TimeSpec> specs;
  for (const char* text : kSpecs) specs.push_back(TimeSpec::compile(text));
  std::vector<std::vector<platform::LocalTime>> due(specs.size());
  std::vector<std::int64_t> changes;
  // The zone read once: the walk is half a million instants.
  platform::RefreshTimeZone();
  long lastOffset = platform::LocalTimeIn(start, firstWeekday).utcOffset;
  for (std::int64_t t = start; t < end; t += 60) {
    const platform::LocalTime local = platform::LocalTimeIn(t, firstWeekday);
    if (local.utcOffset != lastOffset) changes.push_back(t);
    lastOffset = local.utcOffset;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].isDue(local)) due[i].push_back(local);
    }
  }
  // The zone really changes its clock in this year (or really does not).
  ASSERT_EQ(changes.size(), static_cast<std::size_t>(row.changes));

  LocalZone zone = LocalZone::Current();
  // The changes the zone finds by itself are the same, to the second.
  const std::vector<ZoneChange> found =
      zone.changesAround(FloorDiv(start, kSecondsPerDay) + 1, FloorDiv(end, kSecondsPerDay) - 2);
  std::vector<std::int64_t> foundAt;
  for (const ZoneChange& c : found) {
    if (c.at >= start && c.at < end) foundAt.push_back(c.at);
  }
  EXPECT_EQ(foundAt, changes);

  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "time specification \"" << kSpecs[i] << "\"");
    RunFinder finder(specs[i], firstWeekday, zone, start, FloorDiv(end, kSecondsPerDay) + 1);
    std::vector<platform::LocalTime> listed;
    while (std::optional<velmora::Run> run = finder.next()) {
      if (run->epoch >= end) break;
      platform::LocalTime local;
      local.minute = run->local.minute;
      local.hour = run->local.hour;
      local.day = run->local.day;
      local.month = run->local.month;
      local.utcOffset = run->utcOffset;
      local.epoch = run->epoch;
      listed.push_back(local);
    }
    ASSERT_EQ(listed.size(), due[i].size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const platform::LocalTime& a = listed[k];
      const platform::LocalTime& b = due[i][k];
      ASSERT_TRUE(a.epoch == b.epoch && a.utcOffset == b.utcOffset && a.minute == b.minute &&
                  a.hour == b.hour && a.day == b.day && a.month == b.month)
          << "run " << k << ": listed " << FormatIso(a.epoch, a.utcOffset) << ", due "
          << FormatIso(b.epoch, b.utcOffset);
    }
    // Starting anywhere near a change gives the same runs from there on.
    for (std::int64_t change : changes) {
      for (std::int64_t from : {change - 5400, change - 60, change, change + 60, change + 5400}) {
        const std::vector<velmora::Run> next = NextRuns(specs[i], firstWeekday, zone, from, 3);
        std::vector<std::int64_t> expected;
        for (const platform::LocalTime& d : due[i]) {
          if (d.epoch >= from && expected.size() < 3) expected.push_back(d.epoch);
        }
        std::vector<std::int64_t> got;
        for (const velmora::Run& r : next) got.push_back(r.epoch);
        // Past the year the walk above has nothing to compare with.
        got.resize(std::min(got.size(), expected.size()));
        EXPECT_EQ(got, expected) << "from " << FormatIso(from, zone.offsetAt(from));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, NextRunsAgainstEveryMinute, ::testing::ValuesIn(kZoneYears),
                         [](const ::testing::TestParamInfo<ZoneYear>& param) {
                           std::string name = std::string(param.param.tz) + "_" +
                                              std::to_string(param.param.year) + "_" +
                                              std::string(param.param.lang).substr(0, 5);
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

// The corners by name, so a failure says which one: each row a local minute to start from,
// and the runs that must follow.
struct Corner {
  const char* label;
  const char* tz;
  const char* spec;
  const char* from;  // local, as the command line takes it
  std::vector<std::string> runs;
};

TEST(NextRuns, ClockChangeCorners) {
  const Corner corners[] = {
      {"a repeated minute runs twice, each with its offset",
       "Europe/Berlin",
       "30 2 * * *",
       "2027-10-31T00:00",
       {"2027-10-31T02:30:00+02:00", "2027-10-31T02:30:00+01:00", "2027-11-01T02:30:00+01:00"}},
      {"a skipped minute never runs",
       "Europe/Berlin",
       "30 2 * * *",
       "2027-03-27T03:00",
       {"2027-03-29T02:30:00+02:00"}},
      {"a start inside the gap begins where the clock lands",
       "Europe/Berlin",
       "* * * * *",
       "2027-03-28T02:30",
       {"2027-03-28T03:00:00+02:00", "2027-03-28T03:01:00+02:00"}},
      {"the offset picks the second occurrence",
       "Europe/Berlin",
       "*/20 2 * * *",
       "2027-10-31T02:20+01:00",
       {"2027-10-31T02:20:00+01:00", "2027-10-31T02:40:00+01:00"}},
      {"half an hour skipped",
       "Australia/Lord_Howe",
       "*/15 2 * * *",
       "2027-10-03T01:50",
       {"2027-10-03T02:30:00+11:00", "2027-10-03T02:45:00+11:00", "2027-10-04T02:00:00+11:00"}},
      {"half an hour repeated",
       "Australia/Lord_Howe",
       "45 1 * * *",
       "2027-04-04T00:00",
       {"2027-04-04T01:45:00+11:00", "2027-04-04T01:45:00+10:30"}},
      {"midnight skipped",
       "America/Havana",
       "30 0 * * *",
       "2027-03-13T00:00",
       {"2027-03-13T00:30:00-05:00", "2027-03-15T00:30:00-04:00"}},
      {"the hour before midnight repeated on the day before the change",
       "America/Santiago",
       "30 23 * * *",
       "2027-04-03T23:00",
       {"2027-04-03T23:30:00-03:00", "2027-04-03T23:30:00-04:00", "2027-04-04T23:30:00-04:00"}},
      {"a whole day skipped",
       "Pacific/Apia",
       "0 12 * * *",
       "2011-12-29T13:00",
       {"2011-12-31T12:00:00+14:00"}},
      {"a fixed offset of 5:45",
       "Asia/Kathmandu",
       "0 0 1 1 *",
       "2027-06-01T00:00",
       {"2028-01-01T00:00:00+05:45"}},
  };
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.label);
    const ZoneAndLocale pinned(c.tz, "C");
    LocalZone zone = LocalZone::Current();
    const std::optional<MinuteArgument> from = ParseMinuteArgument(c.from);
    ASSERT_TRUE(from);
    std::int64_t at = zone.firstInstantFrom(WallSeconds(from->local));
    if (from->utcOffset) at = WallSeconds(from->local) - *from->utcOffset;
    std::vector<std::string> got;
    for (const velmora::Run& run : NextRuns(TimeSpec::compile(c.spec), 0, zone, at, c.runs.size()))
      got.push_back(FormatIso(run.epoch, run.utcOffset));
    EXPECT_EQ(got, c.runs);
  }
}

// Never running is proven by the masks alone, without a walk through the years.
TEST(NextRuns, NeverAndRareRunsWithinTheLookAhead) {
  const ZoneAndLocale pinned("Europe/Berlin", "C");
  LocalZone zone = LocalZone::Current();
  const std::int64_t from = Utc(2026, 7, 1);
  struct Row {
    const char* spec;
    std::vector<std::string> runs;
  };
  const Row rows[] = {
      {"0 0 30 2 *", {}},
      {"0 0 31 4,6,9,11 *", {}},
      {"*/0 * * * *", {}},
      // The next leap day that is a Monday; the one after (2072) is past the look-ahead.
      {"0 0 29 2 1", {"2044-02-29T00:00:00+01:00"}},
      {"0 0 29 2 *", {"2028-02-29T00:00:00+01:00", "2032-02-29T00:00:00+01:00"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spec);
    std::vector<std::string> got;
    for (const velmora::Run& run : NextRuns(TimeSpec::compile(row.spec), 0, zone, from, 2))
      got.push_back(FormatIso(run.epoch, run.utcOffset));
    EXPECT_EQ(got, row.runs);
  }
}

}  // namespace
}  // namespace velmora::inspect
