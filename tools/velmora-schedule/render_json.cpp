#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {

namespace {

constexpr std::int64_t kUsec = 1000000;

void OptionalNumber(JsonWriter& json, std::string_view key, std::optional<std::int64_t> value) {
  json.key(key);
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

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

void WriteStart(JsonWriter& json, const std::optional<StartRecord>& start) {
  json.key("started");
  if (!start) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("at").string(Rfc3339(start->atUsec / kUsec, start->utcOffset));
  OptionalNumber(json, "pid", start->pid);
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
  json.end().end();
}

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
  const bool refused = due.outcome == DueMinute::Outcome::Refused;
  json.key("reason").stringOrNull(refused ? std::optional(due.reason) : std::nullopt);
  json.key("message").stringOrNull(refused ? std::optional(due.message) : std::nullopt);
  json.key("why").stringOrNull(due.why == DueMinute::Why::None ? std::nullopt
                               : due.why == DueMinute::Why::NoPass
                                   ? std::optional<std::string>("no-pass")
                                   : std::optional<std::string>("scheduler-not-running"));
  json.end();
}

void WriteUnmatched(JsonWriter& json, const UnmatchedStart& extra) {
  json.beginObject();
  json.key("why").string(extra.why == UnmatchedStart::Why::Again           ? "again"
                         : extra.why == UnmatchedStart::Why::OtherSchedule ? "other-schedule"
                                                                           : "not-due");
  json.key("minute");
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

std::string LastJson(const LastFindings& findings) {
  JsonWriter json;
  json.beginObject();
  json.key("schedule").string(findings.schedulePath);
  if (findings.problem) {
    json.key("error").beginObject();
    json.key("code").string(findings.problem->code).key("text").string(findings.problem->text);
    json.end();
  }
  json.key("journal").string(findings.journal);
  json.key("since").string(Rfc3339(findings.since, findings.sinceOffset));
  json.key("until").string(Rfc3339(findings.until, findings.untilOffset));
  json.key("jobs").beginArray();
  for (const JobHistory& history : findings.jobs) {
    json.beginObject();
    json.key("key").string(history.key);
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
  json.end();
  json.end();
  return json.text();
}

std::string ErrorJson(const std::string& code, const std::string& text) {
  JsonWriter json;
  json.beginObject();
  json.key("error").beginObject().key("code").string(code).key("text").string(text).end();
  json.end();
  return json.text();
}

}  // namespace velmora::inspect
