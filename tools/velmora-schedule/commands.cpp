#include "tools/velmora-schedule/commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>

#include "app/journal.h"
#include "edition/edition.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/posix_processes.h"
#include "platform/posix_variables.h"
#include "platform/posix_zone_info.h"
#include "schedule/launcher.h"
#include "schedule/schedule.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/last.h"
#include "tools/velmora-schedule/render.h"
#include "tools/velmora-schedule/running_scheduler.h"
#include "tools/velmora-schedule/user_manager.h"
#include "tools/velmora-schedule/words.h"

#ifndef VELMORA_TOOL_VERSION
#define VELMORA_TOOL_VERSION "0"
#endif

namespace velmora::inspect {

namespace {

// The specifications given, with "-" standing for the lines of standard input (blank lines
// and lines starting with '#' left out).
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
        if (!line.empty() && line.find_first_not_of(" \t") != std::string::npos &&
            line[line.find_first_not_of(" \t")] != '#')
          specs.push_back(line);
        line.clear();
        if (c == EOF) break;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  return specs;
}

// Says why the command cannot run: as a JSON error object when JSON is asked for, else on
// standard error. The exit status for it.
int Complain(const Options& options, CommandOutput& output, const std::string& code,
             const std::string& text) {
  if (options.json) {
    output.out += ErrorJson(code, text);
  } else {
    output.err += "velmora-schedule: " + text + "\n";
  }
  return kExitError;
}

// The instant the tool starts from, saying why there is none.
std::optional<std::int64_t> StartFrom(const Options& options, LocalZone& zone, std::int64_t now,
                                      CommandOutput& output) {
  std::string error;
  std::optional<std::int64_t> from =
      ResolveMinute(options.from, options.fromText, zone, now, error);
  if (!from) Complain(options, output, "bad-argument", "--from " + error);
  return from;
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

// The runs a listing shows: none past `until` nor past what RFC 3339 can write.
void TrimRuns(std::vector<Run>& runs, std::optional<std::int64_t> until) {
  const std::int64_t last = std::min(until.value_or(kLastWritableEpoch), kLastWritableEpoch);
  while (!runs.empty() && runs.back().epoch > last) runs.pop_back();
}

// Why fewer runs are listed than were asked for; nullopt when as many are.
std::optional<std::string> FewerRunsNote(std::size_t found, std::size_t asked, bool until) {
  if (found == 0 || found >= asked) return std::nullopt;
  return "only " + Plural(found, "run") + " of the " + std::to_string(asked) + " asked for: " +
         (until ? std::string("--until ends the listing")
                : "the look-ahead ends " + std::to_string(kLookAheadYears) +
                      " years ahead, or at the end of year 9999");
}

// The runs as text, one a line, each with how far ahead it is; a note when fewer.
std::string RunLines(const std::vector<Run>& runs, std::string_view first, std::string_view rest,
                     std::int64_t now, const std::optional<std::string>& note) {
  std::string out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    out += std::string(i == 0 ? first : rest) + RunText(runs[i]) + "  (" +
           RelativeText(runs[i].epoch, now) + ")\n";
  }
  if (note) out += std::string(rest) + "(" + *note + ")\n";
  return out;
}

void WriteRuns(JsonWriter& json, const std::vector<Run>& runs) {
  json.beginArray(true);
  for (const Run& run : runs) json.string(Rfc3339(run.epoch, run.utcOffset));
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

struct JobFindings {
  const Job* job = nullptr;
  std::vector<Run> next;
  std::vector<Warning> warnings;
};

struct ScheduleFindings {
  std::string path;
  std::optional<ScheduleProblem> problem;
  ScheduleResult loaded = ScheduleError{};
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
  ScheduleRead read = ReadScheduleAt(path, argv0);
  ScheduleFindings findings;
  findings.path = std::move(read.path);
  findings.problem = std::move(read.problem);
  findings.loaded = std::move(read.loaded);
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

void InspectJobs(ScheduleFindings& findings, Seeing& seeing, std::int64_t from, std::size_t count,
                 const std::vector<std::string>& only, std::optional<int> weekStart) {
  const Schedule& schedule = findings.loaded->schedule;
  if (schedule.environmentRefusal) {
    findings.warnings.push_back(
        Warning{"wrong-type", "the schedule: " + Sentence(*schedule.environmentRefusal) +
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
      found.warnings.push_back(Warning{"wrong-type", subject + ": " + Sentence(*command.refusal) +
                                                         ", so every launch is refused; " +
                                                         RefusalFix(*command.refusal) + "."});
    }
    findings.jobs.push_back(std::move(found));
  }
}

void WriteScheduleJson(JsonWriter& json, const ScheduleFindings& findings, const Seeing& seeing,
                       std::optional<std::int64_t> from, std::size_t count, bool until) {
  json.beginObject();
  json.key("file").string(findings.path);
  WriteSetting(json, seeing);
  if (from) json.key("from").string(Rfc3339(*from, seeing.zone.offsetAt(*from)));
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
      json.strings(schedule.argumentsOf(command));
    }
    json.key("refusal").stringOrNull(command.refusal ? std::optional(Sentence(*command.refusal))
                                                     : std::nullopt);
    json.key("next");
    WriteRuns(json, found.next);
    json.key("note").stringOrNull(FewerRunsNote(found.next.size(), count, until));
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

// The runs of each job as listed: up to --until, and none a writable time cannot hold.
void TrimJobRuns(ScheduleFindings& findings, std::optional<std::int64_t> until) {
  for (JobFindings& found : findings.jobs) TrimRuns(found.next, until);
}

std::string JobText(const ScheduleFindings& findings, const JobFindings& found, bool isCheck,
                    std::size_t count, bool until, std::int64_t now) {
  const Schedule& schedule = findings.loaded->schedule;
  std::string out = "\njob " + Quoted(found.job->key) + "\n";
  out += "  time       " +
         (found.job->time == Job::kNone ? std::string("(none)")
                                        : Quoted(schedule.times[found.job->time].text)) +
         "\n";
  if (isCheck) {
    const Command& command = schedule.commandOf(*found.job);
    out += "  arguments  " +
           (command.refusal ? "(refused: " + Sentence(*command.refusal) + ")"
                            : QuoteArguments(schedule.argumentsOf(command))) +
           "\n";
  }
  if (found.job->time != Job::kNone) {
    if (found.next.empty()) {
      out += until ? std::string("  next       none until then\n")
                   : "  next       never (none in the next " + std::to_string(kLookAheadYears) +
                         " years)\n";
    }
    out += RunLines(found.next, "  next       ", "             ", now,
                    FewerRunsNote(found.next.size(), count, until));
  }
  return out + WarningLines(found.warnings, "  warning    ");
}

std::string ScheduleText(const ScheduleFindings& findings, Seeing& seeing, const Options& options,
                         std::size_t count, std::int64_t from, std::int64_t now) {
  const bool isCheck = options.command == Subcommand::Check;
  std::string out = ScheduleHeader(findings, seeing);
  if (!isCheck || options.from) out += "from       " + RunText(RunAt(seeing.zone, from)) + "\n";
  if (findings.problem) return out + "\n" + ProblemText(*findings.problem);
  for (const JobFindings& found : findings.jobs)
    out += JobText(findings, found, isCheck, count, options.until.has_value(), now);
  if (!findings.warnings.empty()) out += "\n" + WarningLines(findings.warnings, "warning    ");
  return out + "\n" + Plural(findings.jobs.size(), "job") + ", " +
         Plural(findings.warningCount(), "warning") +
         (findings.noteCount() > 0 ? ", " + Plural(findings.noteCount(), "note") : "") + "\n";
}

// The instant --until names, when given; false with the complaint written when it is wrong.
bool UntilOf(const Options& options, LocalZone& zone, std::int64_t now, CommandOutput& output,
             std::optional<std::int64_t>& until) {
  if (!options.until) return true;
  std::string error;
  until = ResolveMinute(options.until, "--until " + options.untilText, zone, now, error);
  if (!until) Complain(options, output, "bad-argument", error);
  return until.has_value();
}

int ScheduleCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  const std::size_t count = options.count.value_or(options.command == Subcommand::Check ? 1 : 5);
  Seeing seeing = LookAround();
  const std::int64_t now = Now();
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, now, output);
  std::optional<std::int64_t> until;
  if (!from || !UntilOf(options, seeing.zone, now, output, until)) return kExitError;
  ScheduleFindings findings =
      ReadFindings(options.file ? *options.file : DefaultSchedulePath(argv0).path, argv0);
  if (!findings.problem) {
    for (const std::string& key : options.jobs) {
      const std::vector<Job>& jobs = findings.loaded->schedule.jobs;
      if (std::none_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.key == key; })) {
        return Complain(options, output, "bad-argument",
                        "--job " + key + ": no such job in " + findings.path);
      }
    }
    InspectJobs(findings, seeing, *from, count, options.jobs, options.weekStart);
    TrimJobRuns(findings, until);
  }
  if (options.json) {
    JsonWriter json;
    WriteScheduleJson(json, findings, seeing, from, count, until.has_value());
    output.out += json.text();
  } else {
    output.out += ScheduleText(findings, seeing, options, count, *from, now);
  }
  if (findings.problem) return kExitError;
  return findings.warningCount() > 0 ? kExitWarnings : kExitClean;
}

