// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/journal_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#if defined(VELMORA_HAVE_SD_JOURNAL)
#include <systemd/sd-journal.h>
#endif

namespace velmora::inspect {

#if defined(VELMORA_HAVE_SD_JOURNAL)

namespace {

using journal::RecordKind;

constexpr RecordKind kJobKinds[] = {RecordKind::JobStarted, RecordKind::JobEnded,
                                    RecordKind::JobRefused};
constexpr RecordKind kSchedulerKinds[] = {
    RecordKind::SchedulerStarted, RecordKind::SchedulerStopping, RecordKind::MinutesUntested,
    RecordKind::ScheduleNotUsed, RecordKind::ClockWentBack};

// Uids whose processes journald writes to the system journal, not a journal of their own.
constexpr uid_t kLastSystemUid = 999;

class Journal {
 public:
  ~Journal() {
    if (j_ != nullptr) sd_journal_close(j_);
  }
  sd_journal* j_ = nullptr;
};

int AddMatch(sd_journal* j, std::string_view field, std::string_view value) {
  const std::string match = std::string(field) + "=" + std::string(value);
  return sd_journal_add_match(j, match.data(), match.size());
}

// (a job record, of this job) OR (a scheduler record), each of this edition; a field given
// twice within one term is OR'ed by the journal, distinct fields AND'ed.
int AddMatches(sd_journal* j, const JournalQuery& query, std::optional<uid_t> uid) {
  int rc = 0;
  const auto common = [&] {
    rc = rc < 0 ? rc : AddMatch(j, journal::kEdition, query.edition);
    if (uid) rc = rc < 0 ? rc : AddMatch(j, "_UID", std::to_string(*uid));
  };
  for (RecordKind kind : kJobKinds) {
    rc = rc < 0 ? rc : AddMatch(j, "MESSAGE_ID", journal::MessageId(kind));
  }
  if (query.job) rc = rc < 0 ? rc : AddMatch(j, journal::kJob, *query.job);
  common();
  rc = rc < 0 ? rc : sd_journal_add_disjunction(j);
  for (RecordKind kind : kSchedulerKinds) {
    rc = rc < 0 ? rc : AddMatch(j, "MESSAGE_ID", journal::MessageId(kind));
  }
  common();
  return rc;
}

std::optional<std::string_view> Field(sd_journal* j, std::string_view name) {
  const void* data = nullptr;
  std::size_t length = 0;
  const std::string field(name);
  if (sd_journal_get_data(j, field.c_str(), &data, &length) < 0) return std::nullopt;
  std::string_view text(static_cast<const char*>(data), length);
  if (text.size() <= name.size() || text[name.size()] != '=') return std::nullopt;
  return text.substr(name.size() + 1);
}

std::string Text(sd_journal* j, std::string_view name) {
  return std::string(Field(j, name).value_or(""));
}

std::optional<std::int64_t> Number(sd_journal* j, std::string_view name) {
  const std::optional<std::string_view> text = Field(j, name);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Every value of a field that an entry holds more than once.
std::vector<std::string> AllOf(sd_journal* j, std::string_view name) {
  std::vector<std::string> values;
  const void* data = nullptr;
  std::size_t length = 0;
  sd_journal_restart_data(j);
  while (sd_journal_enumerate_data(j, &data, &length) > 0) {
    const std::string_view text(static_cast<const char*>(data), length);
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == '=')
      values.emplace_back(text.substr(name.size() + 1));
  }
  return values;
}

RecordKind KindOf(std::string_view id) {
  for (RecordKind kind : kJobKinds) {
    if (journal::MessageId(kind) == id) return kind;
  }
  for (RecordKind kind : kSchedulerKinds) {
    if (journal::MessageId(kind) == id) return kind;
  }
  return RecordKind::Other;
}

JournalRecord ReadEntry(sd_journal* j) {
  JournalRecord record;
  record.kind = KindOf(Field(j, "MESSAGE_ID").value_or(""));
  std::uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(j, &usec) >= 0)
    record.realtimeUsec = static_cast<std::int64_t>(usec);
  record.message = Text(j, "MESSAGE");
  record.schedule = Text(j, journal::kSchedule);
  record.job = Text(j, journal::kJob);
  if (record.kind == RecordKind::JobRefused) record.jobs = AllOf(j, journal::kJob);
  record.schedulerPid = Number(j, "_PID");
  record.jobPid = Number(j, journal::kJobPid);
  record.minute = Number(j, journal::kMinute);
  record.exitStatus = Number(j, journal::kExitStatus);
  record.signal = Number(j, journal::kSignal);
  record.durationUsec = Number(j, journal::kDurationUsec);
  record.reason = Text(j, journal::kReason);
  record.from = Number(j, journal::kFrom);
  record.to = Number(j, journal::kTo);
  return record;
}

std::string Described(int rc) {
  return std::strerror(rc < 0 ? -rc : rc);
}

// Opens the journal of the query with its matches; the sentence when there is none.
std::optional<JournalUnavailable> Open(Journal& journal, const JournalQuery& query) {
  int rc = 0;
  std::optional<uid_t> uid;
  std::string where;
  if (!query.files.empty()) {
    std::vector<const char*> paths;
    for (const std::string& file : query.files) paths.push_back(file.c_str());
    paths.push_back(nullptr);
    rc = sd_journal_open_files(&journal.j_, paths.data(), 0);
    where = query.files.size() == 1 ? "the journal file " + query.files.front()
                                    : "the journal files given";
  } else if (query.directory) {
    rc = sd_journal_open_directory(&journal.j_, query.directory->c_str(), 0);
    where = "the journal folder " + *query.directory;
  } else {
    // The user's own journal, as journalctl --user reads it; a system user's records are in
    // the system journal, among others': only its own are taken.
    int flags = SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER;
    if (getuid() <= kLastSystemUid) {
      flags |= SD_JOURNAL_SYSTEM;
      uid = getuid();
    }
    rc = sd_journal_open(&journal.j_, flags);
    where = "this user's journal";
  }
  if (rc < 0) return JournalUnavailable{"cannot open " + where + ": " + Described(rc) + "."};
  std::uint64_t bytes = 0;
  if (sd_journal_get_usage(journal.j_, &bytes) < 0 || bytes == 0)
    return JournalUnavailable{"there is no journal to read: " + where + " holds no journal files."};
  // A job key may be long; a longer message is cut, which only people read.
  sd_journal_set_data_threshold(journal.j_, 65536);
  rc = AddMatches(journal.j_, query, uid);
  if (rc < 0) return JournalUnavailable{"cannot read " + where + ": " + Described(rc) + "."};
  return std::nullopt;
}

// The last start or stop of the scheduler before the read position, looking back over at
// most a bounded number of records.
std::optional<JournalRecord> LastStateBefore(sd_journal* j) {
  constexpr int kLookBack = 100000;
  for (int i = 0; i < kLookBack && sd_journal_previous(j) > 0; ++i) {
    const RecordKind kind = KindOf(Field(j, "MESSAGE_ID").value_or(""));
    if (kind == RecordKind::SchedulerStarted || kind == RecordKind::SchedulerStopping)
      return ReadEntry(j);
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<JournalRecord>, JournalUnavailable> ReadJournal(
    const JournalQuery& query) {
  Journal journal;
  if (std::optional<JournalUnavailable> none = Open(journal, query)) return *none;
  std::vector<JournalRecord> records;
  if (query.sinceUsec) {
    const std::uint64_t since =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, *query.sinceUsec));
    if (sd_journal_seek_realtime_usec(journal.j_, since) >= 0) {
      if (std::optional<JournalRecord> state = LastStateBefore(journal.j_))
        records.push_back(std::move(*state));
    }
    sd_journal_seek_realtime_usec(journal.j_, since);
  } else {
    sd_journal_seek_head(journal.j_);
  }
  while (sd_journal_next(journal.j_) > 0) {
    JournalRecord record = ReadEntry(journal.j_);
    if (record.kind != RecordKind::Other) records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::int64_t> FirstRecordUsec(const JournalQuery& query) {
  Journal journal;
  if (Open(journal, query)) return std::nullopt;
  std::uint64_t usec = 0;
  if (sd_journal_seek_head(journal.j_) < 0 || sd_journal_next(journal.j_) <= 0 ||
      sd_journal_get_realtime_usec(journal.j_, &usec) < 0)
    return std::nullopt;
  return static_cast<std::int64_t>(usec);
}

#else

std::optional<std::int64_t> FirstRecordUsec(const JournalQuery&) {
  return std::nullopt;
}

std::variant<std::vector<JournalRecord>, JournalUnavailable> ReadJournal(const JournalQuery&) {
  return JournalUnavailable{
      "there is no journal to read: this build of velmora-schedule has no systemd journal "
      "support."};
}

#endif

}  // namespace velmora::inspect
