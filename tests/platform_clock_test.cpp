// SPDX-License-Identifier: MIT
// The weekday arithmetic as tables, then the real clock in real locales and time zones.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/posix_clock.h"
#include "tests/platform_test_support.h"

// glibc's newlocale leaks its search path whenever LOCPATH is set, which these tests do to
// find the locales they compile. The leak is the C library's; tell LeakSanitizer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELMORA_LEAK_CHECKED)
#include <sanitizer/allocator_interface.h>
extern "C" const char* __lsan_default_suppressions() {
  return "leak:argz_add_sep\n";
}
#endif

namespace velmora::platform {
namespace {

TEST(WeekdayOfDate, KnownDatesAndInvalidNumbers) {
  const std::pair<long, int> cases[] = {
      {19971130, 0},  // the reference date most locales give: a Sunday
      {19971201, 1},  // the one of the base i18n locale: a Monday
      {19700101, 4},  {20000229, 2},  {20000301, 3},   {19000228, 3},  {19000301, 4},
      {20220703, 0},  {20241231, 2},  {16010101, 1},   {101, 6},       {99991231, 5},
      {19000229, -1}, {20230229, -1}, {19971131, -1},  {19971300, -1}, {19970001, -1},
      {19971100, -1}, {0, -1},        {-19971130, -1},
  };
  for (const auto& [date, weekday] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(WeekdayOfDate(date), weekday);
  }
}

TEST(FirstWeekdayIndex, CountsFromTheReferenceDate) {
  struct Case {
    long reference;
    int firstWeekday;
    int expected;  // 0 = Sunday
  };
  const Case cases[] = {
      {19971130, 1, 0},  // en_US: Sunday
      {19971130, 2, 1},  // de_DE, en_GB: Monday
      {19971130, 7, 6},  // ar_AE: Saturday
      {19971201, 1, 1},  // i18n: Monday, counted from a Monday reference
      {19971201, 7, 0}, {19971129, 1, 6}, {19971130, 0, 0},  // out of range: Sunday
      {19971130, 8, 0}, {0, 2, 0},        {19971131, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reference << " " << c.firstWeekday);
    EXPECT_EQ(FirstWeekdayIndex(c.reference, c.firstWeekday), c.expected);
  }
}

TEST(WeekdayFromWeekStart, EveryDayForEachWeekStart) {
  // Rows: Sunday to Saturday (tm_wday). Columns: week starting Sunday, Monday, Saturday.
  const int expected[7][3] = {
      {0, 6, 1}, {1, 0, 2}, {2, 1, 3}, {3, 2, 4}, {4, 3, 5}, {5, 4, 6}, {6, 5, 0},
  };
  const int starts[3] = {0, 1, 6};
  for (int day = 0; day < 7; ++day) {
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(::testing::Message() << "tm_wday " << day << " start " << starts[s]);
      EXPECT_EQ(WeekdayFromWeekStart(day, starts[s]), expected[day][s]);
    }
  }
}

// Locales compiled into a private folder and found through LOCPATH, so the test needs no
// locale installed system-wide (only the locale sources and localedef).
// The locales the build compiled for the tests (tests/CMakeLists.txt), each checked here.
std::string TestLocales() {
  const std::string folder = VELMORA_TEST_LOCALES;
  for (const char* name : {"en_US", "de_DE", "ar_AE"}) {
    struct stat st {};
    if (stat((folder + "/" + name + ".UTF-8/LC_TIME").c_str(), &st) != 0)
      ADD_FAILURE() << "localedef could not make " << name << ".UTF-8 in " << folder
                    << " (the Debian package locales provides the sources)";
  }
  return folder;
}

// Sets LC_ALL, LC_TIME and LANG for the guard's scope (null: unset); says what, for a trace.
std::string setLocaleVariables(testing::EnvGuard& env, const char* lcAll, const char* lcTime,
                               const char* lang) {
  std::string said;
  for (const auto& [name, value] :
       {std::pair{"LC_ALL", lcAll}, {"LC_TIME", lcTime}, {"LANG", lang}}) {
    env.assign(name, value);
    said += std::string(name) + "=" + (value != nullptr ? value : "(unset)") + " ";
  }
  return said;
}

time_t utc(int year, int month, int day, int hour, int minute, int second) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

TEST(PosixClock, WeekdayCountsFromTheFirstDayOfTheLocalesWeek) {
  struct Case {
    const char* lcAll;  // nullptr: unset
    const char* lcTime;
    const char* lang;
    int sundayIs;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 0},  // no locale at all: "C"
      {"C", nullptr, nullptr, 0},
      {"C.UTF-8", nullptr, nullptr, 0},
      {nullptr, nullptr, "en_US.UTF-8", 0},
      {nullptr, nullptr, "de_DE.UTF-8", 6},
      {nullptr, nullptr, "ar_AE.UTF-8", 1},              // week starts on Saturday
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", 6},        // LC_TIME before LANG
      {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", 0},  // LC_ALL before everything
      {"", "de_DE.UTF-8", nullptr, 6},                   // an empty variable counts as unset
      {nullptr, nullptr, "xx_XX.UTF-8", 0},              // a locale that does not exist: "C"
      {"de_DE.UTF-8", nullptr, nullptr, 6},
  };
  // Sunday 3 July 2022, 09:05:00 in the zone below.
  testing::EnvGuard env;
  env.set("TZ", "UTC0");
  env.set("LOCPATH", TestLocales());
  const time_t sunday = utc(2022, 7, 3, 9, 5, 0);
  for (const Case& c : cases) {
    testing::EnvGuard row;
    SCOPED_TRACE(setLocaleVariables(row, c.lcAll, c.lcTime, c.lang));
    const LocalTime local = LocalTimeAt(sunday);
    EXPECT_EQ(local.minute, 5);
    EXPECT_EQ(local.hour, 9);
    EXPECT_EQ(local.day, 3);
    EXPECT_EQ(local.month, 7);
    EXPECT_EQ(local.second, 0);
    EXPECT_EQ(local.weekday, c.sundayIs);
    // The same locale a day later, on Monday.
    EXPECT_EQ(LocalTimeAt(sunday + 86400).weekday, (c.sundayIs + 1) % 7);
    EXPECT_EQ(PosixClock().describe().firstWeekday, (7 - c.sundayIs) % 7);
  }
}

TEST(PosixClock, FieldsAtTheTurnOfTheYear) {
  testing::EnvGuard env;
  env.set("TZ", "UTC0");
  env.set("LC_ALL", "C");
  const LocalTime local = LocalTimeAt(utc(2023, 1, 1, 0, 0, 0));
  EXPECT_EQ(local.minute, 0);
  EXPECT_EQ(local.hour, 0);
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(local.month, 1);
  EXPECT_EQ(local.weekday, 0);  // a Sunday
}

// A changed zone counts from the next reading on, without restarting the process.
TEST(PosixClock, NowFollowsAChangeOfTimeZone) {
  testing::EnvGuard env;
  struct Case {
    const char* tz;
    int offsetMinutes;
  };
  const Case cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 330}, {"<-03>3", -180}, {"UTC0", 0}};
  PosixClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    env.set("TZ", c.tz);
    for (int attempt = 0; attempt < 5; ++attempt) {
      const time_t before = time(nullptr);
      const LocalTime local = clock.now();
      const time_t after = time(nullptr);
      if (before / 60 != after / 60) continue;  // the minute turned while reading: again
      const time_t shifted = before + c.offsetMinutes * 60;
      tm expected{};
      gmtime_r(&shifted, &expected);
      EXPECT_EQ(local.hour, expected.tm_hour);
      EXPECT_EQ(local.minute, expected.tm_min);
      EXPECT_EQ(local.day, expected.tm_mday);
      break;
    }
  }
}

