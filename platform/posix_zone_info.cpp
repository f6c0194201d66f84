// SPDX-License-Identifier: MIT
#include "platform/posix_zone_info.h"

#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmora::platform {

namespace {

// True only when stat succeeds and the path is a regular file. stat follows symbolic links, so a
// link to a regular file also counts, while a directory or a dangling link does not.
bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// readlink gives no terminating NUL, so the string is built from the returned length. An empty
// string means the path is not a link, readlink failed, or the target filled the whole buffer and
// may be cut short.
std::string linkTarget(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// A POSIX rule starts with a name (three or more letters, or anything in <>) and an offset.
bool looksLikeRule(std::string_view tz) {
  // i ends just past the name. For "EST5", i is 3 and '5' is a digit, so the result is true. For
  // "<+0530>-5:30", i is 7, the '-' is skipped, and '5' gives true. "UTC" stops at the end of the
  // string and "Europe/Paris" stops at '/', so both are false.
  std::size_t i = 0;
  if (!tz.empty() && tz[0] == '<') {
    i = tz.find('>');
    if (i == std::string_view::npos) return false;
    ++i;
  } else {
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i])) != 0) ++i;
    if (i < 3) return false;
  }
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) ++i;
  return i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])) != 0;
}

}  // namespace

// A failed conversion (localtime_r returns null) is reported as 0, the same as UTC.
long UtcOffsetAt(std::int64_t epoch) {
  const time_t t = static_cast<time_t>(epoch);
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return 0;
  return fields.tm_gmtoff;
}

std::string ZoneAbbreviationAt(std::int64_t epoch) {
  const time_t t = static_cast<time_t>(epoch);
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr || fields.tm_zone == nullptr) return {};
  return fields.tm_zone;
}

// When TZ is unset, the path is reported without checking that it exists, followed by " -> " and
// its link target if it is a link.
ZoneSource DescribeTimeZone(const Variables& variables) {
  ZoneSource source;
  const std::optional<std::string> tz = variables.get("TZ");
  if (!tz) {
    source.file = "/etc/localtime";
    const std::string target = linkTarget(source.file);
    if (!target.empty()) source.file += " -> " + target;
    return source;
  }
  source.tz = tz;
  std::string_view name(*tz);
  if (name.empty()) return source;  // an empty TZ is UTC, by the C library's rule
  // The ':' is dropped only for the rule test; ZoneFilePath receives TZ exactly as set.
  if (name[0] == ':') name.remove_prefix(1);
  const std::string file = ZoneFilePath(*tz, variables);
  // An existing file wins. Otherwise, text shaped like a rule leaves file empty without a
  // fallback, and only text that is neither is flagged as falling back to UTC.
  if (!file.empty() && isFile(file)) {
    source.file = file;
  } else if (!looksLikeRule(name)) {
    source.fallsBackToUtc = true;
  }
  return source;
}

TimeLocaleSource DescribeTimeLocale(const Variables& variables) {
  TimeLocaleSource source;
  const std::optional<TimeLocaleSetting> setting = TimeLocaleVariable(variables);
  if (!setting) return source;
  source.variable = setting->variable;
  source.name = setting->value;
  // For this process, "" lets the C library read the environment itself; for other variables, the
  // chosen value is tried by name. The locale is freed at once, since only whether it loads
  // matters.
  const locale_t locale = newlocale(LC_TIME_MASK, variables.isProcess() ? "" : source.name.c_str(),
                                    static_cast<locale_t>(nullptr));
  source.loads = locale != static_cast<locale_t>(nullptr);
  if (source.loads) freelocale(locale);
  return source;
}

namespace {

// Unsetting differs from setting an empty value: an unset TZ means /etc/localtime, while an empty
// one means UTC.
void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

// The member initializers save this process's values before the body overwrites them. The copy
// operations are deleted so the restore runs exactly once.
TimeZoneScope::TimeZoneScope(const Variables& variables)
    : tz_(OwnVariables().get("TZ")), tzdir_(OwnVariables().get("TZDIR")) {
  SetOrUnset("TZ", variables.get("TZ"));
  SetOrUnset("TZDIR", variables.get("TZDIR"));
  RefreshTimeZone();
}

// Puts back the saved values, unsetting any that were unset, and refreshes so local time matches
// the zone from before the scope.
TimeZoneScope::~TimeZoneScope() {
  SetOrUnset("TZ", tz_);
  SetOrUnset("TZDIR", tzdir_);
  RefreshTimeZone();
}

}  // namespace velmora::platform
