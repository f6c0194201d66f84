// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/cli.h"

#include <algorithm>
#include <string_view>

#include "tools/velmora-schedule/lint_codes.h"

namespace velmora::inspect {

namespace {

struct OptionRule {
  std::string_view name;
  bool takesValue;
  // The commands it belongs to.
  std::vector<Subcommand> commands;
};

// Built once on first use, and holds only options that take a value. --json, --help, -h and
// --version are matched by ScanOption before these rules are consulted, so no command refuses
// them.
const std::vector<OptionRule>& Rules() {
  static const std::vector<OptionRule> rules = {
      {"--count",
       true,
       {Subcommand::Check, Subcommand::Next, Subcommand::Explain, Subcommand::Last}},
      {"--from",
       true,
       {Subcommand::Check, Subcommand::Next, Subcommand::Explain, Subcommand::Status}},
      {"--until", true, {Subcommand::Next, Subcommand::Explain, Subcommand::Last}},
      {"--since", true, {Subcommand::Last}},
      {"--at", true, {Subcommand::Due}},
      {"--job", true, {Subcommand::Next, Subcommand::Last}},
      {"--scheduler", true, {Subcommand::Due, Subcommand::Status}},
      {"--file", true, {Subcommand::Last, Subcommand::Status}},
      {"--directory", true, {Subcommand::Last, Subcommand::Status}},
      {"--week-start", true, {Subcommand::Check, Subcommand::Next, Subcommand::Explain}},
      {"--ignore", true, {Subcommand::Check, Subcommand::Next, Subcommand::Explain}},
  };
  return rules;
}

// "--version" stays in the table so CommandName can name Version. CommandNamed skips entries that
// start with '-'.
constexpr std::pair<std::string_view, Subcommand> kCommands[] = {
    {"check", Subcommand::Check},     {"next", Subcommand::Next},
    {"explain", Subcommand::Explain}, {"due", Subcommand::Due},
    {"status", Subcommand::Status},   {"last", Subcommand::Last},
    {"help", Subcommand::Help},       {"--version", Subcommand::Version}};

// Matches whole command words exactly, case included. "Check" or "chk" gives nullopt, which Scan
// turns into its no-such-command complaint.
std::optional<Subcommand> CommandNamed(std::string_view word) {
  for (const auto& [name, command] : kCommands) {
    if (name == word && name[0] != '-') return command;
  }
  return std::nullopt;
}

// Every Subcommand value has an entry in kCommands, so the empty name is never returned for any of
// them.
std::string_view CommandName(Subcommand command) {
  for (const auto& [name, c] : kCommands) {
    if (c == command) return name;
  }
  return "";
}

// Called only with names RuleNamed accepted, and a name matched by no branch changes nothing. Each
// complaint begins with the option and value as given, such as "--count abc: ...". Single-valued
// options keep the last value applied, while --file, --job and --ignore accumulate.
std::optional<std::string> ApplyOption(Options& options, std::string_view name,
                                       const std::string& value) {
  const std::string where = std::string(name) + " " + value;
  if (name == "--count") {
    std::size_t count = 0;
    // Allowing at most six digits keeps the running total far from overflow. The range is then
    // checked on the number, so "000123" gives 123, while "0" and "100001" are refused.
    if (value.empty() || value.size() > 6) return where + ": give a whole number from 1 to 100000";
    for (char c : value) {
      if (c < '0' || c > '9') return where + ": give a whole number from 1 to 100000";
      count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    if (count < 1 || count > kMaxCount) return where + ": give a whole number from 1 to 100000";
    options.count = count;
  } else if (name == "--from" || name == "--at" || name == "--until" || name == "--since") {
    std::optional<MinuteArgument> minute = ParseMinuteArgument(value);
    if (!minute)
      return where +
             ": give a local minute as YYYY-MM-DDTHH:MM, optionally with its UTC offset "
             "(2027-10-31T02:30+01:00)";
    // --from and --at both land in from; --until and --since have their own fields. The raw text
    // is kept beside each parsed minute.
    if (name == "--until") {
      options.until = minute;
      options.untilText = value;
    } else if (name == "--since") {
      options.since = minute;
      options.sinceText = value;
    } else {
      options.from = minute;
      options.fromText = value;
    }
  } else if (name == "--file") {
    if (value.empty()) return where + ": give the path of a journal file";
    options.journalFiles.push_back(value);
  } else if (name == "--directory") {
    if (value.empty()) return where + ": give the path of a journal folder";
    options.journalDirectory = value;
  } else if (name == "--job") {
    options.jobs.push_back(value);
  } else if (name == "--week-start") {
    // An unknown day leaves weekStart reset to nullopt as well as returning the complaint.
    options.weekStart = ParseWeekStart(value);
    if (!options.weekStart) return where + ": give a day of the week (monday, sunday, ...)";
  } else if (name == "--ignore") {
    std::optional<IgnoreRule> rule = ParseIgnoreRule(value);
    if (!rule) return where + ": no such warning code (see velmora-schedule --help)";
    // ChooseCommand fixes the command before any option is applied, so this test sees the real
    // command even when --ignore came before it.
    if (rule->job && options.command == Subcommand::Explain)
      return where + ": explain has no jobs; give the code alone";
    options.ignores.push_back(std::move(*rule));
  } else if (name == "--scheduler") {
    if (value.empty()) return where + ": give the path of the scheduler's executable";
    options.scheduler = value;
  }
  return std::nullopt;
}

// The command line taken apart: the command, its operands and the options with their values,
// before the options are checked against the command.
struct Scanned {
  // Holds the first non-option word seen before "--".
  std::optional<Subcommand> command;
  // Holds every later non-option word, and every word after "--".
  std::vector<std::string> operands;
  // Options are taken before the command too; which command they belong to is checked after.
  std::vector<std::pair<std::string, std::string>> given;
  bool help = false;
  bool version = false;
  // Set by "--". From then on every argument, even one starting with '-', is an operand.
  bool optionsEnded = false;
};

// A linear search that keeps the last match. The names are distinct, so that match is the only
// one. The pointer is into the static table and stays valid.
const OptionRule* RuleNamed(const std::string& name) {
  const OptionRule* rule = nullptr;
  for (const OptionRule& r : Rules()) {
    if (r.name == name) rule = &r;
  }
  return rule;
}

// The argument at i, which starts with '-': a flag, or an option with its value (the next
// argument when not after '='). The complaint when it is neither.
std::optional<std::string> ScanOption(const std::vector<std::string>& arguments, std::size_t& i,
                                      Scanned& scanned, Options& options) {
  const std::string& argument = arguments[i];
  // "--" is accepted only after a command word, so it can never make the command word itself an
  // operand.
  if (argument == "--") {
    scanned.optionsEnded = true;
    if (!scanned.command) return "--: give the command first";
  } else if (argument == "--json") {
    options.json = true;
  } else if (argument == "--help" || argument == "-h") {
    scanned.help = true;
  } else if (argument == "--version") {
    scanned.version = true;
  } else {
    // Splits at the first '='. "--count=5" gives name "--count" and value "5", and "--count="
    // gives an empty value. "--json=1" is refused because "--json" is not in the rules.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (RuleNamed(name) == nullptr)
      return argument + ": no such option (see velmora-schedule --help)";
    if (equals != std::string::npos) {
      scanned.given.emplace_back(name, argument.substr(equals + 1));
    } else if (i + 1 < arguments.size()) {
      // Advancing i makes Scan skip the value. The value is taken whatever it looks like, so
      // "--from -1" passes "-1" on to ApplyOption.
      scanned.given.emplace_back(name, arguments[++i]);
    } else {
      return name + ": needs a value";
    }
  }
  return std::nullopt;
}

// Options may come before or after the command word. "--count 3 next sched.plist" and "next
// --count 3 sched.plist" both give Next, the pair (--count, 3) and the operand sched.plist. The
// first error stops the scan.
std::optional<std::string> Scan(const std::vector<std::string>& arguments, Scanned& scanned,
                                Options& options) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "-" alone and the empty string count as operands, so "-" can name standard input.
    const bool operand =
        scanned.optionsEnded || argument.empty() || argument[0] != '-' || argument == "-";
    if (!operand) {
      if (std::optional<std::string> error = ScanOption(arguments, i, scanned, options))
        return error;
    } else if (!scanned.command && !scanned.optionsEnded) {
      scanned.command = CommandNamed(argument);
      if (!scanned.command)
        return argument + ": no such command (check, next, explain, due, status, last)";
    } else {
      scanned.operands.push_back(argument);
    }
  }
  return std::nullopt;
}

// Each option given, when it belongs to the command, into options.
std::optional<std::string> ApplyGiven(const Scanned& scanned, Subcommand command,
                                      Options& options) {
  // Options are applied in the order given, so a repeated single-valued option keeps its last
  // value. The first option that belongs to another command, or that has a bad value, stops the
  // rest.
  for (const auto& [name, value] : scanned.given) {
    const OptionRule* rule = RuleNamed(name);
    if (rule == nullptr) return name + ": no such option";  // the scan took only known ones
    if (std::find(rule->commands.begin(), rule->commands.end(), command) == rule->commands.end())
      return name + ": not an option of " + std::string(CommandName(command));
    if (std::optional<std::string> error = ApplyOption(options, name, value)) return error;
  }
  return std::nullopt;
}

// The operands: the time texts of explain, else at most a file.
std::optional<std::string> TakeOperands(Subcommand command,
                                        const std::vector<std::string>& operands,
                                        Options& options) {
  // Several specifications each hold a space; fields typed unquoted hold none.
  const bool unquoted = command == Subcommand::Explain && operands.size() > 1 &&
                        std::none_of(operands.begin(), operands.end(), [](const std::string& o) {
                          return o.find_first_of(" \t") != std::string::npos;
                        });
  // Allows no operands for status and help, all of them for explain when the specifications were
  // quoted, and one otherwise. For example, explain 30 2 '*' '*' '*' gives five operands without
  // spaces, so only one is allowed and "2: unexpected argument" comes with the quoting hint.
  // explain '30 2 * * *' '0 9 * * 1' keeps both. A single explain operand is always allowed.
  const std::size_t allowed = command == Subcommand::Status || command == Subcommand::Help ? 0
                              : command == Subcommand::Explain && !unquoted ? operands.size()
                                                                            : 1;
  if (operands.size() > allowed) {
    return operands[allowed] + ": unexpected argument" +
           (command == Subcommand::Explain ? " (quote the time specification: explain '30 2 * * *')"
                                           : "");
  }
  if (command == Subcommand::Explain) {
    // Explain with no operand passes the count test with zero and is refused here.
    if (operands.empty()) return "explain: give a time specification, quoted ('30 2 * * *')";
    options.specs = operands;
  } else if (!operands.empty()) {
    // For the other commands the one operand, "-" included, is the schedule file. With no operand,
    // file stays unset.
    options.file = operands[0];
  }
  return std::nullopt;
}

// The command, or the complaint when there is none; --help and --version go first.
std::optional<std::string> ChooseCommand(const Scanned& scanned, Options& options) {
  // --help wins over --version, and both win over the command word, so "check --help" shows the
  // manual. An unknown command word has already failed in Scan, and --help cannot excuse it.
  if (scanned.help) {
    options.command = Subcommand::Help;
  } else if (scanned.version) {
    options.command = Subcommand::Version;
  } else if (!scanned.command) {
    return "give a command: check, next, explain, due, status or last (see --help)";
  } else {
    options.command = *scanned.command;
  }
  return std::nullopt;
}

}  // namespace

