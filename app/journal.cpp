// SPDX-License-Identifier: MIT
#include "app/journal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/civil.h"

namespace velmora {

namespace {

// Turns any whole number, the edition included, into the decimal text that both the messages and
// the journal fields use.
std::string Decimal(std::int64_t value) {
  return std::to_string(value);
}

// The start of the minute that holds a moment, in seconds since the epoch.
std::string MinuteStart(const platform::LocalTime& moment) {
  // The UTC minute, not the local one: the offset is ignored, so an epoch of 125 gives "120" in
  // any zone.
  return Decimal(FloorDiv(moment.epoch, 60) * 60);
}

// Every record starts with the edition field, and each builder below appends its own fields after
// it, so the edition is always the first field.
platform::LogRecord Record(journal::RecordKind kind, platform::Priority priority,
                           std::string message, ServerType edition) {
  platform::LogRecord record{kind, priority, std::move(message), {}};
  record.fields.emplace_back(journal::kEdition, Decimal(edition));
  return record;
}

}  // namespace

// Unlike MinuteStart, this reads the wall clock: the offset is added before the minute is
// formatted, so the message shows local time while the fields hold UTC seconds.
std::string FormatLocalMinute(const platform::LocalTime& moment) {
  return FormatMinute(WallMinute(moment.epoch + moment.utcOffset));
}

platform::LogRecord SchedulerStartedRecord(ServerType edition, const std::string& schedulePath,
                                           const platform::ClockInfo& clock,
                                           std::string_view version) {
  platform::LogRecord record = Record(
      journal::RecordKind::SchedulerStarted, platform::Priority::Info,
      "scheduling for " + std::string(AppNameByServerType(edition).value_or("?")) + " (edition " +
          Decimal(edition) + ", version " + std::string(version) + "): schedule " +
          (schedulePath.empty() ? std::string("unknown") : EscapeForLog(schedulePath, 1000)) +
          ", time zone " + EscapeForLog(clock.zone) + ", weeks start on " +
          std::string(DayName(clock.firstWeekday)),
      edition);
  if (!schedulePath.empty()) record.fields.emplace_back(journal::kSchedule, schedulePath);
  record.fields.emplace_back(journal::kVersion, std::string(version));
  return record;
}

platform::LogRecord JobStartedRecord(ServerType edition, std::string_view key, int pid,
                                     const platform::LocalTime& minute) {
  platform::LogRecord record =
      Record(journal::RecordKind::JobStarted, platform::Priority::Info,
             "started job " + EscapeForLog(key) + " (pid " + Decimal(pid) + ")", edition);
  record.fields.emplace_back(journal::kJob, std::string(key));
  record.fields.emplace_back(journal::kJobPid, Decimal(pid));
  record.fields.emplace_back(journal::kMinute, MinuteStart(minute));
  return record;
}

platform::LogRecord JobEndedRecord(ServerType edition, const platform::ChildExit& child) {
  char duration[32];
  // One decimal place, so 2.345 seconds prints as "2.3 s".
  std::snprintf(duration, sizeof duration, "%.1f s", child.seconds);
  std::string message = "job " + EscapeForLog(child.label) + " (pid " + Decimal(child.pid) + ")";
  // A nonzero signal wins, and the exit status is then neither said nor put in a field.
  if (child.signal != 0) {
    message += " was ended by signal " + Decimal(child.signal) + " after " + duration;
  } else {
    message += " exited with status " + Decimal(child.exitStatus) + " after " + duration;
  }
  platform::LogRecord record =
      Record(journal::RecordKind::JobEnded, platform::Priority::Info, std::move(message), edition);
  record.fields.emplace_back(journal::kJob, child.label);
  record.fields.emplace_back(journal::kJobPid, Decimal(child.pid));
  if (child.signal != 0) {
    record.fields.emplace_back(journal::kSignal, Decimal(child.signal));
  } else {
    record.fields.emplace_back(journal::kExitStatus, Decimal(child.exitStatus));
  }
  // A negative duration counts as zero, and the rest is rounded to whole microseconds, so 1.5 s
  // gives 1500000. Only values below 9e18, which lies under the int64 maximum, are cast. A larger
  // value gives 0, and so does NaN, which std::max passes through and which fails the comparison.
  const double usec = std::round(std::max(child.seconds, 0.0) * 1e6);
  record.fields.emplace_back(journal::kDurationUsec,
                             Decimal(usec < 9e18 ? static_cast<std::int64_t>(usec) : 0));
  return record;
}

platform::LogRecord JobRefusedRecord(ServerType edition, std::string_view key,
                                     const platform::LocalTime& minute,
                                     std::string_view description, std::string_view reasonCode) {
  platform::LogRecord record = Record(journal::RecordKind::JobRefused, platform::Priority::Error,
                                      "error when launching " + EscapeForLog(description, 1000) +
                                          " (job " + EscapeForLog(key) + ")",
                                      edition);
  record.fields.emplace_back(journal::kJob, std::string(key));
  record.fields.emplace_back(journal::kMinute, MinuteStart(minute));
  record.fields.emplace_back(journal::kReason, std::string(reasonCode));
  return record;
}

// Groups the due jobs of one pass that were refused for the same cause into a single line, so a
// long schedule refused for one reason gives one line rather than one per job.
platform::LogRecord JobRefusedRecord(ServerType edition, const std::vector<std::string_view>& keys,
                                     const platform::LocalTime& minute,
                                     std::string_view description, std::string_view reasonCode) {
  // A single key takes the one-job form, which says "job" and writes no count field.
  if (keys.size() == 1)
    return JobRefusedRecord(edition, keys.front(), minute, description, reasonCode);
  // A few keys tell which jobs; a thousand would make the line unreadable.
  constexpr std::size_t kNamed = 3;
  std::string jobs;
  // Up to four keys are all named. With more, three are named and the rest counted, so five keys
  // read "a, b, c and 2 more", never "a, b, c and 1 more".
  const std::size_t named = keys.size() <= kNamed + 1 ? keys.size() : kNamed;
  for (std::size_t i = 0; i < named; ++i) {
    // " and " goes only before the last name, and only when every key is named. Otherwise each
    // name is followed by ", ", and the " and N more" tail ends the list.
    if (i != 0) jobs += i + 1 == named && named == keys.size() ? " and " : ", ";
    jobs += EscapeForLog(keys[i]);
  }
  if (named < keys.size())
    jobs += " and " + Decimal(static_cast<std::int64_t>(keys.size() - named)) + " more";
  platform::LogRecord record = Record(
      journal::RecordKind::JobRefused, platform::Priority::Error,
      "error when launching " + EscapeForLog(description, 1000) + " (jobs " + jobs + ")", edition);
  record.fields.emplace_back(journal::kJobCount, Decimal(static_cast<std::int64_t>(keys.size())));
  // Each job by name, so a reader can tell what happened to it in this minute; a journal entry
  // holds a bounded number of fields, so a very large group names its first jobs only.
  constexpr std::size_t kJobFields = 256;
  for (std::size_t i = 0; i < keys.size() && i < kJobFields; ++i)
    record.fields.emplace_back(journal::kJob, std::string(keys[i]));
  record.fields.emplace_back(journal::kMinute, MinuteStart(minute));
  record.fields.emplace_back(journal::kReason, std::string(reasonCode));
  return record;
}

platform::LogRecord ScheduleNotUsedRecord(ServerType edition, const std::string& schedulePath,
                                          std::string_view description,
                                          std::string_view reasonCode) {
  // The schedule field is written even for an empty path, unlike in the start record.
  platform::LogRecord record =
      Record(journal::RecordKind::ScheduleNotUsed, platform::Priority::Error,
             "schedule not used: " + EscapeForLog(description, 1000), edition);
  record.fields.emplace_back(journal::kReason, std::string(reasonCode));
  record.fields.emplace_back(journal::kSchedule, schedulePath);
  return record;
}

platform::LogRecord MinutesUntestedRecord(ServerType edition, const platform::LocalTime& first,
                                          const platform::LocalTime& last, std::int64_t count) {
  // A count of 1 names only the first minute. Otherwise both ends and the count are named, and the
  // count is passed in rather than worked out from the epochs, because local and UTC gaps can
  // differ.
  const std::string minutes = count == 1 ? "the minute " + FormatLocalMinute(first)
                                         : "the minutes from " + FormatLocalMinute(first) + " to " +
                                               FormatLocalMinute(last) + " (" + Decimal(count) +
                                               " in all)";
  platform::LogRecord record =
      Record(journal::RecordKind::MinutesUntested, platform::Priority::Info,
             "no pass tested " + minutes + "; jobs due then did not run", edition);
  // Minutes that a zone change skipped on the wall clock lie in no span of UTC.
  if (first.epoch <= last.epoch) {
    // For example, if the last pass was at 12:00 UTC and this one is at 12:01 UTC, but the offset
    // grew by an hour in between, then first.epoch is 12:01 and last.epoch is 12:00. The span is
    // empty, so both fields are left out.
    record.fields.emplace_back(journal::kFrom, MinuteStart(first));
    record.fields.emplace_back(journal::kTo, MinuteStart(last));
  }
  return record;
}

platform::LogRecord ScheduleLoadedAgainRecord(ServerType edition, const std::string& schedulePath) {
  platform::LogRecord record =
      Record(journal::RecordKind::ScheduleLoadedAgain, platform::Priority::Info,
             "schedule loaded again: " + EscapeForLog(schedulePath, 1000), edition);
  record.fields.emplace_back(journal::kSchedule, schedulePath);
  return record;
}

platform::LogRecord PassStoppedRecord(ServerType edition, const platform::LocalTime& minute,
                                      std::size_t notStarted) {
  // The same text serves the message and the count field.
  const std::string count = Decimal(static_cast<std::int64_t>(notStarted));
  platform::LogRecord record = Record(journal::RecordKind::PassStopped, platform::Priority::Info,
                                      "stopping in the pass of " + FormatLocalMinute(minute) +
                                          ": " + count + " due jobs not started",
                                      edition);
  record.fields.emplace_back(journal::kMinute, MinuteStart(minute));
  record.fields.emplace_back(journal::kJobCount, count);
  return record;
}

platform::LogRecord UnknownEditionRecord() {
  // Edition 0 is written as the edition field, like the value that halted the scheduler.
  return Record(journal::RecordKind::UnknownEdition, platform::Priority::Error,
                "error: unknown app type", 0);
}

platform::LogRecord DuplicateKeysRecord(ServerType edition, const std::string& schedulePath,
                                        const std::vector<std::string>& keys) {
  // Names at most five keys, each quoted and escaped; seven keys give five names followed by "and
  // 2 more". The count field still holds all seven.
  constexpr std::size_t kNamed = 5;
  std::string text = "duplicate job keys in " + EscapeForLog(schedulePath, 1000) +
                     ", the last entry of each is used: ";
  for (std::size_t i = 0; i < keys.size() && i < kNamed; ++i)
    text += (i ? ", \"" : "\"") + EscapeForLog(keys[i], 200) + "\"";
  if (keys.size() > kNamed)
    text += " and " + Decimal(static_cast<std::int64_t>(keys.size() - kNamed)) + " more";
  platform::LogRecord record = Record(journal::RecordKind::DuplicateKeys, platform::Priority::Error,
                                      std::move(text), edition);
  record.fields.emplace_back(journal::kSchedule, schedulePath);
  record.fields.emplace_back(journal::kJobCount, Decimal(static_cast<std::int64_t>(keys.size())));
  // As for a refusal: a journal entry holds a bounded number of fields.
  constexpr std::size_t kJobFields = 256;
  for (std::size_t i = 0; i < keys.size() && i < kJobFields; ++i)
    record.fields.emplace_back(journal::kJob, keys[i]);
  return record;
}

platform::LogRecord CommandFileFailedRecord(ServerType edition, std::string_view description) {
  return Record(journal::RecordKind::CommandFileFailed, platform::Priority::Error,
                "error in writing file: " + EscapeForLog(description, 1000), edition);
}

// Takes the record by value and moves its fields into the new vector, so no field string is
// copied. The original order follows the edition.
platform::LogRecord WithEdition(platform::LogRecord record, ServerType edition) {
  // The edition first, as in every other record; built anew rather than inserted at the front,
  // which GCC's optimiser misreads as a null dereference.
  std::vector<std::pair<std::string_view, std::string>> fields;
  fields.reserve(record.fields.size() + 1);
  fields.emplace_back(journal::kEdition, Decimal(edition));
  for (auto& field : record.fields) fields.push_back(std::move(field));
  record.fields = std::move(fields);
  return record;
}

platform::LogRecord ClockWentBackRecord(ServerType edition, const platform::LocalTime& last,
                                        const platform::LocalTime& now) {
  platform::LogRecord record =
      Record(journal::RecordKind::ClockWentBack, platform::Priority::Info,
             "the clock went back from " + FormatLocalMinute(last) + " to " +
                 FormatLocalMinute(now) + "; the minutes between are tested again",
             edition);
  record.fields.emplace_back(journal::kFrom, MinuteStart(last));
  record.fields.emplace_back(journal::kTo, MinuteStart(now));
  return record;
}

platform::LogRecord TestedMinuteRecordIgnoredRecord(ServerType edition, const std::string& file,
                                                    const platform::LocalTime& minute) {
  platform::LogRecord record =
      Record(journal::RecordKind::TestedMinuteRecord, platform::Priority::Info,
             "the record of the last tested minute in " + EscapeForLog(file, 1000) +
                 " is not valid and was ignored: " + FormatLocalMinute(minute) +
                 " is tested whether or not a scheduler tested it before",
             edition);
  record.fields.emplace_back(journal::kReason, "invalid");
  record.fields.emplace_back(journal::kMinute, MinuteStart(minute));
  return record;
}

platform::LogRecord TestedMinuteNotRecordedRecord(ServerType edition,
                                                  std::string_view description) {
  platform::LogRecord record =
      Record(journal::RecordKind::TestedMinuteRecord, platform::Priority::Error,
             "the tested minute could not be recorded: " + EscapeForLog(description, 1000) +
                 "; a restart may test it again",
             edition);
  record.fields.emplace_back(journal::kReason, "unwritten");
  return record;
}

void RepeatedLines::write(platform::Priority priority, std::string_view message) {
  // Lines below error priority go straight through. Error lines become records of kind Other, so
  // they are counted like every other error record.
  if (priority != platform::Priority::Error) return log_.write(priority, message);
  write(platform::LogRecord{journal::RecordKind::Other, priority, std::string(message), {}});
}

void RepeatedLines::write(const platform::LogRecord& record) {
  if (record.priority != platform::Priority::Error) return log_.write(record);
  // Records are matched by their message text alone; two records with the same text but different
  // fields count as one line.
  auto it = seen_.find(record.message);
  if (it == seen_.end()) {
    // The first record of a line is not written here. It is queued in fresh_ and written at the
    // end of the pass or at flush.
    seen_.emplace(record.message, Seen{.latest = record});
    fresh_.push_back(record);
    return;
  }
  Seen& seen = it->second;
  // A repeat writes nothing. It is counted, and its record replaces the kept one, so the count
  // line carries the fields of the latest arrival.
  ++seen.repeats;
  seen.cameThisPass = true;
  seen.latest = record;
}

void RepeatedLines::writeCount(const Seen& seen) {
  // A single repeat is written as itself. Three repeats give the latest record with " (repeated 3
  // times)" appended to its message and a kRepeated field of 3.
  if (seen.repeats == 1) return log_.write(seen.latest);
  platform::LogRecord count = seen.latest;
  count.message += " (repeated " + Decimal(seen.repeats) + " times)";
  count.fields.emplace_back(journal::kRepeated, Decimal(seen.repeats));
  log_.write(count);
}

void RepeatedLines::writeFresh() {
  // Written in the order in which the lines first came.
  for (const platform::LogRecord& record : fresh_) log_.write(record);
  fresh_.clear();
}

void RepeatedLines::flush() {
  // At a stop, every pending count is written and then the queued new lines, so a repeat counted
  // since the last written line is not lost. Counts come out in the map's order.
  for (const auto& [text, seen] : seen_) {
    if (seen.repeats != 0) writeCount(seen);
  }
  seen_.clear();
  writeFresh();
}

void RepeatedLines::endPass(std::int64_t now, bool testedMinute) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& seen = it->second;
    // A pass that did not test its minute, one waiting for a verdict, leaves lines it did not see
    // untouched, so a short wait does not end a run.
    if (!seen.cameThisPass && !testedMinute) {
      ++it;
      continue;
    }
    if (!seen.cameThisPass) {
      // The run is over: what it stood for is said now, and the line is new when it comes back.
      if (seen.repeats != 0) writeCount(seen);
      it = seen_.erase(it);
      continue;
    }
    seen.cameThisPass = false;
    // A line first queued in this pass gets its write time stamped here, at the end of the pass,
    // so its quiet spell starts now.
    if (seen.writtenAt == kThisPass) {
      seen.writtenAt = now;
      ++it;
      continue;
    }
    // A clock set back counts as an hour gone by rather than as a quiet spell without end.
    const std::int64_t since = now - seen.writtenAt;
    // A line that keeps coming is written with its count once each kQuietSeconds after its last
    // write, and the count then starts again from zero. A negative gap, left by a clock set back,
    // writes it at once as well.
    if (since < 0 || since >= kQuietSeconds) {
      if (seen.repeats != 0) writeCount(seen);
      seen.writtenAt = now;
      seen.repeats = 0;
    }
    ++it;
  }
  // New lines go out after the counts of older ones, so within one pass the count lines come
  // first.
  writeFresh();
}

}  // namespace velmora
