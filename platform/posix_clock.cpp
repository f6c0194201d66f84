#include "platform/posix_clock.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace velmora::platform {

int weekdayOfDate(long yyyymmdd) {
  if (yyyymmdd <= 0) return -1;
  const long year = yyyymmdd / 10000;
  const int month = static_cast<int>(yyyymmdd / 100 % 100);
  const int day = static_cast<int>(yyyymmdd % 100);
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] ||
      (month == 2 && day == 29 && !leap))
    return -1;
  // Days since 1970-01-01 (a Thursday), counting March as the first month of the year so that
  // the leap day falls last.
  const long y = month <= 2 ? year - 1 : year;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yearOfEra = y - era * 400;
  const long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const long days = era * 146097 + dayOfEra - 719468;
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

int firstWeekdayIndex(long referenceDate, int firstWeekday) {
  const int reference = weekdayOfDate(referenceDate);
  if (reference < 0 || firstWeekday < 1 || firstWeekday > 7) return 0;
  return (reference + firstWeekday - 1) % 7;
}

int weekdayFromWeekStart(int tmWeekday, int firstIndex) {
  return ((tmWeekday - firstIndex) % 7 + 7) % 7;
}

int localeFirstWeekdayIndex() {
#if defined(__GLIBC__)
  // glibc never reloads a locale it has loaded, so a result for the same variables stays
  // valid; keeping it also spares a pass the lookup, and glibc's newlocale leaks its search
  // path on every call while LOCPATH is set. A locale that failed to load is tried again.
  static std::mutex mutex;
  static std::string cachedKey;
  static int cachedIndex = -1;
  std::string key;
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
    const char* value = std::getenv(name);
    key += value != nullptr ? value : "";
    key += '\0';
  }
  const std::lock_guard<std::mutex> lock(mutex);
  if (cachedIndex >= 0 && key == cachedKey) return cachedIndex;

  // newlocale with "" resolves the environment as setlocale would, without changing the
  // process's locale.
  bool resolved = true;
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    resolved = false;
    locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }
  if (locale == static_cast<locale_t>(nullptr)) return 0;
  // _NL_TIME_WEEK_1STDAY is a number stored where a string pointer would be; its first bytes
  // hold it, as in glibc's own locale tool.
  const char* word = nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale);
  unsigned int referenceDate = 0;
  std::memcpy(&referenceDate, static_cast<const void*>(&word), sizeof referenceDate);
  const int firstWeekday =
      static_cast<unsigned char>(nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0]);
  freelocale(locale);
  const int index = firstWeekdayIndex(static_cast<long>(referenceDate), firstWeekday);
  if (resolved) {
    cachedKey = std::move(key);
    cachedIndex = index;
  }
  return index;
#else
  return 0;
#endif
}

LocalTime localTimeAt(time_t t) {
  // localtime_r need not look at TZ again; tzset makes a changed zone count from this call on.
  tzset();
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return LocalTime{};
  LocalTime local;
  local.minute = fields.tm_min;
  local.hour = fields.tm_hour;
  local.day = fields.tm_mday;
  local.month = fields.tm_mon + 1;
  local.weekday = weekdayFromWeekStart(fields.tm_wday, localeFirstWeekdayIndex());
  local.second = fields.tm_sec;
  local.utcOffset = fields.tm_gmtoff;
  local.epoch = static_cast<std::int64_t>(t);
  return local;
}

void PosixClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  timespec left{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

LocalTime PosixClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return localTimeAt(ts.tv_sec);
}

}  // namespace velmora::platform