// ---------------------------------------------------------------------------------------------
// explain

// What explain finds of one time specification.
struct Explanation {
  std::string text;
  TimeSpec spec;
  bool hasFields = false;  // five fields or more
  std::vector<Run> runs;
  std::optional<std::string> note;
  std::vector<Warning> warnings;
  std::string words;
};

Explanation Explain(const std::string& text, Seeing& seeing, std::int64_t from,
                    std::optional<std::int64_t> until, std::size_t count,
                    std::optional<int> weekStart) {
  Explanation e{text, TimeSpec::compile(text), ReadTimeText(text).complete(), {}, {}, {}, {}};
  const TimeRuns found = FindTimeRuns(e.spec, seeing.firstWeekday, seeing.zone, from, count,
                                      ChangesWithin(seeing.zone, from, kClockChangeDays));
  e.runs = found.next;
  TrimRuns(e.runs, until);
  e.note = FewerRunsNote(e.runs.size(), count, until.has_value());
  e.warnings = TimeWarnings(text, found, SettingFor("this time specification", seeing, weekStart));
  e.words = e.hasFields ? DescribeSpec(e.spec, seeing.firstWeekday)
                        : "never: it has fewer than five fields";
  return e;
}

void WriteExplanation(JsonWriter& json, const Explanation& e, Seeing& seeing, std::int64_t from) {
  json.beginObject();
  json.key("time").string(e.text);
  WriteSetting(json, seeing);
  json.key("from").string(Rfc3339(from, seeing.zone.offsetAt(from)));
  const TimeText parsed = ReadTimeText(e.text);
  json.key("fields").beginArray();
  for (std::size_t i = 0; i < 5; ++i) {
    json.beginObject().key("name").string(kFields[i].name).key("text");
    if (e.hasFields) {
      json.string(parsed.fields[i].text);
    } else {
      json.null();
    }
    json.key("values").beginArray(true);
    for (int v : MaskValues(e.spec.mask(static_cast<TimeField>(i)))) json.number(v);
    json.end().end();
  }
  json.end();
  json.key("words").string(e.words);
  json.key("normalized").stringOrNull(NormalForm(e.text));
  json.key("next");
  WriteRuns(json, e.runs);
  json.key("note").stringOrNull(e.note);
  json.key("warnings");
  WriteWarnings(json, e.warnings);
  json.end();
}

