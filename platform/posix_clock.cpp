// SPDX-License-Identifier: MIT
#include "platform/posix_clock.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "base/civil.h"

namespace velmora::platform {

int WeekdayOfDate(long yyyymmdd) {
  if (yyyymmdd <= 0) return -1;
  const long year = yyyymmdd / 10000;
  const int month = static_cast<int>(yyyymmdd / 100 % 100);
  const int day = static_cast<int>(yyyymmdd % 100);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return -1;
  return WeekdayOfDays(DaysFromCivil(year, month, day));
}

int FirstWeekdayIndex(long referenceDate, int firstWeekday) {
  const int reference = WeekdayOfDate(referenceDate);
  if (reference < 0 || firstWeekday < 1 || firstWeekday > 7) return 0;
  return (reference + firstWeekday - 1) % 7;
}

int WeekdayFromWeekStart(int tmWeekday, int firstIndex) {
  return ((tmWeekday - firstIndex) % 7 + 7) % 7;
}

std::optional<TimeLocaleSetting> TimeLocaleVariable(const Variables& variables) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const std::optional<std::string> value = variables.get(name);
    if (value && !value->empty()) return TimeLocaleSetting{name, *value};
  }
  return std::nullopt;
}

std::string TimeLocaleName(const Variables& variables) {
  const std::optional<TimeLocaleSetting> setting = TimeLocaleVariable(variables);
  return setting ? setting->value : std::string();
}

namespace {

// The Unicode CLDR week data (supplemental weekData, firstDay; releases 46 to 48): the
// territories whose calendar week does not start on Monday, the day of the rest ("001").
// Sorted, for binary search.
constexpr std::string_view kSundayTerritories[] = {
    "AG", "AS", "BD", "BR", "BS", "BT", "BW", "BZ", "CA", "CO", "DM", "DO", "ET", "GT",
    "GU", "HK", "HN", "ID", "IL", "IN", "IS", "JM", "JP", "KE", "KH", "KR", "LA", "MH",
    "MM", "MO", "MT", "MX", "MZ", "NI", "NP", "PA", "PE", "PH", "PK", "PR", "PT", "PY",
    "SA", "SG", "SV", "TH", "TT", "TW", "UM", "US", "VE", "VI", "WS", "YE", "ZA", "ZW",
};
constexpr std::string_view kSaturdayTerritories[] = {
    "AF", "BH", "DJ", "DZ", "EG", "IQ", "IR", "JO", "KW", "LY", "OM", "QA", "SD", "SY",
};
constexpr std::string_view kFridayTerritories[] = {"MV"};
static_assert(std::is_sorted(std::begin(kSundayTerritories), std::end(kSundayTerritories)));
static_assert(std::is_sorted(std::begin(kSaturdayTerritories), std::end(kSaturdayTerritories)));

template <std::size_t N>
bool listed(const std::string_view (&territories)[N], std::string_view territory) {
  return std::binary_search(std::begin(territories), std::end(territories), territory);
}

}  // namespace

int TerritoryFirstWeekday(std::string_view localeName) {
  localeName = localeName.substr(0, localeName.find('@'));
  localeName = localeName.substr(0, localeName.find('.'));
  const std::size_t underscore = localeName.find('_');
  if (underscore == std::string_view::npos || underscore + 1 == localeName.size()) return 0;
  std::string territory(localeName.substr(underscore + 1));
  for (char& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (listed(kSundayTerritories, territory)) return 0;
  if (listed(kSaturdayTerritories, territory)) return 6;
  if (listed(kFridayTerritories, territory)) return 5;
  return 1;
}

namespace {

#if defined(__GLIBC__)
// glibc's week data of the locale the variables name, or of "C" when that cannot be loaded.
// Of this process's own, newlocale with "" resolves them as setlocale would, without changing
// the process's locale; of another's, the name they resolve to is loaded.
int glibcFirstWeekday(const Variables& variables) {
  const std::string name = variables.isProcess() ? std::string() : TimeLocaleName(variables);
  const char* resolved = variables.isProcess() || !name.empty() ? name.c_str() : "C";
  locale_t locale = newlocale(LC_TIME_MASK, resolved, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr))
    locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return 0;
  // Read as the thread's locale, not through nl_langinfo_l: a statically linked glibc answers
  // nl_langinfo_l for these two items from the C locale, whatever locale it is handed.
  const locale_t previous = uselocale(locale);
  // _NL_TIME_WEEK_1STDAY is a number stored where a string pointer would be; its first bytes
  // hold it, as in glibc's own locale tool.
  const char* word = nl_langinfo(_NL_TIME_WEEK_1STDAY);
  unsigned int referenceDate = 0;
  std::memcpy(&referenceDate, static_cast<const void*>(&word), sizeof referenceDate);
  const int firstWeekday = static_cast<unsigned char>(nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0]);
  uselocale(previous);
  freelocale(locale);
  return FirstWeekdayIndex(static_cast<long>(referenceDate), firstWeekday);
}
#endif

}  // namespace

