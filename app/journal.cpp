#include "app/journal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/civil.h"

namespace velmora {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  if (n == 0 || text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && b(1) < 0xA0) return 0;
  if (c == 0xED && b(1) > 0x9F) return 0;
  if (c == 0xF0 && b(1) < 0x90) return 0;
  if (c == 0xF4 && b(1) > 0x8F) return 0;
  return n;
}

// The code point of a well-formed sequence of n bytes (n from Utf8Length).
char32_t CodePoint(std::string_view sequence, std::size_t n) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  if (n == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (n == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// Characters that are valid text but change how a line shows: C1 controls (U+009B starts a
// terminal escape like ESC [), marks, overrides and isolates that reorder what follows (a
// key can show as another key), and the line and paragraph separators some viewers break at.
bool HidesOrReorders(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Decimal(std::int64_t value) {
  return std::to_string(value);
}

// The start of the minute that holds a moment, in seconds since the epoch.
std::string MinuteStart(const platform::LocalTime& moment) {
  return Decimal(FloorDiv(moment.epoch, 60) * 60);
}

std::string LocalMinuteText(const platform::LocalTime& moment) {
  return FormatMinute(WallMinute(moment.epoch + moment.utcOffset));
}

platform::LogRecord Record(journal::RecordKind kind, platform::Priority priority,
                           std::string message, ServerType edition) {
  platform::LogRecord record{kind, priority, std::move(message), {}};
  record.fields.emplace_back(journal::kEdition, Decimal(edition));
  return record;
}

}  // namespace

std::string EscapeForLog(std::string_view text, std::size_t cap) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (out.size() >= cap) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? Utf8Length(text.substr(i)) : 0; n != 0) {
      if (const char32_t point = CodePoint(text.substr(i), n); HidesOrReorders(point)) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(point));
        out += escaped;
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
    }
  }
  return out;
}

std::string QuoteArguments(const std::vector<std::string>& arguments, std::size_t cap) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (out.size() >= cap) {
      out += " ...";
      break;
    }
    if (!out.empty()) out += ' ';
    std::string quoted = EscapeForLog(argument, cap);
    // A double quote inside an argument is escaped so the quoting stays readable.
    std::string safe;
    for (char c : quoted) {
      if (c == '"') safe += '\\';
      safe += c;
    }
    out += '"' + safe + '"';
  }
  return out;
}

platform::LogRecord SchedulerStartedRecord(ServerType edition, const std::string& schedulePath,
                                           const platform::ClockInfo& clock,
                                           std::string_view version) {
  static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  platform::LogRecord record = Record(
      journal::RecordKind::SchedulerStarted, platform::Priority::Info,
      "scheduling for " + std::string(AppNameByServerType(edition).value_or("?")) + " (edition " +
          Decimal(edition) + ", version " + std::string(version) + "): schedule " +
          (schedulePath.empty() ? std::string("unknown") : EscapeForLog(schedulePath, 1000)) +
          ", time zone " + EscapeForLog(clock.zone) + ", weeks start on " +
          kDays[(clock.firstWeekday % 7 + 7) % 7],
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
  std::snprintf(duration, sizeof duration, "%.1f s", child.seconds);
  std::string message = "job " + EscapeForLog(child.label) + " (pid " + Decimal(child.pid) + ")";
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

platform::LogRecord ScheduleNotUsedRecord(ServerType edition, const std::string& schedulePath,
                                          std::string_view description,
                                          std::string_view reasonCode) {
  platform::LogRecord record =
      Record(journal::RecordKind::ScheduleNotUsed, platform::Priority::Error,
             "schedule not used: " + EscapeForLog(description, 1000), edition);
  record.fields.emplace_back(journal::kReason, std::string(reasonCode));
  record.fields.emplace_back(journal::kSchedule, schedulePath);
  return record;
}

platform::LogRecord MinutesUntestedRecord(ServerType edition, const platform::LocalTime& first,
                                          const platform::LocalTime& last, std::int64_t count) {
  platform::LogRecord record = Record(
      journal::RecordKind::MinutesUntested, platform::Priority::Info,
      "no pass tested the minutes from " + LocalMinuteText(first) + " to " + LocalMinuteText(last) +
          " (" + Decimal(count) + " in all); jobs due then did not run",
      edition);
  record.fields.emplace_back(journal::kFrom, MinuteStart(first));
  record.fields.emplace_back(journal::kTo, MinuteStart(last));
  return record;
}

void RepeatedLines::write(platform::Priority priority, std::string_view message) {
  if (priority != platform::Priority::Error) return log_.write(priority, message);
  write(platform::LogRecord{journal::RecordKind::Other, priority, std::string(message), {}});
}

void RepeatedLines::write(const platform::LogRecord& record) {
  if (record.priority != platform::Priority::Error) return log_.write(record);
  auto it = seen_.find(record.message);
  if (it == seen_.end()) {
    seen_.emplace(record.message, Seen{.latest = record});
    log_.write(record);
    return;
  }
  Seen& seen = it->second;
  ++seen.repeats;
  seen.cameThisPass = true;
  seen.latest = record;
}

void RepeatedLines::writeCount(const Seen& seen) {
  if (seen.repeats == 1) return log_.write(seen.latest);
  platform::LogRecord count = seen.latest;
  count.message += " (repeated " + Decimal(seen.repeats) + " times)";
  count.fields.emplace_back(journal::kRepeated, Decimal(seen.repeats));
  log_.write(count);
}

void RepeatedLines::endPass(std::int64_t now) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& seen = it->second;
    if (!seen.cameThisPass) {
      // The run is over: what it stood for is said now, and the line is new when it comes back.
      if (seen.repeats != 0) writeCount(seen);
      it = seen_.erase(it);
      continue;
    }
    seen.cameThisPass = false;
    if (seen.writtenAt == kThisPass) {
      seen.writtenAt = now;
      ++it;
      continue;
    }
    // A clock set back counts as an hour gone by rather than as a quiet spell without end.
    const std::int64_t since = now - seen.writtenAt;
    if (since < 0 || since >= kQuietSeconds) {
      if (seen.repeats != 0) writeCount(seen);
      seen.writtenAt = now;
      seen.repeats = 0;
    }
    ++it;
  }
}

}  // namespace velmora