// Lowercases ASCII letters only. It then compares the word with DayName(d), lowercased, for d from
// 0 to 6, either whole or cut to its first three letters. The first match gives d.
std::optional<int> ParseWeekStart(std::string_view text) {
  const auto lower = [](std::string_view word) {
    std::string out;
    for (char c : word) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  const std::string word = lower(text);
  for (int d = 0; d < 7; ++d) {
    const std::string name = lower(DayName(d));
    if (word == name || word == name.substr(0, 3)) return d;
  }
  return std::nullopt;
}

// Lists the table's options first, then the three flags. "-h" is not listed.
std::vector<std::string_view> OptionNames() {
  std::vector<std::string_view> names;
  for (const OptionRule& rule : Rules()) names.push_back(rule.name);
  for (std::string_view flag : {"--json", "--help", "--version"}) names.push_back(flag);
  return names;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  // Known before anything else, so a complaint comes as JSON when JSON is asked for.
  for (const std::string& argument : arguments) {
    // Scanning stops at "--", so a "--json" operand after it does not switch the error form.
    if (argument == "--") break;
    if (argument == "--json") options.json = true;
  }
  Scanned scanned;
  // On error, options keep whatever was set before it, json included.
  parsed.error = Scan(arguments, scanned, options);
  if (!parsed.error) parsed.error = ChooseCommand(scanned, options);
  // With --help or --version, no option is checked against a command, so "--help --since x" is not
  // refused for --since. Options are still scanned, so an unknown option still fails.
  if (parsed.error || scanned.help || scanned.version) return parsed;
  // scanned.command holds a value here, because ChooseCommand refused its absence and help and
  // version returned above.
  parsed.error = ApplyGiven(scanned, *scanned.command, options);
  if (!parsed.error) parsed.error = TakeOperands(*scanned.command, scanned.operands, options);
  return parsed;
}

// The whole text of --help.
constexpr std::string_view kUsage = R"(NAME
    velmora-schedule - tell what the Velmora scheduler will do with a schedule, and why a job
    does not run

SYNOPSIS
    velmora-schedule check [--count N] [--from MINUTE] [--week-start DAY] [--ignore CODE[:JOB]]...
                           [--json] [FILE]
    velmora-schedule next [--count N] [--from MINUTE] [--until MINUTE] [--job KEY]...
                          [--week-start DAY] [--ignore CODE[:JOB]]... [--json] [FILE]
    velmora-schedule explain [--count N] [--from MINUTE] [--until MINUTE] [--week-start DAY]
                             [--ignore CODE]... [--json] 'SPEC'...
    velmora-schedule due [--at MINUTE] [--scheduler PATH] [--json] [FILE]
    velmora-schedule status [--from MINUTE] [--scheduler PATH] [--file JOURNAL]...
                            [--directory FOLDER] [--json]
    velmora-schedule last [--job KEY]... [--since MINUTE] [--until MINUTE] [--count N]
                          [--file JOURNAL]... [--directory FOLDER] [--json] [FILE]
    velmora-schedule --help | --version

DESCRIPTION
    The scheduler reads its schedule once a minute and says nothing about jobs that never run.
    This tool reads the same file with the scheduler's own code and says what it will do.
    FILE is the schedule to read ("-": standard input); by default the one the scheduler reads:
    <data folder>/Ostrakon/Velmora CC/<edition>/schedule.plist, the data folder being
    $XDG_DATA_HOME when absolute, else ~/.local/share (~/Library/Application Support on macOS).
    Nothing is created or changed.

    Times follow the scheduler's rules: the local time zone (TZ as the C library reads it, else
    /etc/localtime), the weekday counted from the first day of the week of the locale chosen by
    LC_ALL, LC_TIME or LANG, and a job due only when minute, hour, day, month AND weekday match.
    A minute that a clock change skips never runs; one that occurs twice runs twice.

