// SPDX-License-Identifier: MIT
// What the scheduler tells the systemd journal besides its text: one kind per sort of line, each
// with a fixed MESSAGE_ID, and the names of the fields it carries. The scheduler writes these
// and velmora-schedule reads them back, so both take them from here and nobody parses a
// message's text.
#pragma once

#include <string_view>

namespace velmora::journal {

enum class RecordKind {
  Other,                // any other line: text and priority only
  SchedulerStarted,     // "scheduling for ..."
  SchedulerStopping,    // the scheduler ends (by a signal, or for good)
  JobStarted,           // "started job ..."
  JobEnded,             // "job ... exited with status ..." / "... was ended by signal ..."
  JobRefused,           // a due job that could not be started
  ScheduleNotUsed,      // "schedule not used: ..."
  MinutesUntested,      // "no pass tested the minutes from ..."
  ClockWentBack,        // the clock was set back: minutes are tested again
  LogLinesDropped,      // "3 log lines were dropped: the journal did not take them"
  ReloadRequested,      // "reloading on SIGHUP"
  SignalIgnored,        // "ignoring SIGUSR1"
  AnotherScheduler,     // "another scheduler (pid 7) is running ...; this one stops"
  LockTaken,            // the lock was taken again, or in its new place
  LockLost,             // "the lock file ... was removed or replaced"
  LockFailed,           // "error when locking ...": said once until the lock is had
  RunLoopFailed,        // the run loop could not start, or stopped on an error
  ScheduleLoadedAgain,  // a schedule that was not used is used again
  PassStopped,          // a stop request ended a pass before all its due jobs started
  UnknownEdition,       // "error: unknown app type": the build serves no edition
  DuplicateKeys,        // job keys that appear more than once in the schedule
  CommandFileFailed,    // "error in writing file: ..."
  TestedMinuteRecord,   // the record of the last tested minute: not valid, or not written
  LockUnchecked,        // the lock file's path could not be looked at: the lock is kept
  LockAwaited,          // no lock yet, so no job starts: said once, and when the reason changes
  FolderFailed,         // "error when creating path ...", or no data folder to make it in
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
    case RecordKind::LogLinesDropped:
      return "2261c9b5bc094541b1e5f4369c1e8159";
    case RecordKind::ReloadRequested:
      return "b51e93faf6764a2dbe4abbb1f2020b8e";
    case RecordKind::SignalIgnored:
      return "f7468f3fb4754553a2b6f13ac1909f51";
    case RecordKind::AnotherScheduler:
      return "799afa44e0d84f8aae2e0c456ffbf916";
    case RecordKind::LockTaken:
      return "235ee7a2aae04af19f52abc4e4597c5f";
    case RecordKind::LockLost:
      return "16d5574837714f0998edd278f86602e8";
    case RecordKind::LockFailed:
      return "8764b668b4b84f0bb4c02d3b11dc3d25";
    case RecordKind::RunLoopFailed:
      return "6f3ebfa3d4ac451ea6c584064c4b93da";
    case RecordKind::ScheduleLoadedAgain:
      return "2add6015b37e476bad506a2889b6ebb3";
    case RecordKind::PassStopped:
      return "94df2bc2ac0140f79cc3c15dade81119";
    case RecordKind::UnknownEdition:
      return "1837bc5098d841a5aef56e1c4779ed32";
    case RecordKind::DuplicateKeys:
      return "3eb919ec957249db971b05303ba2bf4f";
    case RecordKind::CommandFileFailed:
      return "5c0e2f7d9b8a4e61a3f0c7d2e9b14a68";
    case RecordKind::TestedMinuteRecord:
      return "45fa2ac1eb6f4d959ee0a0aca6a52818";
    case RecordKind::LockUnchecked:
      return "51f3e7a66a2d45b9899ce70edb326f21";
    case RecordKind::LockAwaited:
      return "8e69c6b2b6bc4141bb3109d7dd11cc9b";
    case RecordKind::FolderFailed:
      return "432feaf32a10492ca9bfa7260e63d6cf";
    case RecordKind::Other:
      break;
  }
  return {};
}

// Field names. Every record the scheduler's delegate writes carries kEdition (the shell's own,
// about signals, the lock and the run loop, do not: the shell serves any edition); the others
// as listed.
inline constexpr std::string_view kEdition = "VELMORA_EDITION";    // edition code, e.g. "6"
inline constexpr std::string_view kSchedule = "VELMORA_SCHEDULE";  // path of schedule.plist
inline constexpr std::string_view kVersion = "VELMORA_VERSION";    // SchedulerStarted
// JobStarted, JobEnded, JobRefused: the job key (raw bytes, not escaped).
inline constexpr std::string_view kJob = "VELMORA_JOB";
// JobRefused for more than one job (then without kJob): how many jobs the line stands for;
// PassStopped: the due jobs not started; DuplicateKeys: the keys that appear more than once
// (each of the first of them also in a kJob).
inline constexpr std::string_view kJobCount = "VELMORA_JOB_COUNT";
inline constexpr std::string_view kJobPid = "VELMORA_JOB_PID";  // JobStarted, JobEnded
// JobStarted, JobRefused: the tested minute, its start as seconds since the epoch (UTC).
inline constexpr std::string_view kMinute = "VELMORA_MINUTE";
inline constexpr std::string_view kExitStatus = "VELMORA_EXIT_STATUS";  // JobEnded, when it exited
// JobEnded: the signal that ended the job; SchedulerStopping: the signal that stopped it;
// ReloadRequested, SignalIgnored: the signal that came.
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
// LogLinesDropped: how many lines the journal did not take.
inline constexpr std::string_view kCount = "VELMORA_COUNT";
// AnotherScheduler, LockTaken, LockLost, LockFailed, LockUnchecked, and TestedMinuteRecord
// when written at a stop: the lock's file.
inline constexpr std::string_view kLock = "VELMORA_LOCK";
// AnotherScheduler: the pid of the scheduler that holds the lock, when it is known.
inline constexpr std::string_view kHolderPid = "VELMORA_HOLDER_PID";
// LockFailed, LockUnchecked: the error number, where one is known (the journal's own field for
// it).
inline constexpr std::string_view kErrno = "ERRNO";
// What journald stamps on the scheduler's records as _COMM: the kernel's name of the process,
// the file name velmora-scheduler cut to 15 bytes. Unlike every field above, a client cannot
// choose it for a record it sends, so velmora-schedule reads only records that carry it.
inline constexpr std::string_view kSchedulerComm = "velmora-schedul";
// The scheduler's own records carry this identifier; the lines its jobs print carry another
// (the unit's SyslogIdentifier=), so that nothing a job prints reads as the scheduler's.
inline constexpr std::string_view kSyslogIdentifier = "velmora-scheduler";

}  // namespace velmora::journal
