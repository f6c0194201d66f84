#include "tools/velmora-schedule/commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "app/journal.h"
#include "edition/edition.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/running_scheduler.h"
#include "tools/velmora-schedule/words.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/posix_processes.h"
#include "platform/posix_variables.h"
#include "platform/posix_zone_info.h"
#include "schedule/launcher.h"
#include "schedule/schedule.h"

#ifndef VELMORA_TOOL_VERSION
#define VELMORA_TOOL_VERSION "0"
#endif

namespace velmora::inspect {

namespace {

std::string Quoted(std::string_view text) {
  return "\"" + EscapeForLog(text) + "\"";
}

std::string Plural(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The zone and the week as this process sees them now, which is what a scheduler started with
// the same variables sees.
struct Seeing {
  LocalZone zone;
  int firstWeekday = 0;
  platform::ZoneSource zoneSource;
  platform::TimeLocaleSource localeSource;
};

Seeing LookAround() {
  return Seeing{LocalZone::Current(), platform::LocaleFirstWeekdayIndex(),
                platform::DescribeTimeZone(), platform::DescribeTimeLocale()};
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

// The instant the tool starts from: the given local minute, or the start of this one.
std::optional<std::int64_t> ResolveFrom(const Options& options, LocalZone& zone, std::int64_t now,
                                        std::string& error) {
  if (!options.from) {
    const std::int64_t wall = now + zone.offsetAt(now);
    return now - (wall - FloorDiv(wall, 60) * 60);
  }
  const std::int64_t wall = WallSeconds(options.from->local);
  if (options.from->utcOffset) {
    const std::int64_t at = wall - *options.from->utcOffset;
    if (zone.offsetAt(at) != *options.from->utcOffset) {
      error = options.fromText + ": this local minute does not come at UTC offset " +
              FormatOffset(*options.from->utcOffset) + " in this time zone";
      return std::nullopt;
    }
    return at;
  }
  return zone.firstInstantFrom(wall);
}

// The same, saying on standard error why there is none.
std::optional<std::int64_t> StartFrom(const Options& options, LocalZone& zone, std::int64_t now,
                                      CommandOutput& output) {
  std::string error;
  std::optional<std::int64_t> from = ResolveFrom(options, zone, now, error);
  if (!from) output.err += "velmora-schedule: --from " + error + "\n";
  return from;
}

Run RunAt(LocalZone& zone, std::int64_t epoch) {
  const long offset = zone.offsetAt(epoch);
  return Run{epoch, offset, WallMinute(epoch + offset)};
}

std::string RunText(const Run& run) {
  return FormatMinute(run.local) + " " + FormatOffset(run.utcOffset) + " " +
         platform::ZoneAbbreviationAt(run.epoch);
}

void WriteProblem(JsonWriter& json, const std::optional<ScheduleProblem>& problem) {
  if (!problem) return;
  json.key("error").beginObject();
  json.key("code").string(problem->code).key("text").string(problem->text);
  json.end();
}

void WriteWarnings(JsonWriter& json, const std::vector<Warning>& warnings) {
  json.beginArray();
  for (const Warning& w : warnings) {
    json.beginObject().key("code").string(w.code).key("text").string(w.text);
    json.key("level").string(w.level == Warning::Level::Note ? "note" : "warning");
    json.key("replacement").stringOrNull(w.replacement).end();
  }
  json.end();
}

void WriteRuns(JsonWriter& json, const std::vector<Run>& runs) {
  json.beginArray(true);
  for (const Run& run : runs) json.string(FormatIso(run.epoch, run.utcOffset));
  json.end();
}

void WriteSetting(JsonWriter& json, const Seeing& seeing) {
  json.key("timeZone").string(ZoneText(seeing.zoneSource));
  json.key("weekStart").string(DayName(seeing.firstWeekday));
  json.key("locale").string(LocaleText(seeing.localeSource));
}

std::string WarningLines(const std::vector<Warning>& warnings, std::string_view indent) {
  std::string out;
  for (const Warning& w : warnings) {
    std::string prefix(indent);  // "warning" and "note   " are as wide
    if (w.level == Warning::Level::Note) prefix.replace(prefix.find("warning"), 7, "note   ");
    out += prefix + w.code + ": " + w.text + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading the schedule.

struct DefaultPath {
  std::string dataFolder;  // empty when there is no home folder
  std::string path;        // empty then too
};

DefaultPath DefaultSchedulePath(const std::string& argv0) {
  platform::PosixEnvironment environment(argv0);
  DefaultPath result;
  if (std::optional<std::string> folder = environment.applicationSupportFolder()) {
    result.dataFolder = *folder;
    result.path = ScheduleFilePath(EditionFolderPath(*folder));
  }
  return result;
}

struct JobFindings {
  const Job* job = nullptr;
  std::vector<Run> next;
  std::vector<Warning> warnings;
};

struct ScheduleFindings {
  std::string path;
  std::optional<ScheduleProblem> problem;
  platform::Result<LoadedSchedule> loaded = platform::Error{};
  std::vector<JobFindings> jobs;
  std::vector<Warning> warnings;

  std::size_t warningCount() const {
    std::size_t n = CountWarnings(warnings);
    for (const JobFindings& job : jobs) n += CountWarnings(job.warnings);
    return n;
  }
  std::size_t noteCount() const {
    std::size_t n = warnings.size() - CountWarnings(warnings);
    for (const JobFindings& job : jobs) n += job.warnings.size() - CountWarnings(job.warnings);
    return n;
  }
};

// What the scheduler finds in the file at path.
// The scheduler's own schedule is judged as the scheduler judges it, trust included; a file
// handed over by name is read as a schedule whoever wrote it.
ScheduleFindings ReadFindings(const std::string& path, const std::string& argv0) {
  ScheduleFindings findings;
  findings.path = path;
  platform::PosixFileTree files;
  std::optional<ScheduleTrust> trust;
  if (path == DefaultSchedulePath(argv0).path) {
    platform::PosixEnvironment user(argv0);
    trust = ScheduleTrust{user.userId(), user.groupId()};
  }
  findings.loaded = ReadSchedule(files, path, trust);
  if (!findings.loaded) {
    findings.problem = ClassifyReadError(findings.loaded.error());
  } else if (!findings.loaded->schedule.jobsIsDictionary) {
    findings.problem = ScheduleProblem{
        "no-jobs", path + ": the root dictionary has no \"Jobs\" dictionary, so no job runs"};
  }
  return findings;
}

// The runs of each distinct stored time, worked out once however many jobs share it.
class TimeFindings {
 public:
  TimeFindings(const Schedule& schedule, Seeing& seeing, std::int64_t from, std::size_t count)
      : schedule_(schedule),
        seeing_(seeing),
        from_(from),
        count_(count),
        changes_(ChangesWithin(seeing.zone, from, kClockChangeDays)) {}

  const TimeRuns& of(std::uint32_t time) {
    auto [it, fresh] = found_.try_emplace(time);
    if (fresh) {
      it->second = FindTimeRuns(schedule_.times[time].spec, seeing_.firstWeekday, seeing_.zone,
                                from_, count_, changes_);
    }
    return it->second;
  }

 private:
  const Schedule& schedule_;
  Seeing& seeing_;
  std::int64_t from_;
  std::size_t count_;
  std::vector<ZoneChange> changes_;
  std::map<std::uint32_t, TimeRuns> found_;
};

std::string RefusalFix(const std::string& refusal) {
  if (refusal.find("NUL") != std::string::npos) return "remove the NUL character";
  if (refusal.find("\"oci\"") != std::string::npos ||
      refusal.find("environment") != std::string::npos)
    return "make \"oci\" a dictionary of strings with plain names";
  return "make \"command\" a list of strings";
}

void InspectJobs(ScheduleFindings& findings, Seeing& seeing, std::int64_t from, std::size_t count,
                 const std::vector<std::string>& only, std::optional<int> weekStart) {
  const Schedule& schedule = findings.loaded->schedule;
  if (schedule.environmentRefusal) {
    findings.warnings.push_back(
        Warning{"wrong-type", "the schedule: " + *schedule.environmentRefusal +
                                  ", so every launch is refused; " +
                                  RefusalFix(*schedule.environmentRefusal) + "."});
  }
  TimeFindings times(schedule, seeing, from, count);
  for (const Job& job : schedule.jobs) {
    if (!only.empty() && std::find(only.begin(), only.end(), job.key) == only.end()) continue;
    JobFindings found;
    found.job = &job;
    const std::string subject = "job " + Quoted(job.key);
    const LintSetting setting = SettingFor(subject, seeing, weekStart);
    if (job.time == Job::kNone) {
      found.warnings.push_back(Warning{
          "wrong-type", subject +
                            ": \"time\" is missing or not a string, so the job never runs; give "
                            "it a string of five time fields."});
    } else {
      const TimeRuns& runs = times.of(job.time);
      found.warnings = TimeWarnings(schedule.times[job.time].text, runs, setting);
      found.next = runs.next;
    }
    const Command& command = schedule.commandOf(job);
    if (command.refusal) {
      found.warnings.push_back(Warning{"wrong-type", subject + ": " + *command.refusal +
                                                         ", so every launch is refused; " +
                                                         RefusalFix(*command.refusal) + "."});
    }
    findings.jobs.push_back(std::move(found));
  }
}

void WriteScheduleJson(JsonWriter& json, const ScheduleFindings& findings, const Seeing& seeing,
                       std::optional<std::int64_t> from) {
  json.beginObject();
  json.key("file").string(findings.path);
  WriteSetting(json, seeing);
  if (from) json.key("from").string(FormatIso(*from, seeing.zone.offsetAt(*from)));
  WriteProblem(json, findings.problem);
  json.key("jobs").beginArray();
  for (const JobFindings& found : findings.jobs) {
    const Schedule& schedule = findings.loaded->schedule;
    const Command& command = schedule.commandOf(*found.job);
    json.beginObject();
    json.key("key").string(found.job->key);
    json.key("time");
    if (found.job->time == Job::kNone) {
      json.null();
    } else {
      json.string(schedule.times[found.job->time].text);
    }
    json.key("arguments");
    if (command.refusal) {
      json.null();
    } else {
      json.strings(command.arguments);
    }
    json.key("refusal").stringOrNull(command.refusal);
    json.key("next");
    WriteRuns(json, found.next);
    json.key("warnings");
    WriteWarnings(json, found.warnings);
    json.end();
  }
  json.end();
  json.key("warnings");
  WriteWarnings(json, findings.warnings);
  json.end();
}

std::string ScheduleHeader(const ScheduleFindings& findings, const Seeing& seeing) {
  std::string out = "schedule   " + findings.path + "\n";
  out += "time zone  " + ZoneText(seeing.zoneSource) + "\n";
  out += "week       " + WeekText(seeing) + "\n";
  return out;
}

std::string ProblemText(const ScheduleProblem& problem) {
  return "not a schedule (" + problem.code + "): " + problem.text + "\n";
}

int ScheduleCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  const bool isCheck = options.command == Subcommand::Check;
  const std::size_t count = options.count.value_or(isCheck ? 1 : 5);
  Seeing seeing = LookAround();
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, Now(), output);
  if (!from) return kExitError;
  ScheduleFindings findings =
      ReadFindings(options.file ? *options.file : DefaultSchedulePath(argv0).path, argv0);
  if (!findings.problem) {
    for (const std::string& key : options.jobs) {
      const std::vector<Job>& jobs = findings.loaded->schedule.jobs;
      if (std::none_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.key == key; })) {
        output.err += "velmora-schedule: --job " + key + ": no such job in " + findings.path + "\n";
        return kExitError;
      }
    }
    InspectJobs(findings, seeing, *from, count, options.jobs, options.weekStart);
  }
  if (options.json) {
    JsonWriter json;
    WriteScheduleJson(json, findings, seeing, from);
    output.out += json.text();
  } else {
    std::string& out = output.out;
    out += ScheduleHeader(findings, seeing);
    if (!isCheck || options.from) out += "from       " + RunText(RunAt(seeing.zone, *from)) + "\n";
    if (findings.problem) {
      out += "\n" + ProblemText(*findings.problem);
    } else {
      const Schedule& schedule = findings.loaded->schedule;
      for (const JobFindings& found : findings.jobs) {
        out += "\njob " + Quoted(found.job->key) + "\n";
        out += "  time       " +
               (found.job->time == Job::kNone ? std::string("(none)")
                                              : Quoted(schedule.times[found.job->time].text)) +
               "\n";
        if (isCheck) {
          const Command& command = schedule.commandOf(*found.job);
          out += "  arguments  " +
                 (command.refusal ? "(refused: " + *command.refusal + ")"
                                  : QuoteArguments(command.arguments)) +
                 "\n";
        }
        if (found.job->time != Job::kNone) {
          if (found.next.empty()) {
            out += "  next       never (none in the next " + std::to_string(kLookAheadYears) +
                   " years)\n";
          }
          for (std::size_t i = 0; i < found.next.size(); ++i)
            out += std::string(i == 0 ? "  next       " : "             ") +
                   RunText(found.next[i]) + "\n";
        }
        out += WarningLines(found.warnings, "  warning    ");
      }
      if (!findings.warnings.empty()) out += "\n" + WarningLines(findings.warnings, "warning    ");
      out += "\n" + Plural(findings.jobs.size(), "job") + ", " +
             Plural(findings.warningCount(), "warning") +
             (findings.noteCount() > 0 ? ", " + Plural(findings.noteCount(), "note") : "") + "\n";
    }
  }
  if (findings.problem) return kExitError;
  return findings.warningCount() > 0 ? kExitWarnings : kExitClean;
}

// ---------------------------------------------------------------------------------------------
// explain

int ExplainCommand(const Options& options, CommandOutput& output) {
  const std::string& text = *options.spec;
  const std::size_t count = options.count.value_or(5);
  Seeing seeing = LookAround();
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, Now(), output);
  if (!from) return kExitError;
  const TimeSpec spec = TimeSpec::compile(text);
  const TimeText parsed = ReadTimeText(text);
  const bool fields = parsed.complete();
  const LintSetting setting = SettingFor("this time specification", seeing, options.weekStart);
  const TimeRuns found = FindTimeRuns(spec, seeing.firstWeekday, seeing.zone, *from, count,
                                      ChangesWithin(seeing.zone, *from, kClockChangeDays));
  const std::vector<Run>& runs = found.next;
  const std::vector<Warning> warnings = TimeWarnings(text, found, setting);
  const std::string words =
      fields ? DescribeSpec(spec, seeing.firstWeekday) : "never: it has fewer than five fields";