COMMANDS
    check    Lists every job (key, time specification, arguments, next run) with its warnings,
             and the warnings of the whole schedule. When the file is not a schedule, says why:
             not found, not readable, not a regular file, not obeyed (others may write it),
             empty, too large, not a property list (with the line and column, or the byte
             offset), root not a dictionary, no "Jobs" dictionary.
    next     The next N minutes (default 5) at which each job is due, from MINUTE on (default:
             this minute), in local time with the UTC offset. Looks ahead 28 years.
    explain  Each time specification given ("-" reads one a line from standard input): each
             field's text and the values it allows, the whole in plain words, its next runs
             and its warnings.
    due      A dry run of one minute (default: this one): the jobs the scheduler would start, each
             with the executable, the exact arguments and environment, or the line it would log
             instead. Nothing is started.
    status   The schedule and whether it loads, the edition, the data folder, the time zone and
             the week start, the running scheduler (its pid, and whether its TZ, LC_ALL,
             LC_TIME or LANG differ from this shell's), the next pass and the next job due,
             each job's last run and its last 14 due minutes at a glance (from the journal, read
             as last reads it) and its next run, whether the unit is enabled, disabled or
             masked, and whether the user's manager lingers after logout.
    last     For each job, the minutes it was due (by the scheduler's own due test) and what
             happened in each, from the scheduler's records in the journal: started (when,
             pid, and how it ended: exit status, signal and duration, or still running),
             refused (the reason logged), not tested (the scheduler was not running, or no
             pass came in that minute: asleep), no record; and starts that match no due
             minute (another scheduler, or a restarted one testing a minute again). By
             default the last 5 due minutes of each job in this user's journal.