std::string FieldLines(const Explanation& e, int firstWeekday) {
  const TimeText parsed = ReadTimeText(e.text);
  std::string out;
  std::size_t width = 1;
  for (std::size_t i = 0; e.hasFields && i < 5; ++i)
    width = std::max(width, Quoted(parsed.fields[i].text).size());
  for (std::size_t i = 0; i < 5; ++i) {
    const std::uint64_t mask = e.spec.mask(static_cast<TimeField>(i));
    std::string name(kFields[i].name);
    name.resize(9, ' ');
    std::string fieldText = e.hasFields ? Quoted(parsed.fields[i].text) : "-";
    fieldText.resize(width, ' ');
    out += "  " + name + fieldText;
    out += "  " + (mask == 0 ? std::string("nothing") : CompactValues(mask));
    if (i == 4 && mask != 0 && mask != FullMask(TimeField::Weekday))
      out += " (" + WeekdayWords(mask, firstWeekday) + ")";
    out += "\n";
  }
  return out;
}

std::string ExplanationText(const Explanation& e, const Seeing& seeing, bool until,
                            std::int64_t now) {
  std::string out = "time       " + Quoted(e.text) + "\n";
  out += FieldLines(e, seeing.firstWeekday);
  out += "words      " + e.words + "\n";
  if (const std::optional<std::string> normal = NormalForm(e.text))
    out += "normalized " + Quoted(*normal) + "\n";
  out += "time zone  " + ZoneText(seeing.zoneSource) + "\n";
  out += "week       " + WeekText(seeing) + "\n";
  if (e.runs.empty()) {
    out += until ? std::string("next       none until then\n")
                 : "next       never (none in the next " + std::to_string(kLookAheadYears) +
                       " years)\n";
  }
  out += RunLines(e.runs, "next       ", "           ", now, e.note);
  return out + WarningLines(e.warnings, "warning    ");
}

