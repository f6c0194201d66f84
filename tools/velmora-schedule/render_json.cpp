// SPDX-License-Identifier: MIT
#include "app/JXAppDelegate.h"
#include "edition/edition.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/render.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

// Microseconds per second: start and end times are stored in microseconds, but Rfc3339 is given
// whole seconds, so integer division drops the fraction (1,700,000,000,500,000 µs becomes
// 1,700,000,000 s).
constexpr std::int64_t kUsec = 1000000;

// The key is written in every case, so the object keeps the same shape whether or not the value is
// known: a number when present, JSON null otherwise.
void OptionalNumber(JsonWriter& json, std::string_view key, std::optional<std::int64_t> value) {
  json.key(key);
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

// The switch has no default, so Unknown and any value outside the listed enumerators both reach
// the final return and give "unknown".
const char* EndState(JobEnd::State state) {
  switch (state) {
    case JobEnd::State::Exited:
      return "exited";
    case JobEnd::State::Signaled:
      return "signaled";
    case JobEnd::State::Running:
      return "running";
    case JobEnd::State::Unknown:
      break;
  }
  return "unknown";
}

// "started" is null when there is no start record. Otherwise it is an object with the start
// instant, the pid and a nested "end" object. Both times use the start's UTC offset, so an end
// after a clock change still shows the offset that held at the start.
void WriteStart(JsonWriter& json, const std::optional<StartRecord>& start) {
  json.key("started");
  if (!start) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("at").string(Rfc3339(start->atUsec / kUsec, start->utcOffset));
  OptionalNumber(json, "pid", start->pid);
  // The end object keeps all its keys even for a job still running, and absent time, status,
  // signal or duration each become null.
  json.key("end").beginObject();
  json.key("state").string(EndState(start->end.state));
  json.key("at");
  if (start->end.atUsec) {
    json.string(Rfc3339(*start->end.atUsec / kUsec, start->utcOffset));
  } else {
    json.null();
  }
  OptionalNumber(json, "status", start->end.exitStatus);
  OptionalNumber(json, "signal", start->end.signal);
  OptionalNumber(json, "durationUsec", start->end.durationUsec);
  // Closes the end object first and then the started object; the order matches how they were
  // opened.
  json.end().end();
}

// As in EndState, NoRecord and any unlisted value both fall through to "no-record".
const char* OutcomeName(DueMinute::Outcome outcome) {
  switch (outcome) {
    case DueMinute::Outcome::Started:
      return "started";
    case DueMinute::Outcome::Refused:
      return "refused";
    case DueMinute::Outcome::NotTested:
      return "not-tested";
    case DueMinute::Outcome::NoRecord:
      break;
  }
  return "no-record";
}

void WriteMinute(JsonWriter& json, const DueMinute& due) {
  json.beginObject();
  json.key("minute").string(Rfc3339(due.minute.epoch, due.minute.utcOffset));
  json.key("outcome").string(OutcomeName(due.outcome));
  WriteStart(json, due.start);
  // Reason and message are written only for a refusal; for any other outcome they are null,
  // whatever the record's fields hold.
  const bool refused = due.outcome == DueMinute::Outcome::Refused;
  json.key("reason").stringOrNull(refused ? std::optional(due.reason) : std::nullopt);
  json.key("message").stringOrNull(refused ? std::optional(due.message) : std::nullopt);
  // None gives null, NoPass gives "no-pass", and every other value gives "scheduler-not-running".
  json.key("why").stringOrNull(due.why == DueMinute::Why::None ? std::nullopt
                               : due.why == DueMinute::Why::NoPass
                                   ? std::optional<std::string>("no-pass")
                                   : std::optional<std::string>("scheduler-not-running"));
  // Unlike the other keys here, "output" is left out entirely when no output is attached, rather
  // than written as null. Its pid comes from the start record, or 0 when that pid is unknown.
  if (due.output) {
    json.key("output").beginObject();
    json.key("pid").number(due.start->pid.value_or(0));
    json.key("lines").strings(due.output->last);
    // The count is cast to std::int64_t, the type every other number in this file is written as.
    json.key("total").number(static_cast<std::int64_t>(due.output->total));
    json.end();
  }
  json.end();
}

// One entry of the job's otherStarts array. Again gives "again", OtherSchedule gives
// "other-schedule", and any other value gives "not-due".
void WriteUnmatched(JsonWriter& json, const UnmatchedStart& extra) {
  json.beginObject();
  json.key("why").string(extra.why == UnmatchedStart::Why::Again           ? "again"
                         : extra.why == UnmatchedStart::Why::OtherSchedule ? "other-schedule"
                                                                           : "not-due");
  json.key("minute");
  // When present, the minute uses the start's own UTC offset; it is null when the entry has no
  // minute.
  if (extra.minute) {
    json.string(Rfc3339(*extra.minute, extra.start.utcOffset));
  } else {
    json.null();
  }
  json.key("schedule").string(extra.schedule);
  WriteStart(json, extra.start);
  json.end();
}

}  // namespace

