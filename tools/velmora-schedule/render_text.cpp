// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>

#include "app/JXAppDelegate.h"
#include "app/journal.h"
#include "base/escape.h"
#include "edition/edition.h"
#include "tools/velmora-schedule/render.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

constexpr std::int64_t kUsec = 1000000;

// "09:00:01": the clock time of an instant, to the second.
std::string ClockText(std::int64_t usec, long utcOffset) {
  // FormatIso takes whole seconds, so the microseconds are divided down first. The eight
  // characters after the 'T' are the hh:mm:ss part. If there were no 'T', npos + 1 would wrap to 0
  // and the first eight characters would be taken.
  const std::string iso = FormatIso(usec / kUsec, utcOffset);
  return iso.substr(iso.find('T') + 1, 8);
}

// One decimal place from microseconds. For example, 1500000 gives "1.5 s" and 250000 gives "0.2 s"
// or "0.3 s" by printf rounding. The 32-byte buffer holds any double printed this way.
std::string Seconds(std::int64_t usec) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(usec) / kUsec);
  return text;
}

std::string EndText(const JobEnd& end) {
  // The " after …" suffix is added only when a duration was recorded, so an exit without a
  // duration reads as just "exited with status 0".
  const std::string after = end.durationUsec ? " after " + Seconds(*end.durationUsec) : "";
  switch (end.state) {
    case JobEnd::State::Exited:
      // A recorded exit with no status prints -1, and a signal end with no signal number prints 0.
      return "exited with status " + std::to_string(end.exitStatus.value_or(-1)) + after;
    case JobEnd::State::Signaled:
      return "ended by signal " + std::to_string(end.signal.value_or(0)) + after;
    case JobEnd::State::Running:
      return "still running";
    case JobEnd::State::Unknown:
      break;
  }
  // Reached for Unknown, and for any value the switch does not name.
  return "its end was not recorded (the scheduler stopped or restarted meanwhile)";
}

std::string StartText(const StartRecord& start) {
  // This yields, for example, "started 09:00:01 (pid 412), exited with status 0 after 1.5 s". The
  // pid part is left out when no pid was recorded.
  return "started " + ClockText(start.atUsec, start.utcOffset) +
         (start.pid ? " (pid " + std::to_string(*start.pid) + ")" : std::string()) + ", " +
         EndText(start.end);
}

// Started dereferences due.start, so a minute marked Started must carry its start record.
std::string OutcomeText(const DueMinute& due) {
  switch (due.outcome) {
    case DueMinute::Outcome::Started:
      return StartText(*due.start);
    case DueMinute::Outcome::Refused:
      // An empty reason is replaced by words rather than shown as "()". The reason goes through
      // EscapeForLog, while the message goes through EscapeLoggedLine.
      return "refused (" +
             (due.reason.empty() ? std::string("no reason recorded") : EscapeForLog(due.reason)) +
             "): " + EscapeLoggedLine(due.message);
    case DueMinute::Outcome::NotTested:
      // Why tells a missed pass (asleep or delayed) apart from a scheduler that was not running at
      // all.
      return due.why == DueMinute::Why::NoPass
                 ? "not tested: no pass in that minute (the machine was asleep, or the "
                   "scheduler was held up)"
                 : "not tested: the scheduler was not running";
    case DueMinute::Outcome::NoRecord:
      break;
  }
  return "no record in the journal";
}

std::string UnmatchedText(const UnmatchedStart& extra) {
  // Unlike a start under a due minute, this line carries the full ISO instant and offset, not only
  // the clock time.
  std::string text =
      "  other start  " + FormatIso(extra.start.atUsec / kUsec, extra.start.utcOffset);
  text += extra.start.pid ? " (pid " + std::to_string(*extra.start.pid) + ")" : "";
  switch (extra.why) {
    case UnmatchedStart::Why::Again:
      text += ": the minute was tested again (a restarted scheduler)";
      break;
    case UnmatchedStart::Why::OtherSchedule:
      text += ": by a scheduler of another schedule, " + EscapeForLog(extra.schedule, 1000);
      break;
    case UnmatchedStart::Why::NotDue:
      text += ": not due by this schedule (another scheduler, or the schedule changed)";
      break;
  }
  // It ends with its own newline, so HistoryText appends it as a whole line.
  return text + "; " + EndText(extra.start.end) + "\n";
}