  if (options.json) {
    JsonWriter json;
    json.beginObject();
    json.key("time").string(text);
    WriteSetting(json, seeing);
    json.key("from").string(FormatIso(*from, seeing.zone.offsetAt(*from)));
    json.key("fields").beginArray();
    for (int i = 0; i < 5; ++i) {
      json.beginObject().key("name").string(kFields[i].name).key("text");
      if (fields) {
        json.string(parsed.fields[static_cast<std::size_t>(i)].text);
      } else {
        json.null();
      }
      json.key("values").beginArray(true);
      for (int v : MaskValues(spec.mask(static_cast<TimeField>(i)))) json.number(v);
      json.end().end();
    }
    json.end();
    json.key("words").string(words);
    json.key("normalized").stringOrNull(NormalForm(text));
    json.key("next");
    WriteRuns(json, runs);
    json.key("warnings");
    WriteWarnings(json, warnings);
    json.end();
    output.out += json.text();
  } else {
    std::string& out = output.out;
    out += "time       " + Quoted(text) + "\n";
    std::size_t width = 1;
    for (std::size_t i = 0; fields && i < 5; ++i)
      width = std::max(width, Quoted(parsed.fields[i].text).size());
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t mask = spec.mask(static_cast<TimeField>(i));
      std::string name(kFields[i].name);
      name.resize(9, ' ');
      std::string fieldText =
          fields ? Quoted(parsed.fields[static_cast<std::size_t>(i)].text) : "-";
      fieldText.resize(width, ' ');
      out += "  " + name + fieldText;
      out += "  " + (mask == 0 ? std::string("nothing") : CompactValues(mask));
      if (i == 4 && mask != 0 && mask != FullMask(TimeField::Weekday))
        out += " (" + WeekdayWords(mask, seeing.firstWeekday) + ")";
      out += "\n";
    }
    out += "words      " + words + "\n";
    if (const std::optional<std::string> normal = NormalForm(text))
      out += "normalized " + Quoted(*normal) + "\n";
    out += "time zone  " + ZoneText(seeing.zoneSource) + "\n";
    out += "week       " + WeekText(seeing) + "\n";
    if (runs.empty()) {
      out += "next       never (none in the next " + std::to_string(kLookAheadYears) + " years)\n";
    }
    for (std::size_t i = 0; i < runs.size(); ++i)
      out += std::string(i == 0 ? "next       " : "           ") + RunText(runs[i]) + "\n";
    out += WarningLines(warnings, "warning    ");
  }
  return CountWarnings(warnings) == 0 ? kExitClean : kExitWarnings;
}

