// SPDX-License-Identifier: MIT
// Log lines that a person reads in a journal: text from the schedule escaped and capped, and
// faults that repeat every pass said once, not 1,440 times a day.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "base/journal_record.h"
#include "edition/edition.h"
#include "platform/platform.h"

namespace velmora {

// The scheduler's lines, each with its record for the journal: the text people read, and the
// fields a program reads instead of the text (base/journal_record.h). Every record carries the
// edition; keys and paths are escaped in the text and raw in the fields. Minutes are given as
// moments of the minute (its start goes into the fields).

// "scheduling for Velmora for MariaDB (edition 6): schedule <path>, time zone <zone>, weeks
// start on Sunday"; an empty schedulePath is "unknown".
platform::LogRecord SchedulerStartedRecord(ServerType edition, const std::string& schedulePath,
                                           const platform::ClockInfo& clock,
                                           std::string_view version);
// "started job <key> (pid <pid>)": no arguments, which may carry credentials.
platform::LogRecord JobStartedRecord(ServerType edition, std::string_view key, int pid,
                                     const platform::LocalTime& minute);
// "job <key> (pid <pid>) exited with status 3 after 12.3 s" or "... was ended by signal 9
// after 0.5 s".
platform::LogRecord JobEndedRecord(ServerType edition, const platform::ChildExit& child);
// "error when launching <description> (job <key>)": a due job that did not start. reasonCode is
// the stable code of why, as the inspector names it.
platform::LogRecord JobRefusedRecord(ServerType edition, std::string_view key,
                                     const platform::LocalTime& minute,
                                     std::string_view description, std::string_view reasonCode);
// The due jobs of one minute that did not start for one cause, in one line: with one key as
// above; with more, "(jobs a, b and c)" or "(jobs a, b, c and 997 more)", and the count in
// kJobCount instead of the key in kJob.
platform::LogRecord JobRefusedRecord(ServerType edition, const std::vector<std::string_view>& keys,
                                     const platform::LocalTime& minute,
                                     std::string_view description, std::string_view reasonCode);
// "schedule not used: <description>".
platform::LogRecord ScheduleNotUsedRecord(ServerType edition, const std::string& schedulePath,
                                          std::string_view description,
                                          std::string_view reasonCode);
// "no pass tested the minutes from <first> to <last> (N in all); jobs due then did not run",
// with the local minutes of first and last; for a single minute, "no pass tested the minute
// <first>; jobs due then did not run".
platform::LogRecord MinutesUntestedRecord(ServerType edition, const platform::LocalTime& first,
                                          const platform::LocalTime& last, std::int64_t count);

// "schedule loaded again: <path>": a schedule that was not used is used again.
platform::LogRecord ScheduleLoadedAgainRecord(ServerType edition, const std::string& schedulePath);
// "stopping in the pass of <minute>: N due jobs not started": a stop request ended the pass.
platform::LogRecord PassStoppedRecord(ServerType edition, const platform::LocalTime& minute,
                                      std::size_t notStarted);
// "error: unknown app type": the build serves no edition, and the scheduler halts for good.
platform::LogRecord UnknownEditionRecord();
// "duplicate job keys in <path>, the last entry of each is used: "a", "b" and 3 more".
platform::LogRecord DuplicateKeysRecord(ServerType edition, const std::string& schedulePath,
                                        const std::vector<std::string>& keys);
// "error in writing file: <description>".
platform::LogRecord CommandFileFailedRecord(ServerType edition, std::string_view description);

// "2026-12-17 09:07", the local time of a moment, from its epoch and UTC offset.
std::string FormatLocalMinute(const platform::LocalTime& moment);

// A record made elsewhere (the shell's stop line) with the edition field every record carries.
platform::LogRecord WithEdition(platform::LogRecord record, ServerType edition);

// "the clock went back from <last> to <now>; the minutes between are tested again": the clock
// itself was set back (not a change of daylight-saving time), so jobs due in between run twice.
platform::LogRecord ClockWentBackRecord(ServerType edition, const platform::LocalTime& last,
                                        const platform::LocalTime& now);

// "the record of the last tested minute in <file> is not valid and was ignored: <minute> is
// tested whether or not a scheduler tested it before" (information): at the first pass, when
// what stood in the file was no sane record.
platform::LogRecord TestedMinuteRecordIgnoredRecord(ServerType edition, const std::string& file,
                                                    const platform::LocalTime& minute);
// "the tested minute could not be recorded: <file>: <the system's words>; a restart may test it
// again" (error): said when the failure comes or changes, not at every pass.
platform::LogRecord TestedMinuteNotRecordedRecord(ServerType edition, std::string_view description);

// The log of a pass. Error lines are those that faults write every pass (or every time a job is
// due). A line is written the first time its text comes; while it keeps coming, pass after
// pass, at most once an hour, then with the number of times it stood for: "... (repeated 60
// times)". The first pass without it ends the run: its count, if any, is written, and when the
// line comes again it is written as new. A new line waits for the end of its pass, so the count
// of a fault it took the place of comes before it. Information lines pass through.
class RepeatedLines final : public platform::Log {
 public:
  static constexpr std::int64_t kQuietSeconds = 3600;

  explicit RepeatedLines(platform::Log& log) : log_(log) {}
  using Log::write;
  void write(platform::Priority priority, std::string_view message) override;
  // A repeat keeps the fields of its latest record, for the count's record (with kRepeated).
  void write(const platform::LogRecord& record) override;
  // At the end of the pass at now (seconds since the epoch): the lines first written in it
  // count from now; a line that kept coming for an hour has its count written; a line that did
  // not come in this pass has its count, if any, written and is forgotten, but only when the
  // pass tested a minute: a reload within a tested minute, or a pass that waits for a verdict,
  // writes no refusal, so it ends no run.
  void endPass(std::int64_t now, bool testedMinute);
  // Writes the count of every run still held back, and forgets them: the scheduler stops, and
  // what the lines stood for must not be lost with it.
  void flush();

 private:
  static constexpr std::int64_t kThisPass = INT64_MIN;
  struct Seen {
    std::int64_t writtenAt = kThisPass;
    std::int64_t repeats = 0;
    bool cameThisPass = true;
    platform::LogRecord latest;  // its message is the key's text
  };
  void writeCount(const Seen& seen);
  void writeFresh();
  platform::Log& log_;
  std::vector<platform::LogRecord> fresh_;  // new lines of this pass, written at its end
  std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace velmora