OPTIONS
    --count N        How many runs to list (1 to 100000; check: 1, next and explain: 5).
    --from MINUTE    Start from this local minute, inclusive: YYYY-MM-DDTHH:MM, optionally with
                     the UTC offset (2027-10-31T02:30+01:00) to pick one of the two occurrences
                     of a minute in a repeated hour. A minute a clock change skips starts at the
                     end of the gap.
    --until MINUTE   List no run after this local minute (last: the end of the span).
    --since MINUTE   last: the start of the span (then every due minute in it, or --count).
    --at MINUTE      The minute that due tests, written as for --from.
    --file JOURNAL   last, status: read this journal file instead of the user's journal
                     (repeatable).
    --directory DIR  last, status: read the journal files in this folder.
    --job KEY        Only this job (repeatable).
    --week-start DAY The first day of the week the schedule's weekday numbers were written for
                     (monday, sunday, ...; default: Sunday, as cron counts); weekday-origin then
                     warns only when the scheduler's locale starts its week on another day.
    --ignore CODE[:JOB]
                     Acknowledge a warning: of this job only, or of every job without one
                     (repeatable). It is still shown, marked ignored (JSON "ignored": true),
                     and the exit status is that of the others.
    --scheduler PATH The scheduler's executable, whose bundle gives the launch path (default:
                     the running scheduler, else velmora-scheduler beside this tool).
    --json           One JSON document on standard output instead of text.
    --help           This text.
    --version        The version and the edition this build serves.