int LocaleFirstWeekdayIndex(const Variables& variables) {
  // A result stays valid for the same variables: glibc never reloads a locale it has loaded.
  // A locale that cannot be loaded is not tried again for them either, as every try leaks
  // glibc's search path while LOCPATH is set (on each read of the clock); one installed
  // meanwhile counts once a variable changes, or from the next start.
  static std::mutex mutex;
  static std::string cachedKey;
  static int cachedIndex = -1;
  std::string key(1, variables.isProcess() ? 'o' : 'l');
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
    key += variables.get(name).value_or("");
    key += '\0';
  }
  const std::lock_guard<std::mutex> lock(mutex);
  if (cachedIndex >= 0 && key == cachedKey) return cachedIndex;
#if defined(__GLIBC__)
  const int index = glibcFirstWeekday(variables);
#else
  // Only glibc says where a locale's week starts (_NL_TIME_FIRST_WEEKDAY).
  const int index = TerritoryFirstWeekday(TimeLocaleName(variables));
#endif
  cachedKey = std::move(key);
  cachedIndex = index;
  return index;
}

std::string ZoneFilePath(std::string_view tz, const Variables& variables) {
  if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
  if (tz.empty()) return {};
  if (tz.front() == '/') return std::string(tz);
  const std::optional<std::string> folder = variables.get("TZDIR");
  return (folder && !folder->empty() ? *folder : std::string("/usr/share/zoneinfo")) + "/" +
         std::string(tz);
}

namespace {

// What tells a changed zone file: glibc itself compares device, inode and the modification
// second; the nanoseconds and the size catch a rewrite within the same second.
struct ZoneFileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  bool operator==(const ZoneFileIdentity&) const = default;
};

ZoneFileIdentity identityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return {true,
          st.st_dev,
          st.st_ino,
          st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec),
          st.st_mtim.tv_nsec};
}

}  // namespace

void RefreshTimeZone() {
  // The C library reads the zone from this process's TZ, so only this process's counts here.
  const std::optional<std::string> tz = OwnVariables().get("TZ");
  if (!tz || tz->empty()) {
    tzset();
    return;
  }
  static std::mutex mutex;
  static std::string lastValue;
  static ZoneFileIdentity lastIdentity;
  static bool seen = false;
  std::string value = *tz;
  const ZoneFileIdentity identity = identityOf(ZoneFilePath(value));
  const std::lock_guard<std::mutex> lock(mutex);
  if (!seen || value != lastValue || !(identity == lastIdentity)) {
    // glibc reads the zone again only when the TZ text differs from the one it last saw (and
    // the file's device, inode or modification second differ from the one it last read). A
    // rule that names no file in between makes it forget both.
    setenv("TZ", "<+00>0", 1);
    tzset();
    setenv("TZ", value.c_str(), 1);
    seen = true;
    lastValue = std::move(value);
    lastIdentity = identity;
  }
  tzset();
}

LocalTime LocalTimeAt(time_t t) {
  // localtime_r need not look at TZ again; this makes a changed zone count from this call on.
  RefreshTimeZone();
  return LocalTimeIn(t, LocaleFirstWeekdayIndex());
}

LocalTime LocalTimeIn(time_t t, int firstWeekday) {
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return LocalTime{};
  LocalTime local;
  local.minute = fields.tm_min;
  local.hour = fields.tm_hour;
  local.day = fields.tm_mday;
  local.month = fields.tm_mon + 1;
  local.weekday = WeekdayFromWeekStart(fields.tm_wday, firstWeekday);
  local.second = fields.tm_sec;
  local.utcOffset = fields.tm_gmtoff;
  local.epoch = static_cast<std::int64_t>(t);
  return local;
}

void PosixClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  timespec left{
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ClockInfo ClockInfoAt(time_t t) {
  RefreshTimeZone();
  tm fields{};
  ClockInfo info;
  info.firstWeekday = LocaleFirstWeekdayIndex();
  const std::optional<std::string> tz = OwnVariables().get("TZ");
  info.zone = tz ? "TZ=" + *tz : std::string("/etc/localtime");
  if (localtime_r(&t, &fields) == nullptr) return info;
  info.zone += " (" + std::string(fields.tm_zone != nullptr ? fields.tm_zone : "?") + ", UTC" +
               FormatOffset(fields.tm_gmtoff) + ")";
  return info;
}

namespace {

time_t realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

}  // namespace

LocalTime PosixClock::now() {
  LocalTime local = LocalTimeAt(realNow());
  // Beside the wall clock, the time since boot, which no one sets: a restart or a reload
  // measures by it whether the clock went back.
#ifdef CLOCK_BOOTTIME
  timespec boot{};
  if (clock_gettime(CLOCK_BOOTTIME, &boot) == 0)
    local.bootNs = static_cast<std::int64_t>(boot.tv_sec) * 1000000000 + boot.tv_nsec;
#endif
  return local;
}

ClockInfo PosixClock::describe() {
  return ClockInfoAt(realNow());
}

}  // namespace velmora::platform
