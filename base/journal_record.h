// SPDX-License-Identifier: MIT
// What the scheduler tells the systemd journal besides its text: one kind per sort of line, each
// with a fixed MESSAGE_ID, and the names of the fields it carries. The scheduler writes these
// and velmora-schedule reads them back, so both take them from here and nobody parses a
// message's text.
#pragma once

#include <string_view>

namespace velmora::journal {

enum class RecordKind {
  Other,               // any other line: text and priority only
  SchedulerStarted,    // "scheduling for ..."
  SchedulerStopping,   // the scheduler ends (by a signal, or for good)
  JobStarted,          // "started job ..."
  JobEnded,            // "job ... exited with status ..." / "... was ended by signal ..."
  JobRefused,          // a due job that could not be started
  ScheduleNotUsed,     // "schedule not used: ..."
  MinutesUntested,     // "no pass tested the minutes from ..."
  ClockWentBack,       // the clock was set back: minutes are tested again
  TestedMinuteRecord,  // the record of the last tested minute: not valid, or not written
};

// MESSAGE_ID of each kind (none for Other). Fixed for good: journals keep them.
constexpr std::string_view MessageId(RecordKind kind) {
  switch (kind) {
    case RecordKind::SchedulerStarted:
      return "8a0511e592c54ff2b4405a02693eb533";
    case RecordKind::SchedulerStopping:
      return "83167454c4cd4063ab0606ec42b0d383";
    case RecordKind::JobStarted:
      return "fc39831b544e4f9f846a661ecc7f98ea";
    case RecordKind::JobEnded:
      return "3d2351f818a848a8a1a348de547073ea";
    case RecordKind::JobRefused:
      return "738b5b2aef8f4a769cf041d1c591cddb";
    case RecordKind::ScheduleNotUsed:
      return "aa3d3c4bb1c2424881cc275053b5ba53";
    case RecordKind::MinutesUntested:
      return "f6803422cced40cb8bd512f08864c32e";
    case RecordKind::ClockWentBack:
      return "b62416ac09474372ad78170c6b1fea32";
    case RecordKind::TestedMinuteRecord:
      return "45fa2ac1eb6f4d959ee0a0aca6a52818";
    case RecordKind::Other:
      break;
  }
  return {};
}

// Field names. Every record carries kEdition; the others as listed.
inline constexpr std::string_view kEdition = "VELMORA_EDITION";    // edition code, e.g. "6"
inline constexpr std::string_view kSchedule = "VELMORA_SCHEDULE";  // path of schedule.plist
inline constexpr std::string_view kVersion = "VELMORA_VERSION";    // SchedulerStarted
// JobStarted, JobEnded, JobRefused: the job key (raw bytes, not escaped).
inline constexpr std::string_view kJob = "VELMORA_JOB";
// JobRefused for more than one job (then without kJob): how many jobs the line stands for.
inline constexpr std::string_view kJobCount = "VELMORA_JOB_COUNT";
inline constexpr std::string_view kJobPid = "VELMORA_JOB_PID";  // JobStarted, JobEnded
// JobStarted, JobRefused: the tested minute, its start as seconds since the epoch (UTC).
inline constexpr std::string_view kMinute = "VELMORA_MINUTE";
inline constexpr std::string_view kExitStatus = "VELMORA_EXIT_STATUS";  // JobEnded, when it exited
// JobEnded: the signal that ended the job; SchedulerStopping: the signal that stopped it.
inline constexpr std::string_view kSignal = "VELMORA_SIGNAL";
inline constexpr std::string_view kDurationUsec = "VELMORA_DURATION_USEC";  // JobEnded
// JobRefused, ScheduleNotUsed: the reason's stable code (the inspector's code for it);
// TestedMinuteRecord: "invalid" or "unwritten".
inline constexpr std::string_view kReason = "VELMORA_REASON";
// MinutesUntested: first and last untested minute; ClockWentBack: the minute last tested and
// the minute the clock now reads. Each the minute's start in seconds since the epoch (UTC).
inline constexpr std::string_view kFrom = "VELMORA_FROM";
inline constexpr std::string_view kTo = "VELMORA_TO";
// Any record that stands for a run of the same line (its text ends "(repeated N times)"): N,
// the times the line came since it was last written; the other fields are those of the last
// time.
inline constexpr std::string_view kRepeated = "VELMORA_REPEATED";
inline constexpr std::string_view kSyslogIdentifier = "velmora-scheduler";

}  // namespace velmora::journal