// The document for the last command: the schedule path, an error object only when reading failed,
// the journal, optional since and until bounds, then one object per job with its due minutes and
// other starts.
std::string LastJson(const LastFindings& findings) {
  JsonWriter json;
  json.beginObject();
  json.key("schedule").string(findings.schedulePath);
  // The "error" key is omitted when there is no problem, so its presence alone marks a failure;
  // the journal and jobs keys follow in either case.
  if (findings.problem) {
    json.key("error").beginObject();
    json.key("code").string(findings.problem->code).key("text").string(findings.problem->text);
    json.end();
  }
  json.key("journal").string(findings.journal);
  // Since and until are each null when no bound is set, and each is written with its own recorded
  // offset rather than a shared one.
  json.key("since").stringOrNull(findings.since
                                     ? std::optional(Rfc3339(*findings.since, findings.sinceOffset))
                                     : std::nullopt);
  json.key("until").stringOrNull(findings.until
                                     ? std::optional(Rfc3339(*findings.until, findings.untilOffset))
                                     : std::nullopt);
  json.key("jobs").beginArray();
  for (const JobHistory& history : findings.jobs) {
    json.beginObject();
    json.key("key").string(history.key);
    // Null when the history carries no time text.
    json.key("time").stringOrNull(history.time);
    json.key("inSchedule").boolean(history.inSchedule);
    json.key("minutes").beginArray();
    for (const DueMinute& due : history.minutes) WriteMinute(json, due);
    json.end();
    json.key("otherStarts").beginArray();
    for (const UnmatchedStart& extra : history.unmatched) WriteUnmatched(json, extra);
    json.end();
    json.end();
  }
  // Closes the jobs array, then the top-level object.
  json.end();
  json.end();
  return json.text();
}

}  // namespace velmora::inspect

// ---------------------------------------------------------------------------------------------
// check, next, explain, due and status