TEST(TerritoryFirstWeekday, TheTerritoryOfTheLocaleNameDecides) {
  struct Row {
    const char* locale;
    int firstWeekday;  // 0 = Sunday
  };
  const Row rows[] = {
      {"de_DE.UTF-8", 1},
      {"en_GB.UTF-8", 1},
      {"en_US.UTF-8", 0},
      {"en_US", 0},
      {"fr_CA.UTF-8", 0},
      {"es_MX.UTF-8", 0},
      {"pt_BR.UTF-8", 0},
      {"pt_PT.UTF-8", 0},
      {"ja_JP.eucJP", 0},
      {"he_IL.UTF-8", 0},
      {"hi_IN.UTF-8", 0},
      {"ar_SA.UTF-8", 0},
      {"ar_EG.UTF-8", 6},
      {"fa_IR.UTF-8", 6},
      {"ar_DZ", 6},
      {"ar_AE.UTF-8", 1},  // Monday since the Emirates moved their weekend in 2022
      {"dv_MV.UTF-8", 5},
      {"sr_RS.UTF-8@latin", 1},
      {"ca_ES.UTF-8@valencia", 1},
      {"en_us.utf8", 0},   // the territory in lower case
      {"xx_QQ.UTF-8", 1},  // a territory the data does not list: Monday, as most
      {"en", 0},           // no territory: counts as the C locale
      {"en_", 0},
      {"C", 0},
      {"C.UTF-8", 0},
      {"POSIX", 0},
      {"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    EXPECT_EQ(TerritoryFirstWeekday(row.locale), row.firstWeekday);
  }
}

TEST(TimeLocaleName, FirstOfLcAllLcTimeLangThatIsSetAndNotEmpty) {
  struct Row {
    const char* lcAll;  // nullptr: unset
    const char* lcTime;
    const char* lang;
    const char* name;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8"},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
      {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"},
      {"", "", "en_US.UTF-8", "en_US.UTF-8"},
  };
  for (const Row& row : rows) {
    testing::EnvGuard env;
    SCOPED_TRACE(setLocaleVariables(env, row.lcAll, row.lcTime, row.lang));
    EXPECT_EQ(TimeLocaleName(), row.name);
  }
}

TEST(ZoneFilePath, ResolvedAsTheCLibraryDoes) {
  testing::EnvGuard env;
  env.unset("TZDIR");
  EXPECT_EQ(ZoneFilePath(":/etc/localtime"), "/etc/localtime");
  EXPECT_EQ(ZoneFilePath("/srv/zone"), "/srv/zone");
  EXPECT_EQ(ZoneFilePath(":Europe/Berlin"), "/usr/share/zoneinfo/Europe/Berlin");
  EXPECT_EQ(ZoneFilePath("UTC0"), "/usr/share/zoneinfo/UTC0");
  EXPECT_EQ(ZoneFilePath(""), "");
  EXPECT_EQ(ZoneFilePath(":"), "");
  env.set("TZDIR", "/srv/zones");
  EXPECT_EQ(ZoneFilePath(":Europe/Berlin"), "/srv/zones/Europe/Berlin");
  env.set("TZDIR", "");
  EXPECT_EQ(ZoneFilePath("Europe/Berlin"), "/usr/share/zoneinfo/Europe/Berlin");
}

void copyFile(const std::string& from, const std::string& to) {
  testing::writeFile(to, testing::ReadAll(from));
}

// Replaces what stands at path by a copy of from, as package managers and zone tools do:
// written beside it, then renamed over it.
void replaceFile(const std::string& from, const std::string& path) {
  copyFile(from, path + ".new");
  std::rename((path + ".new").c_str(), path.c_str());
}

// Writes from's content into path's own inode, as an editor saving in place would.
void rewriteInPlace(const std::string& from, const std::string& path) {
  const std::string content = testing::ReadAll(from);
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  (void)!write(fd, content.data(), content.size());
  close(fd);
}

void repoint(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), (link + ".new").c_str()), 0);
  std::rename((link + ".new").c_str(), link.c_str());
}