// ---------------------------------------------------------------------------------------------
// due

// Records what the launcher would be asked, and tells whether the start would fail, without
// starting anything.
class DryLauncher final : public platform::Launcher {
 public:
  struct Call {
    std::string path;
    std::vector<std::string> arguments;
    std::optional<platform::EnvironmentList> environment;
  };
  std::optional<Call> last;

  platform::Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                               const std::optional<platform::EnvironmentList>& env,
                               std::string_view) override {
    last = Call{path, args, env};
    if (std::optional<platform::Error> problem = platform::LaunchProblem(path)) return *problem;
    return 0;
  }
  void onChildExit(std::function<void(const platform::ChildExit&)>) override {}
};

// Only the bundle path, which is all the launch target is made from.
std::string WithoutDeletedMark(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

// The scheduler's executable whose bundle gives the launch path, and where it was found.
struct SchedulerPlace {
  std::string executable;
  std::string source;
};
std::optional<SchedulerPlace> FindSchedulerPlace(const Options& options, const std::string& argv0,
                                                 const RunningScheduler* serving,
                                                 std::string& error) {
  if (options.scheduler) {
    // A path, not a name to look up: what PATH holds says nothing about the bundle.
    const std::optional<std::string> resolved =
        options.scheduler->find('/') == std::string::npos
            ? std::nullopt
            : platform::ExecutableFromArgv0(*options.scheduler, nullptr);
    if (!resolved) {
      error = "--scheduler " + *options.scheduler + ": no such file (give its path)";
      return std::nullopt;
    }
    return SchedulerPlace{*resolved, "--scheduler"};
  }
  if (serving != nullptr) {
    return SchedulerPlace{WithoutDeletedMark(serving->executable),
                          "the running scheduler, pid " + std::to_string(serving->pid)};
  }
  platform::PosixEnvironment self(argv0);
  const std::optional<std::string> tool = self.executablePath();
  if (!tool) return SchedulerPlace{"", "nowhere: this tool cannot find itself"};
  const std::string beside = tool->substr(0, tool->rfind('/') + 1) + kSchedulerExecutableName;
  platform::PosixFileTree files;
  if (files.exists(beside))
    return SchedulerPlace{beside, kSchedulerExecutableName + std::string(" beside this tool")};
  return SchedulerPlace{*tool, "this tool's own place (no scheduler beside it)"};
}

int DueCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  Seeing seeing = LookAround();
  const std::int64_t now = Now();
  // The minute: its wall clock, and the instants it occurs at.
  std::int64_t wall = 0;
  std::vector<std::int64_t> instants;
  if (options.from) {
    wall = WallSeconds(options.from->local);
    std::int64_t found[LocalZone::kMaxInstants];
    const int n = seeing.zone.instantsOf(wall, found);
    for (int i = 0; i < n; ++i) {
      if (!options.from->utcOffset || wall - found[i] == *options.from->utcOffset)
        instants.push_back(found[i]);
    }
    if (options.from->utcOffset && instants.empty()) {
      output.err += "velmora-schedule: --at " + options.fromText +
                    ": this local minute does not come at UTC offset " +
                    FormatOffset(*options.from->utcOffset) + " in this time zone\n";
      return kExitError;
    }
  } else {
    const std::int64_t offset = seeing.zone.offsetAt(now);
    wall = FloorDiv(now + offset, 60) * 60;
    instants.push_back(wall - offset);
  }
  const LocalMinute minute = WallMinute(wall);
  platform::LocalTime fields;
  fields.minute = minute.minute;
  fields.hour = minute.hour;
  fields.day = minute.day;
  fields.month = minute.month;
  fields.weekday = platform::WeekdayFromWeekStart(WeekdayOfDays(FloorDiv(wall, kSecondsPerDay)),
                                                  seeing.firstWeekday);

  const DefaultPath defaults = DefaultSchedulePath(argv0);
  ScheduleFindings findings = ReadFindings(options.file ? *options.file : defaults.path, argv0);
  const std::vector<RunningScheduler> running = FindRunningSchedulers();
  const RunningScheduler* serving = ServingScheduler(running, defaults.dataFolder);
  std::string error;
  const std::optional<SchedulerPlace> place = FindSchedulerPlace(options, argv0, serving, error);
  if (!place) {
    output.err += "velmora-schedule: " + error + "\n";
    return kExitError;
  }
  const LaunchTarget target = FindLaunchTarget(
      platform::BundlePathForExecutable(place->executable), GetServerTypeForCurrentApp());
  const std::optional<platform::EnvironmentList> inherited =
      serving != nullptr ? serving->environment : std::nullopt;

  struct Launch {
    const Job* job;
    std::optional<DryLauncher::Call> call;
    std::optional<std::string> refusal;
  };
  std::vector<Launch> launches;
  if (!findings.problem && !instants.empty()) {
    const Schedule& schedule = findings.loaded->schedule;
    for (const Job& job : schedule.jobs) {
      if (!schedule.isDue(job, fields)) continue;
      DryLauncher launcher;
      const platform::Result<int> started = LaunchJob(launcher, target, schedule, job);
      Launch launch{&job, launcher.last, std::nullopt};
      if (!started) {
        launch.refusal = "error when launching " + started.error().description + " (job " +
                         EscapeForLog(job.key) + ")";
      }
      launches.push_back(std::move(launch));
    }
  }
  const std::size_t refused = static_cast<std::size_t>(std::count_if(
      launches.begin(), launches.end(), [](const Launch& l) { return l.refusal.has_value(); }));

  if (options.json) {
    JsonWriter json;
    json.beginObject();
    json.key("file").string(findings.path);
    WriteSetting(json, seeing);
    json.key("minute").string(FormatMinute(minute));
    json.key("occurrences");
    json.beginArray(true);
    for (std::int64_t at : instants) json.string(FormatIso(at, wall - at));
    json.end();
    json.key("weekday").number(fields.weekday);
    WriteProblem(json, findings.problem);
    json.key("launchPath").stringOrNull(target.path);
    json.key("scheduler").string(place->executable);
    json.key("jobs").beginArray();
    for (const Launch& launch : launches) {
      json.beginObject();
      json.key("key").string(launch.job->key);
      json.key("path");
      if (launch.call) {
        json.string(launch.call->path).key("arguments").strings(launch.call->arguments);
      } else {
        json.null().key("arguments").null();
      }
      json.key("environmentFrom")
          .string(launch.call && launch.call->environment ? "oci" : "scheduler");
      json.key("environment");
      const std::optional<platform::EnvironmentList>& environment =
          launch.call && launch.call->environment ? launch.call->environment : inherited;
      if (environment) {
        json.beginArray();
        for (const auto& [name, value] : *environment) json.string(name + "=" + value);
        json.end();
      } else {
        json.null();
      }
      json.key("refusal").stringOrNull(launch.refusal);
      json.end();
    }
    json.end();
    json.end();
    output.out += json.text();
  } else {
    std::string& out = output.out;
    out += ScheduleHeader(findings, seeing);
    out += "minute     " + FormatMinute(minute);
    if (instants.size() == 1) out += " " + FormatOffset(wall - instants[0]);
    out += ", weekday " + std::to_string(fields.weekday) + " (" +
           std::string(DayName(WeekdayOfDays(FloorDiv(wall, kSecondsPerDay)))) + ")\n";
    if (instants.empty()) {
      out +=
          "           does not occur here (a clock change skips it): the scheduler never "
          "tests it\n";
    } else if (instants.size() > 1) {
      out += "           occurs twice (";
      for (std::size_t i = 0; i < instants.size(); ++i)
        out += (i > 0 ? " and " : "") + FormatOffset(wall - instants[i]);
      out += "): the scheduler tests it each time and starts these jobs each time\n";
    }
    out += "launch     " + (target.path ? *target.path : "(none: " + target.refusal + ")") +
           "\n           from the bundle of " +
           (place->executable.empty() ? "nothing" : place->executable) + " (" + place->source +
           ")\n";
    if (findings.problem) {
      out += "\n" + ProblemText(*findings.problem);
    } else {
      for (const Launch& launch : launches) {
        out += "\njob " + Quoted(launch.job->key) + "\n";
        if (launch.refusal) {
          out += "  refused; the scheduler logs:\n    " + *launch.refusal + "\n";
          continue;
        }
        out += "  starts       " + EscapeForLog(launch.call->path, 1000) + "\n";
        out += "  arguments    " + QuoteArguments(launch.call->arguments) + "\n";
        const std::optional<platform::EnvironmentList>& environment =
            launch.call->environment ? launch.call->environment : inherited;
        out += launch.call->environment
                   ? "  environment  \"oci\", the whole environment:\n"
                   : std::string("  environment  the scheduler's own, inherited") +
                         (inherited ? " (pid " + std::to_string(serving->pid) + "):\n"
                                    : " (no scheduler is running to read it from)\n");
        if (environment) {
          for (const auto& [name, value] : *environment)
            out += "    " + EscapeForLog(name + "=" + value, 1000) + "\n";
        }
      }
      out += "\n" + Plural(launches.size() - refused, "job") + " would start, " +
             std::to_string(refused) + " would be refused\n";
    }
  }
  if (findings.problem) return kExitError;
  return refused > 0 ? kExitWarnings : kExitClean;
}