namespace velmora::inspect {

namespace {

// Same shape as the error in LastJson: the key is omitted when there is no problem, never written
// as null.
void WriteProblem(JsonWriter& json, const std::optional<ScheduleProblem>& problem) {
  if (!problem) return;
  json.key("error").beginObject();
  json.key("code").string(problem->code).key("text").string(problem->text);
  json.end();
}

// Writes only the array, so callers must write the key first. The level is "note" only for Note;
// every other level is written as "warning".
void WriteWarnings(JsonWriter& json, const std::vector<Warning>& warnings) {
  json.beginArray();
  for (const Warning& w : warnings) {
    json.beginObject().key("code").string(w.name()).key("text").string(w.text);
    json.key("level").string(w.level() == Warning::Level::Note ? "note" : "warning");
    json.key("ignored").boolean(w.ignored);
    // Replacement is null when no whole replacement is offered; the trailing end closes this
    // warning's object.
    json.key("replacement").stringOrNull(w.replacement).end();
  }
  json.end();
}

void WriteRuns(JsonWriter& json, const std::vector<Run>& runs) {
  // Each run carries its own offset, so two runs on either side of a clock change show different
  // offsets.
  json.beginArray(true);
  for (const Run& run : runs) json.string(Rfc3339(run.epoch, run.utcOffset));
  json.end();
}

// Writes three sibling keys into whatever object is already open without opening one; StatusJson
// uses it both at top level and inside "shell".
void WriteSetting(JsonWriter& json, const Setting& setting) {
  json.key("timeZone").string(ZoneText(setting.zoneSource));
  json.key("weekStart").string(DayName(setting.firstWeekday));
  json.key("locale").string(LocaleText(setting.localeSource));
}

// One job object: key, time text, arguments, refusal, next runs, a note and warnings. The time is
// null when the job's time index is Job::kNone.
void WriteJob(JsonWriter& json, const Schedule& schedule, const JobFindings& found,
              const Listing& listing) {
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
  // Arguments and refusal exclude each other. A refused command gets null arguments and a refusal
  // sentence; any other command gets its arguments and a null refusal.
  if (command.refusal) {
    json.null();
  } else {
    json.strings(schedule.argumentsOf(command));
  }
  json.key("refusal").stringOrNull(command.refusal ? std::optional(Sentence(*command.refusal))
                                                   : std::nullopt);
  json.key("next");
  WriteRuns(json, found.next);
  // The note compares the number of runs found with the count and end the listing asked for; it is
  // null when FewerRunsNote returns none.
  json.key("note").stringOrNull(FewerRunsNote(found.next.size(), listing.count, listing.until));
  json.key("warnings");
  WriteWarnings(json, found.warnings);
  json.end();
}

}  // namespace

// The document for check and next: file, setting, "from" only when the listing has one, an error
// when the file failed, each job, then warnings for the whole schedule.
std::string ScheduleJson(const ScheduleFindings& findings, const Listing& listing) {
  JsonWriter json;
  json.beginObject();
  json.key("file").string(findings.path);
  WriteSetting(json, listing.seeing);
  if (listing.from) json.key("from").string(Rfc3339(listing.from->epoch, listing.from->utcOffset));
  WriteProblem(json, findings.problem);
  json.key("jobs").beginArray();
  for (const JobFindings& found : findings.jobs)
    WriteJob(json, findings.loaded->schedule, found, listing);
  json.end();
  json.key("warnings");
  WriteWarnings(json, findings.warnings);
  json.end();
  return json.text();
}

namespace {

// For each of the five fields: its name, its written text (null when the explanation has no field
// texts), and the values the compiled spec allows.
void WriteFields(JsonWriter& json, const Explanation& e) {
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
    // The values come from the compiled spec's mask for this field, not from the written text.
    for (int v : MaskValues(e.spec.mask(static_cast<TimeField>(i)))) json.number(v);
    json.end().end();
  }
  json.end();
}

// One explanation object. "normalized" is null when NormalForm yields nothing, and "note" is the
// explanation's own note or null.
void WriteExplanation(JsonWriter& json, const Explanation& e, const Listing& listing) {
  json.beginObject();
  json.key("time").string(e.text);
  WriteSetting(json, listing.seeing);
  json.key("from").string(Rfc3339(listing.from->epoch, listing.from->utcOffset));
  WriteFields(json, e);
  json.key("words").string(e.words);
  json.key("normalized").stringOrNull(NormalForm(e.text));
  json.key("next");
  WriteRuns(json, e.runs);
  json.key("note").stringOrNull(e.note);
  json.key("warnings");
  WriteWarnings(json, e.warnings);
  json.end();
}

}  // namespace