// The last lines a failed run wrote, under its minute.
std::string OutputText(const DueMinute& due) {
  // Called only when due.output is set. It also dereferences due.start, and pid 0 is printed when
  // the start has no pid.
  const JobLines& output = *due.output;
  const std::string pid = std::to_string(due.start->pid.value_or(0));
  if (output.total == 0)
    return "    no line from pid " + pid + " in the journal (child processes' lines not shown)\n";
  std::string out =
      "    its " +
      (output.total > output.last.size()
           ? "last " + std::to_string(output.last.size()) + " of " + Plural(output.total, "line")
           : Plural(output.total, "line")) +
      ", pid " + pid + " only (child processes' lines not shown):\n";
  // Each kept line is escaped and set off with "    | " so it cannot be taken for the tool's own
  // lines.
  for (const std::string& line : output.last) out += "    | " + EscapeForLog(line, 1000) + "\n";
  return out;
}

std::string HistoryText(const JobHistory& history) {
  std::string out = "\njob " + Quoted(history.key);
  // There are three cases: the job has a time text, it is in the schedule without one, or its key
  // is not in the current schedule at all.
  out += history.time         ? "  time " + Quoted(*history.time)
         : history.inSchedule ? "  no time"
                              : "  not in the schedule";
  out += "\n";
  for (const DueMinute& due : history.minutes) {
    out += "  " + FormatMinute(due.minute.local) + " " + FormatOffset(due.minute.utcOffset) + "  " +
           OutcomeText(due) + "\n";
    // Output is shown beneath a minute only where the findings attached it.
    if (due.output) out += OutputText(due);
  }
  // A job that is not in the schedule and has no minutes gets no such line; only its unmatched
  // starts follow its header.
  if (history.minutes.empty() && history.inSchedule) out += "  not due in this span\n";
  for (const UnmatchedStart& extra : history.unmatched) out += UnmatchedText(extra);
  return out;
}

}  // namespace

std::string LastText(const LastFindings& findings) {
  std::string out = "schedule   " + EscapeForLog(findings.schedulePath, 1000) + "\n";
  // When the schedule has a problem, nothing after the schedule line is printed, not even the
  // journal.
  if (findings.problem) return out + "\n" + ProblemText(*findings.problem);
  out += "journal    " + EscapeForLog(findings.journal, 1000) + "\n";
  // The span is printed only when both ends are known. Each end is turned into a wall minute by
  // adding its own offset. For example, since 3600 with offset 7200 gives wall second 10800.
  if (findings.since && findings.until) {
    out += "span       " + FormatMinute(WallMinute(*findings.since + findings.sinceOffset)) + " " +
           FormatOffset(findings.sinceOffset) + " to " +
           FormatMinute(WallMinute(*findings.until + findings.untilOffset)) + " " +
           FormatOffset(findings.untilOffset) + "\n";
  }
  for (const JobHistory& history : findings.jobs) out += HistoryText(history);
  return out;
}

}  // namespace velmora::inspect

// ---------------------------------------------------------------------------------------------
// check, next, explain, due and status

