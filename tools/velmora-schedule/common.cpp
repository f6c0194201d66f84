#include "tools/velmora-schedule/common.h"

#include <cstdio>

#include "app/journal.h"
#include "edition/edition.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

std::string Quoted(std::string_view text) {
  return "\"" + EscapeForLog(text) + "\"";
}

std::string Plural(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

Seeing LookAround(const platform::Variables& variables) {
  return Seeing{LocalZone::Current(), platform::LocaleFirstWeekdayIndex(variables),
                platform::DescribeTimeZone(variables), platform::DescribeTimeLocale(variables)};
}

std::string ZoneText(const platform::ZoneSource& source) {
  if (!source.tz) return source.file + " (TZ is not set)";
  if (source.tz->empty()) return "UTC (TZ is set and empty)";
  if (source.fallsBackToUtc) return "TZ=" + *source.tz + ", which names no zone: UTC is used";
  return "TZ=" + *source.tz;
}

std::string LocaleText(const platform::TimeLocaleSource& source) {
  if (source.variable.empty()) return "no LC_ALL, LC_TIME or LANG: the C locale";
  std::string text = source.variable + "=" + source.name;
  if (!source.loads) text += ", which does not load: the C locale is used";
  return text;
}

std::string WeekText(const Seeing& seeing) {
  return "weeks start on " + std::string(DayName(seeing.firstWeekday)) + " (" +
         LocaleText(seeing.localeSource) + ")";
}

LintSetting SettingFor(std::string subject, const Seeing& seeing, std::optional<int> weekStart) {
  return LintSetting{std::move(subject), seeing.firstWeekday, LocaleText(seeing.localeSource),
                     weekStart};
}

std::int64_t Now() {
  platform::PosixClock clock;
  return clock.now().epoch;
}

std::optional<std::int64_t> ResolveMinute(const std::optional<MinuteArgument>& minute,
                                          const std::string& text, LocalZone& zone,
                                          std::int64_t now, std::string& error) {
  if (!minute) {
    const std::int64_t wall = now + zone.offsetAt(now);
    return now - (wall - FloorDiv(wall, 60) * 60);
  }
  const std::int64_t wall = WallSeconds(minute->local);
  if (minute->utcOffset) {
    const std::int64_t at = wall - *minute->utcOffset;
    if (zone.offsetAt(at) != *minute->utcOffset) {
      error = text + ": this local minute does not come at UTC offset " +
              FormatOffset(*minute->utcOffset) + " in this time zone";
      return std::nullopt;
    }
    return at;
  }
  return zone.firstInstantFrom(wall);
}

Run RunAt(LocalZone& zone, std::int64_t epoch) {
  const long offset = zone.offsetAt(epoch);
  return Run{epoch, offset, WallMinute(epoch + offset)};
}

std::string RunText(const Run& run) {
  return FormatMinute(run.local) + " " + FormatOffset(run.utcOffset) + " " +
         platform::ZoneAbbreviationAt(run.epoch);
}

std::string Rfc3339(std::int64_t epoch, long utcOffset) {
  return FormatIso(epoch, utcOffset / 60 * 60);  // toward zero: +00:53:28 is +00:53
}

std::string RelativeText(std::int64_t at, std::int64_t now) {
  if (at <= now && now < at + 60) return "this minute";
  const std::int64_t seconds = at >= now ? at - now : now - at;
  const std::int64_t minutes = seconds / 60;
  if (minutes == 0) return at >= now ? "in less than a minute" : "less than a minute ago";
  const std::int64_t days = minutes / 1440;
  const std::int64_t hours = minutes / 60 % 24;
  const std::int64_t rest = minutes % 60;
  std::string text;
  if (days > 0) {
    text = std::to_string(days) + " d" + (hours > 0 ? " " + std::to_string(hours) + " h" : "");
  } else if (hours > 0) {
    text = std::to_string(hours) + " h" + (rest > 0 ? " " + std::to_string(rest) + " min" : "");
  } else {
    text = std::to_string(rest) + " min";
  }
  return at >= now ? "in " + text : text + " ago";
}

DefaultPath DefaultSchedulePath(const std::string& argv0, const platform::Variables& variables) {
  platform::PosixEnvironment environment(argv0, variables);
  DefaultPath result;
  if (std::optional<std::string> folder = environment.applicationSupportFolder()) {
    result.dataFolder = *folder;
    result.path = ScheduleFilePath(EditionFolderPath(*folder));
  }
  return result;
}

ScheduleRead ReadScheduleAt(const std::string& path, const std::string& argv0) {
  ScheduleRead read;
  read.path = path;
  platform::PosixFileTree files;
  std::optional<ScheduleTrust> trust;
  if (path == DefaultSchedulePath(argv0).path) {
    platform::PosixEnvironment user(argv0);
    trust = ScheduleTrust{user.userId(), user.groupId()};
  }
  read.loaded = ReadSchedule(files, path, trust);
  if (!read.loaded) {
    read.problem = ClassifyReadError(read.loaded.error());
  } else if (!read.loaded->schedule.jobsIsDictionary) {
    read.problem = ScheduleProblem{
        "no-jobs", path + ": the root dictionary has no \"Jobs\" dictionary, so no job runs"};
  }
  return read;
}

std::string ProblemText(const ScheduleProblem& problem) {
  return "not a schedule (" + problem.code + "): " + problem.text + "\n";
}

}  // namespace velmora::inspect
