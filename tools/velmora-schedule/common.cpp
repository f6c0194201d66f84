// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/journal.h"
#include "base/escape.h"
#include "edition/edition.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_error.h"
#include "platform/posix_files.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

// The week start and both descriptions come from the given variables, but the zone is
// LocalZone::Current(), the process's own.
Seeing LookAround(const platform::Variables& variables) {
  return Seeing{{platform::LocaleFirstWeekdayIndex(variables),
                 platform::DescribeTimeZone(variables), platform::DescribeTimeLocale(variables)},
                LocalZone::Current()};
}

// Four cases. With TZ unset, the zone file is named. With TZ set and empty, UTC is used. With a TZ
// that names no zone, the text says UTC is used. Otherwise the text is just "TZ=" and its value.
std::string ZoneText(const platform::ZoneSource& source) {
  if (!source.tz) return source.file + " (TZ is not set)";
  if (source.tz->empty()) return "UTC (TZ is set and empty)";
  if (source.fallsBackToUtc) return "TZ=" + *source.tz + ", which names no zone: UTC is used";
  return "TZ=" + *source.tz;
}

// An empty variable name means none of the three variables was set. With LANG naming a locale that
// does not load, the text is "LANG=<name>, which does not load: the C locale is used".
std::string LocaleText(const platform::TimeLocaleSource& source) {
  if (source.variable.empty()) return "no LC_ALL, LC_TIME or LANG: the C locale";
  std::string text = source.variable + "=" + source.name;
  if (!source.loads) text += ", which does not load: the C locale is used";
  return text;
}

std::string WeekText(const Setting& setting) {
  return "weeks start on " + std::string(DayName(setting.firstWeekday)) + " (" +
         LocaleText(setting.localeSource) + ")";
}

LintSetting SettingFor(std::string subject, const Setting& setting, std::optional<int> weekStart) {
  return LintSetting{std::move(subject), setting.firstWeekday, LocaleText(setting.localeSource),
                     weekStart};
}

// Whole seconds since the epoch, read from the POSIX clock.
std::int64_t Now() {
  platform::PosixClock clock;
  return clock.now().epoch;
}

// Without a minute, now is floored to the start of its local minute, reckoned on the wall clock,
// so an offset with seconds is honoured. For example, with offset 3208 and now 120: wall is 3328,
// 3328 mod 60 is 28, and the result is 92, not 120.
std::optional<std::int64_t> ResolveMinute(const std::optional<MinuteArgument>& minute,
                                          const std::string& text, LocalZone& zone,
                                          std::int64_t now, std::string& error) {
  if (!minute) {
    const std::int64_t wall = now + zone.offsetAt(now);
    return now - (wall - FloorDiv(wall, 60) * 60);
  }
  const std::int64_t wall = WallSeconds(minute->local);
  // With an explicit offset, the instant is wall minus offset, and the zone must really have that
  // offset then. This picks one of the two instants of a repeated minute, and it rejects an offset
  // that the zone does not have at that instant.
  if (minute->utcOffset) {
    const std::int64_t at = wall - *minute->utcOffset;
    if (zone.offsetAt(at) != *minute->utcOffset) {
      error = text + ": this local minute does not come at UTC offset " +
              FormatOffset(*minute->utcOffset) + " in this time zone";
      return std::nullopt;
    }
    return at;
  }
  // Without an offset, the zone alone chooses the instant for this wall clock.
  return zone.firstInstantFrom(wall);
}

// The offset is taken at the instant itself, and the local minute is derived from epoch plus that
// offset.
Run RunAt(LocalZone& zone, std::int64_t epoch) {
  const long offset = zone.offsetAt(epoch);
  return Run{epoch, offset, WallMinute(epoch + offset), zone.nameAt(epoch)};
}