// Several specifications: each explained in turn ("-" reads one a line from standard input).
int ExplainCommand(const Options& options, CommandOutput& output) {
  const std::size_t count = options.count.value_or(5);
  Seeing seeing = LookAround();
  const std::int64_t now = Now();
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, now, output);
  std::optional<std::int64_t> until;
  if (!from || !UntilOf(options, seeing.zone, now, output, until)) return kExitError;
  std::vector<Explanation> explanations;
  for (const std::string& text : SpecsOf(options.specs))
    explanations.push_back(Explain(text, seeing, *from, until, count, options.weekStart));
  bool warned = false;
  JsonWriter json;
  if (options.json && explanations.size() != 1) json.beginObject().key("explanations").beginArray();
  for (const Explanation& e : explanations) {
    warned = warned || CountWarnings(e.warnings) > 0;
    if (options.json) {
      WriteExplanation(json, e, seeing, *from);
    } else {
      output.out += (&e == &explanations.front() ? "" : "\n") +
                    ExplanationText(e, seeing, until.has_value(), now);
    }
  }
  if (options.json && explanations.size() != 1) json.end().end();
  if (options.json) output.out += json.text();
  return warned ? kExitWarnings : kExitClean;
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
      return Complain(options, output, "bad-argument",
                      "--at " + options.fromText +
                          ": this local minute does not come at UTC offset " +
                          FormatOffset(*options.from->utcOffset) + " in this time zone");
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
    return Complain(options, output, "bad-argument", error);
  }
  const LaunchTarget target = FindLaunchTarget(platform::BundlePathForExecutable(place->executable),
                                               GetServerTypeForCurrentApp());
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
      const Result<int, LaunchError> started = LaunchJob(launcher, target, schedule, job);
      Launch launch{&job, launcher.last, std::nullopt};
      if (!started) {
        launch.refusal = "error when launching " + Describe(started.error()) + " (job " +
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
    for (std::int64_t at : instants) json.string(Rfc3339(at, wall - at));
    json.end();
    json.key("weekday").number(fields.weekday);
    WriteProblem(json, findings.problem);
    json.key("launchPath").stringOrNull(target.path ? std::optional(*target.path) : std::nullopt);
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
    out += "launch     " +
           (target.path ? *target.path : "(none: " + Sentence(target.path.error()) + ")") +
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

// Each job's last start or refusal in the journal and its next run, as a timer list shows
// LAST and NEXT; and what keeps the user's manager running the scheduler.
struct StatusJob {
  std::string key;
  std::optional<Run> next;
  std::optional<JournalRecord> last;
};
struct StatusExtras {
  std::vector<StatusJob> jobs;
  std::optional<std::string> journalMissing;  // why there is no last run to tell
  UnitState unit;
  std::optional<bool> linger;
};

constexpr std::int64_t kLastLookBackDays = 31;

StatusExtras LookFurther(const ScheduleFindings& findings, Seeing& seeing, std::int64_t from,
                         std::int64_t now) {
  StatusExtras extras;
  extras.unit = ReadUnitState();
  extras.linger = LingerEnabled();
  if (findings.problem) return extras;
  JournalQuery query;
  query.edition = std::to_string(GetServerTypeForCurrentApp());
  query.sinceUsec = (now - kLastLookBackDays * kSecondsPerDay) * 1000000;
  auto records = ReadJournal(query);
  if (const auto* none = std::get_if<JournalUnavailable>(&records))
    extras.journalMissing = none->sentence;
  const Schedule& schedule = findings.loaded->schedule;
  for (const Job& job : schedule.jobs) {
    StatusJob line{job.key, std::nullopt, std::nullopt};
    if (job.time != Job::kNone) {
      const std::vector<Run> runs =
          NextRuns(schedule.times[job.time].spec, seeing.firstWeekday, seeing.zone, from, 1);
      if (!runs.empty()) line.next = runs.front();
    }
    if (const auto* list = std::get_if<std::vector<JournalRecord>>(&records)) {
      for (const JournalRecord& r : *list) {
        if (r.job == job.key && (r.kind == journal::RecordKind::JobStarted ||
                                 r.kind == journal::RecordKind::JobRefused))
          line.last = r;
      }
    }
    extras.jobs.push_back(std::move(line));
  }
  return extras;
}

std::string LastRunText(const StatusJob& job, const StatusExtras& extras, LocalZone& zone) {
  if (!job.last)
    return extras.journalMissing
               ? "unknown (no journal)"
               : "none in the last " + std::to_string(kLastLookBackDays) + " days";
  const std::int64_t at = job.last->realtimeUsec / 1000000;
  return RunText(RunAt(zone, at)) +
         (job.last->kind == journal::RecordKind::JobRefused ? " refused" : " started");
}

std::string ExtrasText(const StatusExtras& extras, LocalZone& zone, std::int64_t now) {
  std::string out = "unit         " + std::string(kUnitName) + " " +
                    UnitStateName(extras.unit.kind) +
                    (extras.unit.path.empty() ? "" : " (" + extras.unit.path + ")") + "\n";
  if (extras.linger) {
    out += *extras.linger ? "linger       on: the user's manager keeps running after logout\n"
                          : "linger       off: the user's manager, and the scheduler under it, "
                            "stop at the last logout (loginctl enable-linger)\n";
  }
  for (const StatusJob& job : extras.jobs) {
    out += "job          " + Quoted(job.key) + "\n             last " +
           LastRunText(job, extras, zone) + "\n             next " +
           (job.next ? RunText(*job.next) + " (" + RelativeText(job.next->epoch, now) + ")"
                     : std::string("never")) +
           "\n";
  }
  return out;
}

void WriteExtras(JsonWriter& json, const StatusExtras& extras, LocalZone& zone) {
  json.key("unit").beginObject();
  json.key("state").string(UnitStateName(extras.unit.kind));
  json.key("path").stringOrNull(extras.unit.path.empty() ? std::nullopt
                                                         : std::optional(extras.unit.path));
  json.end();
  json.key("linger");
  if (extras.linger) {
    json.boolean(*extras.linger);
  } else {
    json.null();
  }
  json.key("journal").stringOrNull(extras.journalMissing);
  json.key("jobs").beginArray();
  for (const StatusJob& job : extras.jobs) {
    json.beginObject().key("key").string(job.key).key("last");
    if (job.last) {
      const std::int64_t at = job.last->realtimeUsec / 1000000;
      json.beginObject().key("at").string(Rfc3339(at, zone.offsetAt(at)));
      json.key("outcome").string(job.last->kind == journal::RecordKind::JobRefused ? "refused"
                                                                                   : "started");
      json.end();
    } else {
      json.null();
    }
    json.key("next").stringOrNull(
        job.next ? std::optional(Rfc3339(job.next->epoch, job.next->utcOffset)) : std::nullopt);
    json.end();
  }
  json.end();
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
  std::optional<platform::ListedVariables> theirs;
  if (serving != nullptr && serving->environment) {
    differences = CompareSeeingVariables(*serving->environment);
    if (!differences.empty()) {
      theirs.emplace(*serving->environment);
      platform::UseTimeZoneOf(*theirs);
    }
  }
  // The scheduler's, when one runs.
  Seeing seeing = theirs ? LookAround(*theirs) : LookAround();
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, now, output);
  if (!from) return kExitError;
  // Passes come about one second into every minute: the next one, and the minute it tests.
  std::int64_t nextPass = *from + 1;
  if (!options.from && nextPass <= now) nextPass += 60;
  const Run passMinute = RunAt(seeing.zone, nextPass - 1);
  std::optional<NextDue> nextDue;
  if (!findings.problem) nextDue = FirstDue(findings.loaded->schedule, seeing, passMinute.epoch);
  const StatusExtras extras = LookFurther(findings, seeing, passMinute.epoch, now);
  if (extras.unit.kind == UnitState::Kind::Masked)
    attention.push_back("the unit " + std::string(kUnitName) +
                        " is masked: the user's manager never starts it (systemctl --user unmask)");
  if (extras.unit.kind == UnitState::Kind::Disabled)
    attention.push_back("the unit " + std::string(kUnitName) +
                        " is disabled: the user's manager does not start it at login "
                        "(systemctl --user enable)");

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
      json.beginObject()
          .key("pid")
          .number(r.pid)
          .key("executable")
          .string(r.executable)
          .key("holdsLock")
          .boolean(r.holdsLock);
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
    json.key("nextPass").string(Rfc3339(nextPass, passMinute.utcOffset));
    json.key("nextJob");
    if (nextDue) {
      json.beginObject()
          .key("key")
          .string(nextDue->job->key)
          .key("at")
          .string(Rfc3339(nextDue->run.epoch, nextDue->run.utcOffset));
      json.end();
    } else {
      json.null();
    }
    WriteExtras(json, extras, seeing.zone);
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
    out += ExtrasText(extras, seeing.zone, now);
    for (const std::string& a : attention) out += "attention    " + a + "\n";
  }
  return attention.empty() ? kExitClean : kExitWarnings;
}

int LastCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  std::string error;
  const LastFindings findings = InspectLast(options, argv0, error);
  if (!error.empty()) return Complain(options, output, "bad-argument", error);
  if (findings.unavailable)
    return Complain(options, output, "no-journal", findings.unavailable->sentence);
  output.out += options.json ? LastJson(findings) : LastText(findings);
  return findings.problem ? kExitError : kExitClean;
}

}  // namespace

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
    case Subcommand::Last:
      return LastCommand(options, argv0, output);
  }
  return kExitError;
}

}  // namespace velmora::inspect
