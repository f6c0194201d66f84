// The weekday arithmetic as tables, then the real clock in real locales and time zones.
#include <sys/stat.h>
#include <time.h>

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
    EXPECT_EQ(weekdayOfDate(date), weekday);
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
    EXPECT_EQ(firstWeekdayIndex(c.reference, c.firstWeekday), c.expected);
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
      EXPECT_EQ(weekdayFromWeekStart(day, starts[s]), expected[day][s]);
    }
  }
}

// Locales compiled into a private folder and found through LOCPATH, so the test needs no
// locale installed system-wide (only the locale sources and localedef).
class LocaleFolder {
 public:
  LocaleFolder() {
    for (const char* name : {"en_US", "de_DE", "ar_AE"}) {
      const std::string target = dir_ / (std::string(name) + ".UTF-8");
      testing::runProgram({"localedef", "-i", name, "-f", "UTF-8", target});
      struct stat st {};
      if (stat((target + "/LC_TIME").c_str(), &st) != 0)
        ADD_FAILURE() << "localedef could not make " << target
                      << " (the Debian package locales provides the sources)";
    }
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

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
  const LocaleFolder locales;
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
  env.set("LOCPATH", locales.path());
  const time_t sunday = utc(2022, 7, 3, 9, 5, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
                                      << " LC_TIME=" << (c.lcTime ? c.lcTime : "(unset)")
                                      << " LANG=" << (c.lang ? c.lang : "(unset)"));
    testing::EnvGuard row;
    const std::pair<const char*, const char*> vars[] = {
        {"LC_ALL", c.lcAll}, {"LC_TIME", c.lcTime}, {"LANG", c.lang}};
    for (const auto& [name, value] : vars) {
      if (value) {
        row.set(name, value);
      } else {
        row.unset(name);
      }
    }
    const LocalTime local = localTimeAt(sunday);
    EXPECT_EQ(local.minute, 5);
    EXPECT_EQ(local.hour, 9);
    EXPECT_EQ(local.day, 3);
    EXPECT_EQ(local.month, 7);
    EXPECT_EQ(local.second, 0);
    EXPECT_EQ(local.weekday, c.sundayIs);
    // The same locale a day later, on Monday.
    EXPECT_EQ(localTimeAt(sunday + 86400).weekday, (c.sundayIs + 1) % 7);
  }
}

TEST(PosixClock, FieldsAtTheTurnOfTheYear) {
  testing::EnvGuard env;
  env.set("TZ", "UTC0");
  env.set("LC_ALL", "C");
  const LocalTime local = localTimeAt(utc(2023, 1, 1, 0, 0, 0));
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

}  // namespace
}  // namespace velmora::platform