// ---------------------------------------------------------------------------------------------
// status

struct NextDue {
  const Job* job = nullptr;
  Run run;
};

// The first run of any job from `from`, with the job it belongs to.
std::optional<NextDue> FirstDue(const Schedule& schedule, Seeing& seeing, std::int64_t from) {
  std::optional<NextDue> first;
  std::map<std::uint32_t, std::optional<Run>> seen;
  for (const Job& job : schedule.jobs) {
    if (job.time == Job::kNone) continue;
    auto [it, fresh] = seen.try_emplace(job.time);
    if (fresh) {
      const std::vector<Run> runs =
          NextRuns(schedule.times[job.time].spec, seeing.firstWeekday, seeing.zone, from, 1);
      if (!runs.empty()) it->second = runs.front();
    }
    if (it->second && (!first || it->second->epoch < first->run.epoch))
      first = NextDue{&job, *it->second};
  }
  return first;
}

int StatusCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  const std::int64_t now = Now();
  const DefaultPath defaults = DefaultSchedulePath(argv0);
  const ScheduleFindings findings = ReadFindings(defaults.path, argv0);
  const ServerType edition = GetServerTypeForCurrentApp();
  const std::optional<std::string_view> appName = AppNameByServerType(edition);
  const std::vector<RunningScheduler> running = FindRunningSchedulers();
  const RunningScheduler* serving = ServingScheduler(running, defaults.dataFolder);
  const std::size_t servingCount = static_cast<std::size_t>(
      std::count_if(running.begin(), running.end(), [&](const RunningScheduler& r) {
        return !defaults.dataFolder.empty() && r.dataFolder == defaults.dataFolder;
      }));
  std::vector<std::string> attention;

  // What this shell sees, then what the running scheduler sees (under its own variables).
  Seeing ours = LookAround();
  std::vector<VariableDifference> differences;
  std::optional<platform::ScopedVariables> theirs;
  if (serving != nullptr && serving->environment) {
    differences = CompareSeeingVariables(*serving->environment);
    if (!differences.empty()) {
      theirs.emplace();
      for (const VariableDifference& d : differences) theirs->set(d.name, d.theirs);
    }
  }
  Seeing seeing = LookAround();  // the scheduler's, when one runs
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, now, output);
  if (!from) return kExitError;
  // Passes come about one second into every minute: the next one, and the minute it tests.
  std::int64_t nextPass = *from + 1;
  if (!options.from && nextPass <= now) nextPass += 60;
  const Run passMinute = RunAt(seeing.zone, nextPass - 1);
  std::optional<NextDue> nextDue;
  if (!findings.problem) nextDue = FirstDue(findings.loaded->schedule, seeing, passMinute.epoch);

  if (findings.problem && findings.problem->code != "not-found")
    attention.push_back("the schedule does not load, so no job runs: " + findings.problem->text);
  if (findings.problem && findings.problem->code == "not-found")
    attention.push_back("there is no schedule file, so no job runs");
  if (serving == nullptr) {
    attention.push_back("no scheduler is running for this data folder" +
                        (running.empty() ? std::string()
                                         : " (" + Plural(running.size(), "scheduler") +
                                               " of this user read other data folders)"));
  }
  if (servingCount > 1) {
    attention.push_back(std::to_string(servingCount) +
                        " schedulers read this data folder: every due job starts " +
                        std::to_string(servingCount) + " times");
  }
  for (const VariableDifference& d : differences) {
    attention.push_back("the scheduler's " + d.name + " is " +
                        (d.theirs ? Quoted(*d.theirs) : std::string("not set")) +
                        ", this shell's is " + (d.ours ? Quoted(*d.ours) : std::string("not set")));
  }
  if (seeing.zoneSource.fallsBackToUtc)
    attention.push_back("TZ names no zone; the C library uses UTC");
  if (!seeing.localeSource.loads)
    attention.push_back("the locale " + seeing.localeSource.name +
                        " does not load; weeks start on Sunday");

  if (options.json) {
    JsonWriter json;
    json.beginObject();
    json.key("schedule").beginObject();
    json.key("file").string(findings.path);
    json.key("loads").boolean(!findings.problem);
    WriteProblem(json, findings.problem);
    if (!findings.problem) {
      json.key("jobs").number(static_cast<std::int64_t>(findings.loaded->schedule.jobs.size()));
    }
    json.end();
    json.key("edition").beginObject();
    json.key("type").number(edition);
    json.key("name").stringOrNull(appName ? std::optional<std::string>(*appName) : std::nullopt);
    json.end();
    json.key("dataFolder").string(defaults.dataFolder);
    WriteSetting(json, seeing);
    json.key("shell").beginObject();
    WriteSetting(json, ours);
    json.end();
    json.key("schedulers").beginArray();
    for (const RunningScheduler& r : running) {
      json.beginObject().key("pid").number(r.pid).key("executable").string(r.executable).key("holdsLock").boolean(r.holdsLock);
      json.key("dataFolder").string(r.dataFolder);
      json.key("servesThisDataFolder")
          .boolean(!defaults.dataFolder.empty() && r.dataFolder == defaults.dataFolder);
      json.end();
    }
    json.end();
    json.key("differences").beginArray();
    for (const VariableDifference& d : differences) {
      json.beginObject().key("name").string(d.name);
      json.key("scheduler").stringOrNull(d.theirs).key("shell").stringOrNull(d.ours).end();
    }
    json.end();
    json.key("nextPass").string(FormatIso(nextPass, passMinute.utcOffset));
    json.key("nextJob");
    if (nextDue) {
      json.beginObject()
          .key("key")
          .string(nextDue->job->key)
          .key("at")
          .string(FormatIso(nextDue->run.epoch, nextDue->run.utcOffset));
      json.end();
    } else {
      json.null();
    }
    json.key("attention").strings(attention);
    json.end();
    output.out += json.text();
  } else {
    std::string& out = output.out;
    out += "schedule     " + findings.path + "\n";
    if (findings.problem) {
      out += "             does not load (" + findings.problem->code +
             "): " + findings.problem->text + "\n";
    } else {
      out += "             loads: " + Plural(findings.loaded->schedule.jobs.size(), "job") +
             " (velmora-schedule check tells more)\n";
    }
    out += "edition      " + std::to_string(edition) + ", " +
           (appName ? std::string(*appName) : std::string("none")) + "\n";
    out += "data folder  " +
           (defaults.dataFolder.empty() ? std::string("(none: no home folder)")
                                        : defaults.dataFolder) +
           "\n";
    out += "time zone    " + ZoneText(seeing.zoneSource) + ", now " +
           platform::ZoneAbbreviationAt(now) + " " + FormatOffset(seeing.zone.offsetAt(now)) + "\n";
    out += "week         " + WeekText(seeing) + "\n";
    if (serving == nullptr) out += "scheduler    none running for this data folder\n";
    for (const RunningScheduler& r : running) {
      if (r.dataFolder != defaults.dataFolder || defaults.dataFolder.empty()) continue;
      out += "scheduler    running, pid " + std::to_string(r.pid) + " (" + r.executable + ")" +
             (r.holdsLock ? ", holds the lock of this user and edition" : "") + "\n";
    }
    if (serving != nullptr && differences.empty())
      out += "             sees the same TZ, locale and data folder variables as this shell\n";
    for (const RunningScheduler& r : running) {
      if (r.dataFolder == defaults.dataFolder && !defaults.dataFolder.empty()) continue;
      out += "other        pid " + std::to_string(r.pid) + " reads " +
             (r.dataFolder.empty() ? "an unknown data folder (" + r.environmentError + ")"
                                   : r.dataFolder) +
             "\n";
    }
    for (const VariableDifference& d : differences) {
      out += "             its " + d.name + " is " +
             (d.theirs ? Quoted(*d.theirs) : std::string("not set")) + ", this shell's " +
             (d.ours ? Quoted(*d.ours) : std::string("not set")) + "\n";
    }
    if (theirs)
      out += "             (time zone, week and next job above are as the scheduler sees them)\n";
    out += "next pass    " + FormatMinute(passMinute.local) + ":01 " +
           FormatOffset(passMinute.utcOffset) + " (about one second into every minute)\n";
    if (nextDue) {
      out += "next job     " + Quoted(nextDue->job->key) + " at " + RunText(nextDue->run) + "\n";
    } else {
      out += "next job     none\n";
    }
    for (const std::string& a : attention) out += "attention    " + a + "\n";
  }
  return attention.empty() ? kExitClean : kExitWarnings;
}

}  // namespace

