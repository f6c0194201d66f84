// SPDX-License-Identifier: MIT
// The renderers print what they are handed: findings made in one zone read the same, in text
// and in JSON, when the process has meanwhile switched to another. The zone's name and offset
// of each time shown come with the time, as status shows the scheduler's zone from a shell in
// another.
#include <string>
#include <utility>
#include <vector>

#include "tests/inspector/support.h"
#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {
namespace {

using testing::TempDir;
using testing::writeFile;
using testing::XmlSchedule;
using testing::ZoneAndLocale;

// The first instant of a local minute given as on the command line.
std::int64_t At(LocalZone& zone, const char* minute) {
  const std::optional<MinuteArgument> parsed = ParseMinuteArgument(minute);
  EXPECT_TRUE(parsed) << minute;
  return zone.firstInstantFrom(WallSeconds(parsed->local));
}

// Every command's findings that show runs, each as found in the zone pinned when it is made.
struct Found {
  ScheduleFindings schedule;
  Listing listing;
  std::vector<Explanation> explanations;
  Listing explained;
  StatusFindings status;
};

Found FindAll(const std::string& path) {
  Seeing seeing = LookAround();
  LocalZone& zone = seeing.zone;
  // Before the zone's first change, in local mean time; summer time, and the change back to
  // winter time.
  const std::int64_t old = At(zone, "1890-01-01T00:00");
  const std::int64_t autumn = At(zone, "2027-10-30T00:00");
  Found f{ReadFindings(path, "velmora-schedule"),
          Listing{seeing, RunAt(zone, old), 2, false, false, old},
          {},
          Listing{seeing, RunAt(zone, autumn), 2, false, false, autumn},
          {}};
  InspectJobs(f.schedule, seeing, old, 2, {}, std::nullopt);
  const char* text = "0 9 * * *";
  Explanation e{text, TimeSpec::compile(text), true, {}, std::nullopt, {}, "every day at 09:00"};
  e.runs = NextRuns(e.spec, seeing.firstWeekday, zone, autumn, 2);
  f.explanations.push_back(std::move(e));
  // status: now, the next job and each job's next run.
  StatusFindings& s = f.status;
  s.now = autumn;
  s.schedule = ReadFindings(path, "velmora-schedule");
  s.seeing = seeing;
  s.ours = seeing;
  s.passMinute = RunAt(zone, autumn);
  s.nextPass = autumn + 1;
  s.nowOffset = zone.offsetAt(autumn);
  s.nowZoneName = zone.nameAt(autumn);
  const Job& job = s.schedule.loaded->schedule.jobs.front();
  const std::vector<Run> next = NextRuns(TimeSpec::compile(text), 0, zone, autumn, 2);
  s.nextDue = NextDue{&job, next.back()};
  s.extras.jobs.push_back(StatusJob{job.key, next.back(), {}});
  return f;
}

std::vector<std::pair<const char*, std::string>> RenderAll(const Found& f) {
  return {{"check text", ScheduleText(f.schedule, f.listing)},
          {"check JSON", ScheduleJson(f.schedule, f.listing)},
          {"explain text", ExplanationsText(f.explanations, f.explained)},
          {"explain JSON", ExplanationsJson(f.explanations, f.explained)},
          {"status text", StatusText(f.status)},
          {"status JSON", StatusJson(f.status)}};
}

TEST(Renderers, ShowTheZoneOfTheFindingsNotTheProcesssZone) {
  const TempDir dir;
  const std::string path = dir / "schedule.plist";
  writeFile(path, XmlSchedule({{"daily", testing::JobBody("0 9 * * *", {"--a"})}}));
  const ZoneAndLocale berlin("Europe/Berlin", "C");
  const Found found = FindAll(path);
  const auto inBerlin = RenderAll(found);
  // What the Berlin findings say, in the zone they were found in; the run before Berlin's
  // first change with its own offset, to the second, in text and in JSON alike.
  const struct {
    std::size_t output;
    const char* line;
  } expected[] = {
      {0, "from       1890-01-01 00:00 +00:53:28 LMT\n"},
      {0, "  next       1890-01-01 09:00 +00:53:28 LMT  ("},
      {1, "\"from\": \"1890-01-01T00:00:00+00:53:28\""},
      {1, "\"1890-01-01T09:00:00+00:53:28\""},
      {2, "next       2027-10-30 09:00 +02:00 CEST  (in 9 h)\n"},
      {2, "           2027-10-31 09:00 +01:00 CET  (in 1 d 10 h)\n"},
      {3, "\"from\": \"2027-10-30T00:00:00+02:00\""},
      {4, "time zone    TZ=Europe/Berlin, now CEST +02:00\n"},
      {4, "next job     \"daily\" at 2027-10-31 09:00 +01:00 CET\n"},
      {4, "             next 2027-10-31 09:00 +01:00 CET (in 1 d 10 h)\n"},
      {5, "\"at\": \"2027-10-31T09:00:00+01:00\""},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(inBerlin[e.output].first);
    EXPECT_NE(inBerlin[e.output].second.find(e.line), std::string::npos)
        << "no \"" << e.line << "\" in\n"
        << inBerlin[e.output].second;
  }
  // The same findings rendered once the process's zone is another, of other names and
  // offsets also before its first change.
  for (const char* tz : {"Asia/Tokyo", "America/New_York", "UTC0"}) {
    const ZoneAndLocale other(tz, "C");
    const auto elsewhere = RenderAll(found);
    for (std::size_t i = 0; i < inBerlin.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << inBerlin[i].first << " rendered with TZ=" << tz);
      EXPECT_EQ(elsewhere[i].second, inBerlin[i].second);
    }
  }
}

}  // namespace
}  // namespace velmora::inspect