namespace velmora::inspect {

namespace {

std::string WarningLines(const std::vector<Warning>& warnings, std::string_view indent) {
  std::string out;
  for (const Warning& w : warnings) {
    std::string prefix(indent);  // "warning" and "note   " are as wide
    // The indent must contain "warning"; otherwise find returns npos and replace throws
    // std::out_of_range. The ignored step runs after this one, so an ignored note reads "ignored",
    // since it overwrites the first seven non-space characters whichever word they hold.
    if (w.level() == Warning::Level::Note) prefix.replace(prefix.find("warning"), 7, "note   ");
    if (w.ignored) prefix.replace(prefix.find_first_not_of(' '), 7, "ignored");
    out += prefix + std::string(w.name()) + ": " + w.text + "\n";
  }
  return out;
}

// The runs, one a line, each with how far ahead it is; a note when fewer; "never" or "none
// until then" when there are none.
std::string RunLines(const std::vector<Run>& runs, std::string_view first, std::string_view rest,
                     const Listing& listing, const std::optional<std::string>& note) {
  std::string out;
  if (runs.empty()) {
    // With an --until bound, no run in the span means "none until then". Without one, it means
    // none within the look-ahead years.
    out += std::string(first) + (listing.until ? std::string("none until then\n")
                                               : "never (none in the next " +
                                                     std::to_string(kLookAheadYears) + " years)\n");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Only the first run gets the label; later runs get `rest`, which is blank padding of the same
    // width so the times line up.
    out += std::string(i == 0 ? first : rest) + RunText(runs[i]) + "  (" +
           RelativeText(runs[i].epoch, listing.now) + ")\n";
  }
  if (note) out += std::string(rest) + "(" + *note + ")\n";
  return out;
}

std::string ScheduleHeader(const std::string& path, const Setting& setting) {
  std::string out = "schedule   " + EscapeForLog(path, 1000) + "\n";
  out += "time zone  " + ZoneText(setting.zoneSource) + "\n";
  out += "week       " + WeekText(setting) + "\n";
  return out;
}

std::string JobText(const Schedule& schedule, const JobFindings& found, const Listing& listing) {
  // Job::kNone marks a job without a time. Any other value indexes schedule.times.
  std::string out = "\njob " + Quoted(found.job->key) + "\n";
  out += "  time       " +
         (found.job->time == Job::kNone ? std::string("(none)")
                                        : Quoted(schedule.times[found.job->time].text)) +
         "\n";
  // Only the check listing shows arguments, and a refused command shows its refusal instead of
  // arguments.
  if (listing.isCheck) {
    const Command& command = schedule.commandOf(*found.job);
    out += "  arguments  " +
           (command.refusal ? "(refused: " + Sentence(*command.refusal) + ")"
                            : QuoteArguments(schedule.argumentsOf(command))) +
           "\n";
  }
  // A job without a time gets no next lines at all, not even "never".
  if (found.job->time != Job::kNone) {
    out += RunLines(found.next, "  next       ", "             ", listing,
                    FewerRunsNote(found.next.size(), listing.count, listing.until));
  }
  return out + WarningLines(found.warnings, "  warning    ");
}

}  // namespace

std::string ScheduleText(const ScheduleFindings& findings, const Listing& listing) {
  std::string out = ScheduleHeader(findings.path, listing.seeing);
  if (listing.from) out += "from       " + RunText(*listing.from) + "\n";
  // A problem ends the text after the header. That check also guards findings.loaded, which is
  // dereferenced only below it.
  if (findings.problem) return out + "\n" + ProblemText(*findings.problem);
  for (const JobFindings& found : findings.jobs)
    out += JobText(findings.loaded->schedule, found, listing);
  if (!findings.warnings.empty()) out += "\n" + WarningLines(findings.warnings, "warning    ");
  // The summary always counts jobs and warnings, and adds notes only when there is at least one,
  // for example "3 jobs, 1 warning".
  return out + "\n" + Plural(findings.entryCount, "job") + ", " +
         Plural(findings.warningCount(), "warning") +
         (findings.noteCount() > 0 ? ", " + Plural(findings.noteCount(), "note") : "") + "\n";
}

namespace {

std::string FieldLines(const Explanation& e, int firstWeekday) {
  const TimeText parsed = ReadTimeText(e.text);
  std::string out;
  // The column width is the widest quoted field text, never below 1. Without fields the loop does
  // not run, so the "-" placeholders keep width 1.
  std::size_t width = 1;
  for (std::size_t i = 0; e.hasFields && i < 5; ++i)
    width = std::max(width, Quoted(parsed.fields[i].text).size());
  for (std::size_t i = 0; i < 5; ++i) {
    const std::uint64_t mask = e.spec.mask(static_cast<TimeField>(i));
    std::string name(kFields[i].name);
    // Field names are padded to nine columns. resize also cuts a longer name to nine.
    name.resize(9, ' ');
    std::string fieldText = e.hasFields ? Quoted(parsed.fields[i].text) : "-";
    fieldText.resize(width, ' ');
    out += "  " + name + fieldText;
    out += "  " + (mask == 0 ? std::string("nothing") : CompactValues(mask));
    // Index 4 is the weekday field. Day words are added only when some but not all weekdays are
    // set, and they are counted from the week's first day.
    if (i == 4 && mask != 0 && mask != FullMask(TimeField::Weekday))
      out += " (" + WeekdayWords(mask, firstWeekday) + ")";
    out += "\n";
  }
  return out;
}

std::string ExplanationText(const Explanation& e, const Listing& listing) {
  std::string out = "time       " + Quoted(e.text) + "\n";
  out += FieldLines(e, listing.seeing.firstWeekday);
  out += "words      " + e.words + "\n";
  // A normalized line appears only when NormalForm gives one.
  if (const std::optional<std::string> normal = NormalForm(e.text))
    out += "normalized " + Quoted(*normal) + "\n";
  out += "time zone  " + ZoneText(listing.seeing.zoneSource) + "\n";
  out += "week       " + WeekText(listing.seeing) + "\n";
  out += RunLines(e.runs, "next       ", "           ", listing, e.note);
  return out + WarningLines(e.warnings, "warning    ");
}

}  // namespace

std::string ExplanationsText(const std::vector<Explanation>& explanations, const Listing& listing) {
  std::string out;
  for (const Explanation& e : explanations)
    out += (&e == &explanations.front() ? "" : "\n") + ExplanationText(e, listing);
  return out;
}

namespace {

std::string MinuteLines(const DueFindings& due) {
  std::string out = "minute     " + FormatLocalMinute(due.minute);
  // A wall minute maps to no instant in a skipped hour, to two in a repeated hour, and otherwise
  // to one. The offset is wall minus instant; for example, wall 10800 at instant 3600 is offset
  // 7200 seconds.
  if (due.instants.size() == 1) out += " " + FormatOffset(due.wall - due.instants[0]);
  out += ", weekday " + std::to_string(due.minute.weekday) + " (" +
         std::string(DayName(WeekdayOfDays(FloorDiv(due.wall, kSecondsPerDay)))) + ")\n";
  if (due.instants.empty()) {
    out +=
        "           does not occur here (a clock change skips it): the scheduler never "
        "tests it\n";
  } else if (due.instants.size() > 1) {
    out += "           occurs twice (";
    for (std::size_t i = 0; i < due.instants.size(); ++i)
      out += (i > 0 ? " and " : "") + FormatOffset(due.wall - due.instants[i]);
    out += "): the scheduler tests it each time and starts these jobs each time\n";
  }
  return out;
}

std::string LaunchLines(const DueFindings& due) {
  return "launch     " +
         (due.target.path ? *due.target.path
                          : "(none: " + Sentence(due.target.path.error()) + ")") +
         "\n           from the bundle of " +
         (due.place.executable.empty() ? "nothing" : due.place.executable) + " (" +
         due.place.source + ")\n";
}

std::string DueJobText(const DueFindings& due, const DueLaunch& launch) {
  std::string out = "\njob " + Quoted(launch.job->key) + "\n";
  // A refused job shows only the scheduler's log line and no call details. call is dereferenced
  // only past this return.
  if (launch.refusal) return out + "  refused; the scheduler logs:\n    " + *launch.refusal + "\n";
  out += "  starts       " + EscapeForLog(launch.call->path, 1000) + "\n";
  out += "  arguments    " + QuoteArguments(launch.call->arguments) + "\n";
  // The call's own environment replaces the inherited one entirely. Without it, the serving
  // scheduler's inherited list is shown when it could be read.
  const std::optional<platform::EnvironmentList>& environment =
      launch.call->environment ? launch.call->environment : due.inherited;
  out += launch.call->environment
             ? "  environment  \"oci\", the whole environment:\n"
             : std::string("  environment  the scheduler's own, inherited") +
                   (due.inherited ? " (pid " + std::to_string(due.servingPid.value_or(0)) + "):\n"
                                  : " (no scheduler is running to read it from)\n");
  // When neither list is known, only the label line is printed.
  if (environment) {
    for (const auto& [name, value] : *environment)
      out += "    " + EscapeForLog(name + "=" + value, 1000) + "\n";
  }
  return out;
}

}  // namespace

std::string DueText(const DueFindings& due, const Setting& setting) {
  std::string out =
      ScheduleHeader(due.schedule.path, setting) + MinuteLines(due) + LaunchLines(due);
  // As elsewhere, a schedule problem ends the text before any job or count.
  if (due.schedule.problem) return out + "\n" + ProblemText(*due.schedule.problem);
  for (const DueLaunch& launch : due.launches) out += DueJobText(due, launch);
  const std::size_t refused = due.refusedCount();
  // The started count is launches minus refused, and refusedCount cannot exceed the number of
  // launches.
  return out + "\n" + Plural(due.launches.size() - refused, "job") + " would start, " +
         std::to_string(refused) + " would be refused\n";
}

namespace {

// The strip's mark of a due minute, and the legend that explains them, in its order.
constexpr struct {
  // Every Mark value has one entry here, in the order the legend prints them.
  Mark mark;
  char sign;
  const char* colour;  // SGR parameters; empty: plain
  const char* meaning;
} kMarks[] = {
    {Mark::Succeeded, '+', "32", "exited 0"},
    {Mark::Failed, 'x', "1;31", "failed or killed"},
    {Mark::Refused, '!', "33", "refused"},
    {Mark::NotTested, '-', "", "not tested"},
    {Mark::NoRecord, '.', "", "no record"},
    {Mark::Running, '>', "36", "running"},
    {Mark::EndUnknown, '?', "", "end not recorded"},
};

std::string MarkText(Mark mark, bool colour) {
  for (const auto& m : kMarks) {
    if (m.mark != mark) continue;
    // Marks with an empty colour, and all marks when colour is off, are the bare sign. Otherwise
    // the sign is wrapped in an SGR start and a reset, for example "\033[1;31mx\033[0m".
    if (!colour || *m.colour == '\0') return std::string(1, m.sign);
    return "\033[" + std::string(m.colour) + "m" + m.sign + "\033[0m";
  }
  // "?" is returned only for a mark that is missing from the table.
  return "?";
}

// The marks and their meanings, wrapped to stay within 80 columns.
std::string LegendText(bool colour) {
  // The indent of 13 equals "marks" plus eight spaces, so wrapped lines start under the first
  // item.
  const std::string indent(13, ' ');
  std::string out = "marks";
  std::size_t width = 80;  // starts a line at the first item
  for (const auto& m : kMarks) {
    // Width is counted from the meaning, not from the escape bytes, so colour does not change
    // where lines wrap. Traced: widths go 24, 45, 57, 72; "no record" would reach 86, so it starts
    // a new line and the last three marks end at 58.
    const std::size_t size = 3 + std::string_view(m.meaning).size();
    if (width + 2 + size > 80) {
      // Comparing with "marks" detects the first item, which follows the heading on the same line
      // rather than on a new one.
      out += (out == "marks" ? std::string(8, ' ') : "\n" + indent);
      width = 13;
    } else {
      out += "  ";
      width += 2;
    }
    out += MarkText(m.mark, colour) + " " + m.meaning;
    width += size;
  }
  return out + "\n";
}

// What happened at a job's last due minute, in a few words.
std::string LastDueText(const DueMinute& due) {
  // Failed and Running both need due.start; their end text tells a status, a signal or "still
  // running".
  switch (MarkOf(due)) {
    case Mark::Succeeded:
      return "ran, exited 0";
    case Mark::Failed:
    case Mark::Running:
      return EndText(due.start->end);
    case Mark::EndUnknown:
      return "started, its end was not recorded";
    case Mark::Refused:
      return "refused (" +
             (due.reason.empty() ? std::string("no reason recorded") : EscapeForLog(due.reason)) +
             ")";
    case Mark::NotTested:
      return due.why == DueMinute::Why::NoPass ? "not tested: no pass in that minute"
                                               : "not tested: the scheduler was not running";
    case Mark::NoRecord:
      break;
  }
  return "no record in the journal";
}

std::string StatusJobText(const StatusJob& job, const StatusFindings& s) {
  std::string out = "job          " + Quoted(job.key) + "\n             last ";
  if (!job.recent.empty()) {
    // recent is oldest first, so its back is the latest due minute.
    const DueMinute& last = job.recent.back();
    out += FormatMinute(last.minute.local) + " " + FormatOffset(last.minute.utcOffset) + "  " +
           LastDueText(last);
  } else {
    // With no recent minutes, a missing journal means unknown, and a present journal means nothing
    // was due in what it holds.
    out += s.extras.journalMissing ? "unknown (no journal)" : "none due since the journal began";
  }
  out += "\n             next " +
         (job.next ? RunText(*job.next) + " (" + RelativeText(job.next->epoch, s.now) + ")"
                   : std::string("never")) +
         "\n";
  if (!job.recent.empty()) {
    out += "             runs ";
    // The strip prints one mark per due minute in recent, with no separators.
    for (const DueMinute& due : job.recent) out += MarkText(MarkOf(due), s.colour);
    out += "  (" + Plural(job.recent.size(), "due minute") + ", oldest first)\n";
  }
  return out;
}

std::string ExtrasText(const StatusFindings& s) {
  const StatusExtras& extras = s.extras;
  std::string out = "unit         " + std::string(kUnitName) + " " +
                    UnitStateName(extras.unit.kind) +
                    (extras.unit.path.empty() ? "" : " (" + extras.unit.path + ")") + "\n";
  // The linger line appears only when linger could be read.
  if (extras.linger) {
    out += *extras.linger ? "linger       on: the user's manager keeps running after logout\n"
                          : "linger       off: the user's manager, and the scheduler under it, "
                            "stop at the last logout (loginctl enable-linger)\n";
  }
  if (extras.journalMissing) out += "journal      " + *extras.journalMissing + "\n";
  bool strips = false;
  for (const StatusJob& job : extras.jobs) {
    out += StatusJobText(job, s);
    strips = strips || !job.recent.empty();
  }
  // The legend is printed once, and only when at least one job printed a strip.
  if (strips) out += LegendText(s.colour);
  return out;
}

std::string SettingLines(const StatusFindings& s) {
  std::string out = "schedule     " + EscapeForLog(s.schedule.path, 1000) + "\n";
  if (s.schedule.problem) {
    out += "             does not load (" + s.schedule.problem->code +
           "): " + EscapeForLog(s.schedule.problem->text, 2000) + "\n";
  } else {
    // loaded is dereferenced only when there is no problem.
    out += "             loads: " + Plural(s.schedule.loaded->schedule.jobs.size(), "job") +
           " (velmora-schedule check tells more)\n";
  }
  const std::optional<std::string_view> appName = AppNameByServerType(s.edition);
  out += "edition      " + std::to_string(s.edition) + ", " +
         (appName ? std::string(*appName) : std::string("none")) + "\n";
  out += "data folder  " +
         (s.defaults.dataFolder.empty() ? std::string("(none: no home folder)")
                                        : s.defaults.dataFolder) +
         "\n";
  out += "time zone    " + ZoneText(s.seeing.zoneSource) + ", now " + s.nowZoneName + " " +
         FormatOffset(s.nowOffset) + "\n";
  return out + "week         " + WeekText(s.seeing) + "\n";
}

std::string SchedulerLines(const StatusFindings& s) {
  std::string out;
  // When serving is null, no running entry reads this folder, so the first loop prints nothing
  // more.
  if (s.serving == nullptr) out += "scheduler    none running for this data folder\n";
  for (const RunningScheduler& r : s.running) {
    if (!r.readsOurs) continue;
    out += "scheduler    running, " +
           (r.pid != 0 ? "pid " + std::to_string(r.pid) + " (" + r.executable + ")"
                       : std::string("pid unknown")) +
           (r.holdsLock ? ", holds the lock of this user and edition" : "") + "\n";
  }
  // "sees the same" is printed only when a scheduler serves and no seeing variable differs.
  if (s.serving != nullptr && s.differences.empty())
    out += "             sees the same TZ, locale and data folder variables as this shell\n";
  for (const RunningScheduler& r : s.running) {
    if (r.readsOurs) continue;
    out += "other        pid " + std::to_string(r.pid) + " reads " +
           (r.dataFolder.empty() ? "an unknown data folder (" + r.environmentError + ")"
                                 : r.dataFolder) +
           "\n";
  }
  for (const VariableDifference& d : s.differences) {
    out += "             its " + d.name + " is " +
           (d.theirs ? Quoted(*d.theirs) : std::string("not set")) + ", this shell's " +
           (d.ours ? Quoted(*d.ours) : std::string("not set")) + "\n";
  }
  if (s.theirs)
    out += "             (time zone, week and next job above are as the scheduler sees them)\n";
  return out;
}

}  // namespace

std::string StatusText(const StatusFindings& s) {
  std::string out = SettingLines(s) + SchedulerLines(s);
  if (s.nextPass) {
    // The pass minute's epoch plus its offset gives the wall second that LocalTimeOfWall reads.
    // Passes fall one second into the minute, hence ":01".
    const platform::LocalTime pass =
        LocalTimeOfWall(s.passMinute.epoch + s.passMinute.utcOffset, s.passMinute.utcOffset, 0);
    out += "next pass    " + FormatLocalMinute(pass) + ":01 " +
           FormatOffset(s.passMinute.utcOffset) + " (about one second into every minute)\n";
  }
  out += s.nextDue ? "next job     " + Quoted(s.nextDue->job->key) + " at " +
                         RunText(s.nextDue->run) + "\n"
                   : std::string("next job     none\n");
  out += ExtrasText(s);
  for (const std::string& a : s.attention) out += "attention    " + a + "\n";
  return out;
}

}  // namespace velmora::inspect