ScheduleProblem ClassifyReadError(const platform::Error& error) {
  const std::string& text = error.description;
  switch (error.code) {
    case ENOENT:
      return {"not-found", text};
    case EFBIG:
    case E2BIG:
      return {"too-large", text};
    case EPERM:
      return {"not-obeyed", text};
    case EINVAL:
      if (text.find(": not a property list: ") != std::string::npos)
        return {"not-a-property-list", text};
      if (text.find("root of the property list is not a dictionary") != std::string::npos)
        return {"root-not-a-dictionary", text};
      if (text.find("data folder cannot be found") != std::string::npos)
        return {"no-data-folder", text};
      return {"not-a-regular-file", text.substr(0, text.rfind(": ")) + ": not a regular file"};
    default:
      return {"not-readable", text};
  }
}

int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  switch (options.command) {
    case Subcommand::Help:
      output.out += UsageText();
      return kExitClean;
    case Subcommand::Version: {
      const std::optional<std::string_view> name =
          AppNameByServerType(GetServerTypeForCurrentApp());
      output.out += std::string("velmora-schedule ") + VELMORA_TOOL_VERSION + " (edition " +
                    std::to_string(GetServerTypeForCurrentApp()) + ", " +
                    (name ? std::string(*name) : std::string("none")) + ")\n";
      return kExitClean;
    }
    case Subcommand::Check:
    case Subcommand::Next:
      return ScheduleCommand(options, argv0, output);
    case Subcommand::Explain:
      return ExplainCommand(options, output);
    case Subcommand::Due:
      return DueCommand(options, argv0, output);
    case Subcommand::Status:
      return StatusCommand(options, argv0, output);
  }
  return kExitError;
}

}  // namespace velmora::inspect