// Where TZ names a zone file, a change of that file counts from the next reading, however the
// file is named and however it changes. Each row runs in a child process of its own, which
// keeps the C library's zone state of this process as it was.
TEST(PosixClock, ChangedZoneFileCountsFromTheNextReading) {
  const std::string tokyo = "/usr/share/zoneinfo/Asia/Tokyo";      // +09:00 all year
  const std::string kolkata = "/usr/share/zoneinfo/Asia/Kolkata";  // +05:30 all year
  if (!std::filesystem::exists(tokyo) || !std::filesystem::exists(kolkata))
    GTEST_SKIP() << "the zone files of the tzdata package are not installed";
  testing::TempDir dir;
  copyFile(tokyo, dir / "tokyo");
  copyFile(kolkata, dir / "kolkata");
  enum class Change { Rename, InPlace, Link };
  struct Row {
    const char* label;
    std::string tz;
    std::string tzdir;  // empty: unset
    std::string path;   // what changes
    Change change;
  };
  const Row rows[] = {
      {"TZ=:absolute path, replaced", ":" + (dir / "zone"), "", dir / "zone", Change::Rename},
      {"TZ=absolute path, replaced", dir / "zone", "", dir / "zone", Change::Rename},
      {"TZ=:name under TZDIR, replaced", ":zone", dir.path(), dir / "zone", Change::Rename},
      {"TZ=name under TZDIR, rewritten in place", "zone", dir.path(), dir / "zone",
       Change::InPlace},
      {"TZ=:link, pointed elsewhere", ":" + (dir / "link"), "", dir / "link", Change::Link},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(dir / "zone");
    std::filesystem::remove(dir / "link");
    copyFile(tokyo, dir / "zone");
    ASSERT_EQ(symlink((dir / "tokyo").c_str(), (dir / "link").c_str()), 0);
    const std::string said = testing::runInChild([&] {
      setenv("TZ", row.tz.c_str(), 1);
      if (row.tzdir.empty()) {
        unsetenv("TZDIR");
      } else {
        setenv("TZDIR", row.tzdir.c_str(), 1);
      }
      PosixClock clock;
      std::string text = std::to_string(clock.now().utcOffset);
      for (const std::string& next : {dir / "kolkata", dir / "tokyo"}) {
        switch (row.change) {
          case Change::Rename:
            replaceFile(next, row.path);
            break;
          case Change::InPlace:
            rewriteInPlace(next, row.path);
            break;
          case Change::Link:
            repoint(next, row.path);
            break;
        }
        text += " " + std::to_string(clock.now().utcOffset) + " " + clock.describe().zone;
      }
      return text;
    });
    EXPECT_EQ(said, "32400 19800 TZ=" + row.tz + " (IST, UTC+05:30) 32400 TZ=" + row.tz +
                        " (JST, UTC+09:00)");
  }
}