// Exactly one explanation is written as a bare object. Zero or several are wrapped as
// {"explanations": [...]}, so an empty list still yields a valid document holding an empty array.
std::string ExplanationsJson(const std::vector<Explanation>& explanations, const Listing& listing) {
  JsonWriter json;
  const bool several = explanations.size() != 1;
  if (several) json.beginObject().key("explanations").beginArray();
  for (const Explanation& e : explanations) WriteExplanation(json, e, listing);
  if (several) json.end().end();
  return json.text();
}

namespace {

// One launch for the due minute. When there is no call, both "path" and "arguments" are written as
// null.
void WriteDueJob(JsonWriter& json, const DueFindings& due, const DueLaunch& launch) {
  json.beginObject();
  json.key("key").string(launch.job->key);
  json.key("path");
  if (launch.call) {
    json.string(launch.call->path).key("arguments").strings(launch.call->arguments);
  } else {
    json.null().key("arguments").null();
  }
  // When the call carries its own environment, the source is "oci" and that list is written.
  // Otherwise the source is "scheduler" and the inherited list is written, or null if that is also
  // absent.
  json.key("environmentFrom").string(launch.call && launch.call->environment ? "oci" : "scheduler");
  json.key("environment");
  const std::optional<platform::EnvironmentList>& environment =
      launch.call && launch.call->environment ? launch.call->environment : due.inherited;
  if (environment) {
    json.beginArray();
    // Each variable becomes one NAME=value string, in the list's own order.
    for (const auto& [name, value] : *environment) json.string(name + "=" + value);
    json.end();
  } else {
    json.null();
  }
  json.key("refusal").stringOrNull(launch.refusal);
  json.end();
}

}  // namespace

// The document for due. Each occurrence is written with offset wall minus instant; for example, a
// wall minute that occurs twice, at instants an hour apart, gets two offsets that differ by 3600
// seconds.
std::string DueJson(const DueFindings& due, const Setting& setting) {
  JsonWriter json;
  json.beginObject();
  json.key("file").string(due.schedule.path);
  WriteSetting(json, setting);
  json.key("minute").string(FormatLocalMinute(due.minute));
  json.key("occurrences");
  json.beginArray(true);
  for (std::int64_t at : due.instants) json.string(Rfc3339(at, due.wall - at));
  json.end();
  json.key("weekday").number(due.minute.weekday);
  WriteProblem(json, due.schedule.problem);
  // Null when the target has no launch path.
  json.key("launchPath")
      .stringOrNull(due.target.path ? std::optional(*due.target.path) : std::nullopt);
  json.key("scheduler").string(due.place.executable);
  json.key("jobs").beginArray();
  for (const DueLaunch& launch : due.launches) WriteDueJob(json, due, launch);
  json.end();
  json.end();
  return json.text();
}

namespace {

// NoRecord and any value outside the listed marks fall back to "no-record".
const char* MarkName(Mark mark) {
  switch (mark) {
    case Mark::Succeeded:
      return "succeeded";
    case Mark::Failed:
      return "failed";
    case Mark::Refused:
      return "refused";
    case Mark::NotTested:
      return "not-tested";
    case Mark::Running:
      return "running";
    case Mark::EndUnknown:
      return "end-unknown";
    case Mark::NoRecord:
      break;
  }
  return "no-record";
}

// Writes its keys into the enclosing status object: "unit" (path null when empty), "linger" (true,
// false, or null when unknown), "journal" (null when no note is given), then one entry per job.
void WriteExtras(JsonWriter& json, const StatusExtras& extras) {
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
    // "last" repeats the back entry of "recent" with its status, signal and refusal reason; it is
    // null when "recent" is empty.
    if (!job.recent.empty()) {
      const DueMinute& last = job.recent.back();
      json.beginObject();
      json.key("minute").string(Rfc3339(last.minute.epoch, last.minute.utcOffset));
      json.key("mark").string(MarkName(MarkOf(last)));
      const bool started = last.start.has_value();
      // Status and signal are null unless a start exists and its end recorded them.
      OptionalNumber(json, "status", started ? last.start->end.exitStatus : std::nullopt);
      OptionalNumber(json, "signal", started ? last.start->end.signal : std::nullopt);
      json.key("reason").stringOrNull(
          last.outcome == DueMinute::Outcome::Refused ? std::optional(last.reason) : std::nullopt);
      json.end();
    } else {
      json.null();
    }
    json.key("recent").beginArray();
    for (const DueMinute& due : job.recent) {
      json.beginObject();
      json.key("minute").string(Rfc3339(due.minute.epoch, due.minute.utcOffset));
      json.key("mark").string(MarkName(MarkOf(due)));
      json.end();
    }
    json.end();
    json.key("next").stringOrNull(
        job.next ? std::optional(Rfc3339(job.next->epoch, job.next->utcOffset)) : std::nullopt);
    json.end();
  }
  json.end();
}