WARNINGS
    Each comes with one sentence naming the job and the fix, and where one time specification
    does what was meant, that one, proven first. Notes inform and leave the exit status alone.
)";

// After the list of warnings, made from their table.
constexpr std::string_view kUsageEnd = R"(
EXIT STATUS
    0  nothing is wrong
    1  there are warnings (status: something needs attention; due: a due job would be refused)
    2  the file cannot be read as a schedule, the arguments are wrong, or (last) there is
       no journal to read; with --json, an object {"error": {"code", "text"}}

EXAMPLES
    velmora-schedule check
    velmora-schedule next --count 3 --from 2027-10-31T01:00 --job nightly-backup
    velmora-schedule explain '*/15 8-18 * * 1-5'
    TZ=Europe/Berlin LANG=de_DE.UTF-8 velmora-schedule explain --json '0 9 13 * 5'
    velmora-schedule due --at 2027-10-31T02:30+01:00
)";

// Adds one entry per warning rule except DayAndWeekdayAsCron, whose case is told in the
// DayAndWeekday line. The name is padded to column 25, or followed by a single space when it is 25
// or longer. Notes get "(note) " in front, and the advice follows a colon.
std::string UsageText() {
  std::string out(kUsage);
  for (const WarningRule& rule : WarningRules()) {
    if (rule.code == WarningCode::DayAndWeekdayAsCron) continue;  // said with the warning
    std::string line = "    " + std::string(rule.name);
    line += std::string(line.size() < 25 ? 25 - line.size() : 1, ' ');
    std::string about(rule.about);
    if (rule.level == WarningLevel::Note) about = "(note) " + about;
    if (rule.code == WarningCode::DayAndWeekday) about += " (a note where cron reads them alike)";
    if (!rule.advice.empty()) about += ": " + std::string(rule.advice);
    // Wrapped at 96 columns, continued under the first word.
    for (std::size_t at = 0; at < about.size();) {
      std::size_t end = about.size();
      // When the rest would overrun 96 columns, the line breaks at the last space at or before
      // column 96. For example, after a 25-column name, a 150-character text breaks at the last
      // space at or before index 71. at = end + 1 then skips that space.
      if (line.size() + end - at > 96) end = about.rfind(' ', at + 96 - line.size());
      line += about.substr(at, end - at);
      out += line + "\n";
      line = std::string(25, ' ');
      at = end + 1;
    }
  }
  // kUsageEnd follows the last warning line.
  return out + std::string(kUsageEnd);
}

}  // namespace velmora::inspect
