#include <cstdio>

#include "app/journal.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {

namespace {

constexpr std::int64_t kUsec = 1000000;

// "09:00:01": the clock time of an instant, to the second.
std::string ClockText(std::int64_t usec, long utcOffset) {
  const std::string iso = FormatIso(usec / kUsec, utcOffset);
  return iso.substr(iso.find('T') + 1, 8);
}

std::string Seconds(std::int64_t usec) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(usec) / kUsec);
  return text;
}

std::string EndText(const JobEnd& end) {
  const std::string after = end.durationUsec ? " after " + Seconds(*end.durationUsec) : "";
  switch (end.state) {
    case JobEnd::State::Exited:
      return "exited with status " + std::to_string(end.exitStatus.value_or(-1)) + after;
    case JobEnd::State::Signaled:
      return "ended by signal " + std::to_string(end.signal.value_or(0)) + after;
    case JobEnd::State::Running:
      return "still running";
    case JobEnd::State::Unknown:
      break;
  }
  return "its end was not recorded (the scheduler stopped or restarted meanwhile)";
}

std::string StartText(const StartRecord& start) {
  return "started " + ClockText(start.atUsec, start.utcOffset) +
         (start.pid ? " (pid " + std::to_string(*start.pid) + ")" : std::string()) + ", " +
         EndText(start.end);
}

std::string OutcomeText(const DueMinute& due) {
  switch (due.outcome) {
    case DueMinute::Outcome::Started:
      return StartText(*due.start);
    case DueMinute::Outcome::Refused:
      return "refused (" + (due.reason.empty() ? std::string("no reason recorded") : due.reason) +
             "): " + due.message;
    case DueMinute::Outcome::NotTested:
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
  return text + "; " + EndText(extra.start.end) + "\n";
}

std::string HistoryText(const JobHistory& history) {
  std::string out = "\njob " + Quoted(history.key);
  out += history.time         ? "  time " + Quoted(*history.time)
         : history.inSchedule ? "  no time"
                              : "  not in the schedule";
  out += "\n";
  for (const DueMinute& due : history.minutes) {
    out += "  " + FormatMinute(due.minute.local) + " " + FormatOffset(due.minute.utcOffset) + "  " +
           OutcomeText(due) + "\n";
  }
  if (history.minutes.empty() && history.inSchedule) out += "  not due in this span\n";
  for (const UnmatchedStart& extra : history.unmatched) out += UnmatchedText(extra);
  return out;
}

}  // namespace

std::string LastText(const LastFindings& findings) {
  std::string out = "schedule   " + findings.schedulePath + "\n";
  if (findings.problem) return out + "\n" + ProblemText(*findings.problem);
  out += "journal    " + findings.journal + "\n";
  out += "span       " + FormatMinute(WallMinute(findings.since + findings.sinceOffset)) + " " +
         FormatOffset(findings.sinceOffset) + " to " +
         FormatMinute(WallMinute(findings.until + findings.untilOffset)) + " " +
         FormatOffset(findings.untilOffset) + "\n";
  for (const JobHistory& history : findings.jobs) out += HistoryText(history);
  return out;
}

}  // namespace velmora::inspect