// "loads" is true exactly when there is no problem, and the job count is written only then.
// Edition and dataFolder then go into the enclosing object as siblings of "schedule". The edition
// name is null when AppNameByServerType finds none.
void WriteStatusSchedule(JsonWriter& json, const StatusFindings& s) {
  json.key("schedule").beginObject();
  json.key("file").string(s.schedule.path);
  json.key("loads").boolean(!s.schedule.problem);
  WriteProblem(json, s.schedule.problem);
  if (!s.schedule.problem)
    json.key("jobs").number(static_cast<std::int64_t>(s.schedule.loaded->schedule.jobs.size()));
  json.end();
  const std::optional<std::string_view> appName = AppNameByServerType(s.edition);
  json.key("edition").beginObject();
  json.key("type").number(s.edition);
  json.key("name").stringOrNull(appName ? std::optional<std::string>(*appName) : std::nullopt);
  json.end();
  json.key("dataFolder").string(s.defaults.dataFolder);
}

// A pid of 0 is written as null. Each variable difference then gives the scheduler's value and the
// shell's value, either of which may be null.
void WriteSchedulers(JsonWriter& json, const StatusFindings& s) {
  json.key("schedulers").beginArray();
  for (const RunningScheduler& r : s.running) {
    json.beginObject().key("pid");
    if (r.pid != 0) {
      json.number(r.pid);
    } else {
      json.null();  // the lock's holder, whose process is not known
    }
    json.key("executable").string(r.executable);
    json.key("holdsLock").boolean(r.holdsLock);
    json.key("dataFolder").string(r.dataFolder);
    json.key("servesThisDataFolder").boolean(r.readsOurs);
    json.end();
  }
  json.end();
  json.key("differences").beginArray();
  for (const VariableDifference& d : s.differences) {
    json.beginObject().key("name").string(d.name);
    json.key("scheduler").stringOrNull(d.theirs).key("shell").stringOrNull(d.ours).end();
  }
  json.end();
}

}  // namespace

// The status document. At top level it holds the setting as seen, with the shell's own setting
// nested under "shell". "nextPass" uses the pass minute's offset, and "nextJob" is null when
// nothing is due. The extras and attention lines follow.
std::string StatusJson(const StatusFindings& s) {
  JsonWriter json;
  json.beginObject();
  WriteStatusSchedule(json, s);
  WriteSetting(json, s.seeing);
  json.key("shell").beginObject();
  WriteSetting(json, s.ours);
  json.end();
  WriteSchedulers(json, s);
  json.key("nextPass")
      .stringOrNull(s.nextPass ? std::optional(Rfc3339(*s.nextPass, s.passMinute.utcOffset))
                               : std::nullopt);
  json.key("nextJob");
  if (s.nextDue) {
    json.beginObject().key("key").string(s.nextDue->job->key);
    json.key("at").string(Rfc3339(s.nextDue->run.epoch, s.nextDue->run.utcOffset));
    json.end();
  } else {
    json.null();
  }
  WriteExtras(json, s.extras);
  json.key("attention").strings(s.attention);
  json.end();
  return json.text();
}

}  // namespace velmora::inspect