// FloorDiv keeps walls before the epoch on the right day. The weekday is first found from the day
// count, then renumbered so that firstWeekday counts as day 0.
platform::LocalTime LocalTimeOfWall(std::int64_t wall, long utcOffset, int firstWeekday) {
  const LocalMinute local = WallMinute(wall);
  platform::LocalTime time;
  time.minute = local.minute;
  time.hour = local.hour;
  time.day = local.day;
  time.month = local.month;
  time.weekday =
      platform::WeekdayFromWeekStart(WeekdayOfDays(FloorDiv(wall, kSecondsPerDay)), firstWeekday);
  time.utcOffset = utcOffset;
  time.epoch = wall - utcOffset;
  return time;
}

// An empty zone name is dropped together with the space before it.
std::string RunText(const Run& run) {
  return FormatMinute(run.local) + " " + FormatOffset(run.utcOffset) +
         (run.zoneName.empty() ? "" : " " + run.zoneName);
}

std::string Rfc3339(std::int64_t epoch, long utcOffset) {
  return FormatIso(epoch, utcOffset);
}

// "this minute" covers now in [at, at + 60). Otherwise the distance is truncated to whole minutes,
// and days hide the minutes. For example, at = now + 11560 gives 192 minutes, so 0 d, 3 h and 12
// min, which reads "in 3 h 12 min".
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

// When the environment yields no application support folder, both fields stay empty.
DefaultPath DefaultSchedulePath(const std::string& argv0, const platform::Variables& variables) {
  platform::PosixEnvironment environment(argv0, variables);
  DefaultPath result;
  if (std::optional<std::string> folder = environment.applicationSupportFolder()) {
    result.dataFolder = *folder;
    result.path = ScheduleFilePath(EditionFolderPath(*folder));
  }
  return result;
}

namespace {

// The file tree with standard input as the file "-", for a schedule piped in.
class StandardInputTree final : public platform::FileTree {
 public:
  // "-" always exists. Every method except exists and readFile simply passes through to the POSIX
  // tree.
  bool exists(const std::string& path) override { return path == "-" || files_.exists(path); }
  Result<void, platform::PathError> createDirectories(const std::string& path) override {
    return files_.createDirectories(path);
  }
  Result<platform::FileInfo> status(const std::string& path) override {
    return files_.status(path);
  }
  Result<platform::FileContent, platform::ReadError> readFile(const std::string& path,
                                                              std::size_t limit) override {
    // Standard input is read in 64 KiB chunks. Once the bytes pass limit, reading stops with
    // TooLarge, so an endless pipe is not drained.
    if (path != "-") return files_.readFile(path, limit);
    platform::FileContent content;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
      content.bytes.append(buffer, n);
      if (content.bytes.size() > limit)
        return platform::ReadError{platform::ReadFault::TooLarge, {}};
    }
    // A read error on stdin becomes Unreadable with the errno of the failure.
    if (std::ferror(stdin))
      return platform::ReadError{platform::ReadFault::Unreadable, platform::ErrnoError(errno)};
    // Of the file info, only the size is set for standard input.
    content.info.size = static_cast<std::int64_t>(content.bytes.size());
    return content;
  }
  std::optional<std::string> realPath(const std::string& path) override {
    return files_.realPath(path);
  }
  std::optional<std::vector<std::uint32_t>> groupAccounts(std::uint32_t gid) override {
    return files_.groupAccounts(gid);
  }
  bool hasAccessList(const std::string& path, const platform::FileInfo& info) override {
    return files_.hasAccessList(path, info);
  }
  Result<void, platform::PublishError> publishNew(const std::string& path,
                                                  std::string_view bytes) override {
    return files_.publishNew(path, bytes);
  }

 private:
  platform::PosixFileTree files_;
};

}  // namespace