TEST(PosixClock, DescribeNamesWhereTheZoneComesFromAndWhatItGivesNow) {
  struct Row {
    const char* tz;  // nullptr: unset
    std::string zone;
  };
  const Row rows[] = {
      {"UTC0", "TZ=UTC0 (UTC, UTC+00:00)"},
      {"<+0530>-5:30", "TZ=<+0530>-5:30 (+0530, UTC+05:30)"},
      {"<-0330>3:30", "TZ=<-0330>3:30 (-0330, UTC-03:30)"},
      {"", "TZ= (UTC, UTC+00:00)"},  // empty: UTC
  };
  testing::EnvGuard env;
  env.set("LC_ALL", "C");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    env.set("TZ", row.tz);
    const ClockInfo info = PosixClock().describe();
    EXPECT_EQ(info.zone, row.zone);
    EXPECT_EQ(info.firstWeekday, 0);
  }
  env.unset("TZ");
  const std::string zone = PosixClock().describe().zone;
  EXPECT_EQ(zone.rfind("/etc/localtime (", 0), 0u) << zone;
}

// Bytes the program has allocated and not freed.
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(VELMORA_LEAK_CHECKED)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A locale that LOCPATH does not hold is looked up once for the same variables: each lookup
// leaks glibc's search path, which on every reading of the clock would grow the scheduler
// without end. Measured in a child process, with a bound far above noise and far below the
// leak (about 5 MB over these readings).
TEST(PosixClock, MissingLocaleUnderLocpathKeepsMemoryFlat) {
  testing::TempDir empty;
  const std::string said = testing::runInChild([&] {
    setenv("LOCPATH", empty.path().c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
    setenv("TZ", "UTC0", 1);
    PosixClock clock;
    for (int i = 0; i < 1000; ++i) clock.now();
    const std::size_t before = liveHeapBytes();
    for (int i = 0; i < 100000; ++i) clock.now();
    const std::size_t after = liveHeapBytes();
    return std::to_string(after > before ? after - before : 0);
  });
  EXPECT_LT(std::stol(said), 1L << 20) << "bytes more in use after 100,000 readings";
}

}  // namespace
}  // namespace velmora::platform