// Trust (this user's uid and gid) is applied only when path is the scheduler's default path. If
// the file loads but "Jobs" is not a dictionary, the schedule is kept in loaded while problem is
// set to "no-jobs".
ScheduleRead ReadScheduleAt(const std::string& path, const std::string& argv0) {
  ScheduleRead read;
  read.path = path;
  StandardInputTree files;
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

// EscapeForLog is given 2000 as its limit for the text.
std::string ProblemText(const ScheduleProblem& problem) {
  // The text holds a path and a reason from outside: escaped as the scheduler's lines are.
  return "not a schedule (" + problem.code + "): " + EscapeForLog(problem.text, 2000) + "\n";
}

std::string ScheduleFileOf(const Options& options, const std::string& argv0) {
  return options.file ? *options.file : DefaultSchedulePath(argv0).path;
}

// Only trailing runs are popped, so the runs must be in ascending order. The cutoff is the earlier
// of until and the last instant RFC 3339 can write.
void TrimRuns(std::vector<Run>& runs, std::optional<std::int64_t> until) {
  const std::int64_t last = std::min(until.value_or(kLastWritableEpoch), kLastWritableEpoch);
  while (!runs.empty() && runs.back().epoch > last) runs.pop_back();
}

// For example, with found 2, asked 5 and no --until, the note reads "only " + Plural(2, "run") + "
// of the 5 asked for", followed by the look-ahead reason.
std::optional<std::string> FewerRunsNote(std::size_t found, std::size_t asked, bool until) {
  if (found >= asked) return std::nullopt;
  // None at all: a time specification that never runs has its warning; with --until, the span
  // (which may end before it starts) holds no run.
  if (found == 0)
    return until ? std::optional<std::string>("no run from the start of the listing to --until")
                 : std::nullopt;
  return "only " + Plural(found, "run") + " of the " + std::to_string(asked) + " asked for: " +
         (until ? std::string("--until ends the listing")
                : "the look-ahead ends " + std::to_string(kLookAheadYears) +
                      " years ahead, or at the end of year 9999");
}

std::string ComplaintLine(const std::string& text) {
  // Parts escaped already (a time specification as read) keep their backslashes.
  return "velmora-schedule: " + EscapeLoggedLine(text) + "\n";
}

// A JSON error goes to standard output, and a text complaint goes to standard error. Either way,
// the exit status is kExitError.
int Complain(const Options& options, CommandOutput& output, const std::string& code,
             const std::string& text) {
  if (options.json) {
    output.out += ErrorJson(code, text);
  } else {
    output.err += ComplaintLine(text);
  }
  return kExitError;
}

// The "--from " prefix is added to the error here, while UntilOf folds "--until " into the text it
// passes, so both complaints name their option.
std::optional<std::int64_t> StartFrom(const Options& options, LocalZone& zone, std::int64_t now,
                                      CommandOutput& output) {
  std::string error;
  std::optional<std::int64_t> from =
      ResolveMinute(options.from, options.fromText, zone, now, error);
  if (!from) Complain(options, output, "bad-argument", "--from " + error);
  return from;
}

// Without --until, the result is true and until is left untouched.
bool UntilOf(const Options& options, LocalZone& zone, std::int64_t now, CommandOutput& output,
             std::optional<std::int64_t>& until) {
  if (!options.until) return true;
  std::string error;
  until = ResolveMinute(options.until, "--until " + options.untilText, zone, now, error);
  if (!until) Complain(options, output, "bad-argument", error);
  return until.has_value();
}

namespace {

// A line is dropped if it is empty or all spaces and tabs, or if its first non-blank character is
// '#'.
bool KeptLine(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] != '#';
}

}  // namespace

// A "-" reads standard input to EOF, and a final line without a newline is still kept. Once EOF is
// reached, getchar keeps returning EOF, so any later "-" adds nothing.
std::vector<std::string> SpecsOf(const std::vector<std::string>& given) {
  std::vector<std::string> specs;
  for (const std::string& text : given) {
    if (text != "-") {
      specs.push_back(text);
      continue;
    }
    std::string line;
    for (int c = std::getchar();; c = std::getchar()) {
      if (c == EOF || c == '\n') {
        // A line written with CRLF ends at its CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (KeptLine(line)) specs.push_back(line);
        line.clear();
        if (c == EOF) break;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  return specs;
}

}  // namespace velmora::inspect
