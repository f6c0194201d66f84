// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/journal_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>

#if defined(VELMORA_HAVE_SD_JOURNAL)
#include <systemd/sd-journal.h>
#endif

namespace velmora::inspect {

namespace {

// The one place the sentences of JournalUnavailable are written. where: what was read;
// detail: the system's error text, where there is one.
JournalUnavailable Unavailable(JournalUnavailable::Why why, const std::string& where = "",
                               const std::string& detail = "") {
  using Why = JournalUnavailable::Why;
  switch (why) {
    case Why::NoSupport:
      return {why,
              "there is no journal to read: this build of velmora-schedule has no systemd "
              "journal support."};
    case Why::NoFiles:
      return {why, "there is no journal to read: " + where + " holds no journal files."};
    case Why::SystemJournal:
      return {why,
              "cannot read this user's records: journald keeps the entries of a system user "
              "(user id " +
                  std::to_string(getuid()) +
                  ", up to 999) in the system journal, which only root and the groups adm and "
                  "systemd-journal may read. Add this user to one of them (usermod -a -G "
                  "systemd-journal USER, then log in again), or read as root: journalctl _UID=" +
                  std::to_string(getuid()) + "."};
    case Why::CannotOpen:
      return {why, "cannot open " + where + ": " + detail + "."};
    case Why::CannotRead:
      break;
  }
  return {Why::CannotRead, "cannot read " + where + ": " + detail + "."};
}

}  // namespace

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
  std::optional<uid_t> uid;  // only this user's entries: a system user reads the system journal
  std::string where;
};

int AddMatch(sd_journal* j, std::string_view field, std::string_view value) {
  const std::string match = std::string(field) + "=" + std::string(value);
  return sd_journal_add_match(j, match.data(), match.size());
}

// This edition's records, of this user where the journal holds others' too, that the scheduler
// sent. A job runs as the same user and can send records with every field the scheduler writes
// (a forged "exited with status 0"), but not the fields journald adds: _COMM, the name of the
// process that sent it, is the scheduler's only in the scheduler (a job runs the edition's
// main executable). _COMM rather than _EXE: it still holds for a file installed under a longer
// name that keeps the first 15 bytes, and for the last record of a scheduler that has exited
// before journald reads it (the kernel keeps a process's name until it is reaped; the link to
// its executable goes at exit). Neither holds against a process of this user that sets out to
// pass for the scheduler (it can rename itself, or run any program copied to that name): the
// check keeps out what other programs send in their own name.
int AddCommon(sd_journal* j, const JournalQuery& query, std::optional<uid_t> uid) {
  int rc = AddMatch(j, journal::kEdition, query.edition);
  if (rc >= 0) rc = AddMatch(j, "_COMM", journal::kSchedulerComm);
  if (uid && rc >= 0) rc = AddMatch(j, "_UID", std::to_string(*uid));
  return rc;
}

// (a job record, of these jobs) OR (a scheduler record), each of this edition; a field given
// twice within one term is OR'ed by the journal, distinct fields AND'ed. jobs: nullopt, of any
// job; empty, no job record at all.
int AddMatches(sd_journal* j, const JournalQuery& query, std::optional<uid_t> uid,
               const std::optional<std::vector<std::string>>& jobs) {
  int rc = 0;
  if (!jobs || !jobs->empty()) {
    for (RecordKind kind : kJobKinds) {
      rc = rc < 0 ? rc : AddMatch(j, "MESSAGE_ID", journal::MessageId(kind));
    }
    if (jobs) {
      for (const std::string& job : *jobs) rc = rc < 0 ? rc : AddMatch(j, journal::kJob, job);
    }
    rc = rc < 0 ? rc : AddCommon(j, query, uid);
    rc = rc < 0 ? rc : sd_journal_add_disjunction(j);
  }
  for (RecordKind kind : kSchedulerKinds) {
    rc = rc < 0 ? rc : AddMatch(j, "MESSAGE_ID", journal::MessageId(kind));
  }
  return rc < 0 ? rc : AddCommon(j, query, uid);
}

std::optional<std::int64_t> NumberOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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

// Takes one field of an entry into the record: the names the scheduler writes, and _PID;
// MESSAGE into `message`, which only some kinds keep.
void Take(JournalRecord& record, std::string& message, std::string_view name,
          std::string_view value) {
  constexpr std::string_view kPrefix = "VELMORA_";
  if (name.substr(0, kPrefix.size()) == kPrefix) {
    if (name == journal::kJob) {
      // The first in `job`; all of them in `jobs` only when there are several.
      if (record.job.empty() && record.jobs.empty()) {
        record.job = std::string(value);
      } else {
        if (record.jobs.empty()) record.jobs.push_back(record.job);
        record.jobs.emplace_back(value);
      }
    } else if (name == journal::kMinute) {
      record.minute = NumberOf(value);
    } else if (name == journal::kJobPid) {
      record.jobPid = NumberOf(value);
    } else if (name == journal::kSchedule) {
      record.schedule = std::string(value);
    } else if (name == journal::kExitStatus) {
      record.exitStatus = NumberOf(value);
    } else if (name == journal::kSignal) {
      record.signal = NumberOf(value);
    } else if (name == journal::kDurationUsec) {
      record.durationUsec = NumberOf(value);
    } else if (name == journal::kReason) {
      record.reason = std::string(value);
    } else if (name == journal::kFrom) {
      record.from = NumberOf(value);
    } else if (name == journal::kTo) {
      record.to = NumberOf(value);
    }
  } else if (name == "MESSAGE_ID") {
    record.kind = KindOf(value);
  } else if (name == "MESSAGE") {
    message.assign(value);
  } else if (name == "_PID") {
    record.schedulerPid = NumberOf(value);
  }
}

// The entry at the read position, its fields taken in one pass over its data. Only a refusal
// keeps its message (last shows the line the scheduler logged for it).
JournalRecord ReadEntry(sd_journal* j) {
  JournalRecord record;
  static std::string message;  // one buffer for every entry: the reader runs on one thread
  message.clear();
  std::uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(j, &usec) >= 0)
    record.realtimeUsec = static_cast<std::int64_t>(usec);
  const void* data = nullptr;
  std::size_t length = 0;
  sd_journal_restart_data(j);
  while (sd_journal_enumerate_data(j, &data, &length) > 0) {
    const std::string_view field(static_cast<const char*>(data), length);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    Take(record, message, field.substr(0, equals), field.substr(equals + 1));
  }
  // Only a refusal names several jobs; any other record keeps its first.
  if (record.kind != RecordKind::JobRefused) {
    record.jobs.clear();
  } else {
    record.message = message;
    if (record.jobs.empty() && !record.job.empty()) record.jobs.push_back(record.job);
  }
  return record;
}

// The value of one field of the entry at the read position, valid until the next read.
std::optional<std::string_view> FieldOf(sd_journal* j, std::string_view name) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (sd_journal_get_data(j, std::string(name).c_str(), &data, &length) < 0) return std::nullopt;
  const std::string_view field(static_cast<const char*>(data), length);
  if (field.size() <= name.size() || field[name.size()] != '=') return std::nullopt;
  return field.substr(name.size() + 1);
}

// Whether the entry is worth reading: a start or end of one of these jobs, or any other record.
bool OfJobs(sd_journal* j, const std::set<std::string, std::less<>>& jobs) {
  const std::optional<std::string_view> id = FieldOf(j, "MESSAGE_ID");
  if (!id) return true;
  const RecordKind kind = KindOf(*id);
  if (kind != RecordKind::JobStarted && kind != RecordKind::JobEnded) return true;
  const std::optional<std::string_view> job = FieldOf(j, journal::kJob);
  return !job || jobs.find(*job) != jobs.end();
}

std::string Described(int rc) {
  return std::strerror(rc < 0 ? -rc : rc);
}

// Whether a journal file of the system lies where this user cannot read it.
bool SystemJournalUnreadable() {
  namespace fs = std::filesystem;
  for (const char* root : {"/var/log/journal", "/run/log/journal"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it.depth() > 1) continue;
      const fs::path& path = it->path();
      if (path.extension() == ".journal" && access(path.c_str(), R_OK) != 0) return true;
    }
  }
  return false;
}

// Opens the journal of the query (no matches yet); why not, when it cannot.
std::optional<JournalUnavailable> Open(Journal& journal, const JournalQuery& query) {
  using Why = JournalUnavailable::Why;
  int rc = 0;
  bool systemUser = false;
  if (!query.files.empty()) {
    std::vector<const char*> paths;
    for (const std::string& file : query.files) paths.push_back(file.c_str());
    paths.push_back(nullptr);
    rc = sd_journal_open_files(&journal.j_, paths.data(), 0);
    journal.where = query.files.size() == 1 ? "the journal file " + query.files.front()
                                            : "the journal files given";
  } else if (query.directory) {
    rc = sd_journal_open_directory(&journal.j_, query.directory->c_str(), 0);
    journal.where = "the journal folder " + *query.directory;
  } else {
    // The user's own journal, as journalctl --user reads it; a system user's records are in
    // the system journal, among others': only its own are taken.
    int flags = SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER;
    if (getuid() <= kLastSystemUid) {
      flags |= SD_JOURNAL_SYSTEM;
      journal.uid = getuid();
      systemUser = getuid() != 0;
    }
    rc = sd_journal_open(&journal.j_, flags);
    journal.where = "this user's journal";
  }
  if (rc < 0) return Unavailable(Why::CannotOpen, journal.where, Described(rc));
  std::uint64_t bytes = 0;
  if (sd_journal_get_usage(journal.j_, &bytes) < 0 || bytes == 0) {
    return Unavailable(systemUser && SystemJournalUnreadable() ? Why::SystemJournal : Why::NoFiles,
                       journal.where);
  }
  // A job key may be long; a longer message is cut, which only people read.
  sd_journal_set_data_threshold(journal.j_, 65536);
  return std::nullopt;
}

// The jobs whose records are to be read: the one asked for; else those of query.jobs that the
// journal names at all (the journal keeps each field's values apart, so asking is cheap, and
// matching them lets the journal skip other jobs' records), up to a number whose matches stay
// cheap to follow; nullopt: any job.
std::optional<std::vector<std::string>> JobsToMatch(sd_journal* j, const JournalQuery& query) {
  if (query.job) return std::vector<std::string>{*query.job};
  if (!query.jobs) return std::nullopt;
  constexpr std::size_t kMostMatched = 64;
  std::vector<std::string> present;
  if (sd_journal_query_unique(j, std::string(journal::kJob).c_str()) < 0) return std::nullopt;
  const void* data = nullptr;
  std::size_t length = 0;
  const std::size_t prefix = journal::kJob.size() + 1;
  SD_JOURNAL_FOREACH_UNIQUE(j, data, length) {
    if (length < prefix) continue;
    const std::string_view value(static_cast<const char*>(data) + prefix, length - prefix);
    if (query.jobs->find(value) == query.jobs->end()) continue;
    if (present.size() == kMostMatched) return std::nullopt;
    present.emplace_back(value);
  }
  return present;
}

std::optional<JournalUnavailable> OpenWithMatches(Journal& journal, const JournalQuery& query) {
  if (std::optional<JournalUnavailable> none = Open(journal, query)) return none;
  const int rc = AddMatches(journal.j_, query, journal.uid, JobsToMatch(journal.j_, query));
  if (rc < 0) return Unavailable(JournalUnavailable::Why::CannotRead, journal.where, Described(rc));
  return std::nullopt;
}

// The last start or stop of the query's scheduler before `since`: found by its MESSAGE_ID,
// which the journal indexes, so the look back costs a few lookups however long the journal.
std::optional<JournalRecord> LastStateBefore(Journal& journal, const JournalQuery& query,
                                             std::uint64_t since) {
  sd_journal* j = journal.j_;
  sd_journal_flush_matches(j);
  int rc = AddMatch(j, "MESSAGE_ID", journal::MessageId(RecordKind::SchedulerStarted));
  rc = rc < 0 ? rc : AddMatch(j, "MESSAGE_ID", journal::MessageId(RecordKind::SchedulerStopping));
  rc = rc < 0 ? rc : AddCommon(j, query, journal.uid);
  if (!query.schedule.empty()) rc = rc < 0 ? rc : AddMatch(j, journal::kSchedule, query.schedule);
  std::optional<JournalRecord> found;
  if (rc >= 0 && sd_journal_seek_realtime_usec(j, since) >= 0 && sd_journal_previous(j) > 0) {
    JournalRecord record = ReadEntry(j);
    if (record.realtimeUsec < static_cast<std::int64_t>(since)) found = std::move(record);
  }
  sd_journal_flush_matches(j);
  return found;
}

}  // namespace

std::variant<JournalRecords, JournalUnavailable> ReadJournal(const JournalQuery& query) {
  Journal journal;
  if (std::optional<JournalUnavailable> none = Open(journal, query)) return *none;
  JournalRecords records;
  std::uint64_t since = 0;
  if (query.sinceUsec) {
    since = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *query.sinceUsec));
    if (std::optional<JournalRecord> state = LastStateBefore(journal, query, since))
      records.push_back(std::move(*state));
  }
  const std::optional<std::vector<std::string>> jobs = JobsToMatch(journal.j_, query);
  const int rc = AddMatches(journal.j_, query, journal.uid, jobs);
  if (rc < 0) return Unavailable(JournalUnavailable::Why::CannotRead, journal.where, Described(rc));
  // Too many jobs to match: the records of others are skipped as they come.
  const bool filter = query.jobs && !jobs;
  if (query.sinceUsec) {
    sd_journal_seek_realtime_usec(journal.j_, since);
  } else {
    sd_journal_seek_head(journal.j_);
  }
  while (sd_journal_next(journal.j_) > 0) {
    if (filter && !OfJobs(journal.j_, *query.jobs)) continue;
    JournalRecord record = ReadEntry(journal.j_);
    if (record.kind != RecordKind::Other) records.push_back(std::move(record));
  }
  return records;
}

std::variant<std::optional<std::int64_t>, JournalUnavailable> FirstRecordUsec(
    const JournalQuery& query) {
  Journal journal;
  if (std::optional<JournalUnavailable> none = OpenWithMatches(journal, query)) return *none;
  std::uint64_t usec = 0;
  if (sd_journal_seek_head(journal.j_) < 0 || sd_journal_next(journal.j_) <= 0 ||
      sd_journal_get_realtime_usec(journal.j_, &usec) < 0)
    return std::optional<std::int64_t>();
  return std::optional(static_cast<std::int64_t>(usec));
}

JobLines ReadJobLines(const JournalQuery& query, std::int64_t pid, std::int64_t fromUsec,
                      std::int64_t toUsec, std::size_t count) {
  JobLines lines;
  Journal journal;
  if (Open(journal, query)) return lines;
  sd_journal* j = journal.j_;
  int rc = AddMatch(j, "_PID", std::to_string(pid));
  if (journal.uid && rc >= 0) rc = AddMatch(j, "_UID", std::to_string(*journal.uid));
  if (rc < 0) return lines;
  std::deque<std::string> last;
  sd_journal_seek_realtime_usec(j, static_cast<std::uint64_t>(std::max<std::int64_t>(0, fromUsec)));
  while (sd_journal_next(j) > 0) {
    std::uint64_t usec = 0;
    if (sd_journal_get_realtime_usec(j, &usec) < 0) continue;
    if (static_cast<std::int64_t>(usec) > toUsec) break;
    if (static_cast<std::int64_t>(usec) < fromUsec) continue;
    const void* data = nullptr;
    std::size_t length = 0;
    // The scheduler's own records are not the job's lines, whatever pid wrote them.
    if (sd_journal_get_data(j, "MESSAGE_ID", &data, &length) >= 0) continue;
    if (sd_journal_get_data(j, "MESSAGE", &data, &length) < 0) continue;
    constexpr std::string_view kField = "MESSAGE=";
    const std::string_view text(static_cast<const char*>(data), length);
    if (text.substr(0, kField.size()) != kField) continue;
    ++lines.total;
    last.emplace_back(text.substr(kField.size()));
    if (last.size() > count) last.pop_front();
  }
  lines.last.assign(last.begin(), last.end());
  return lines;
}

#else

std::variant<std::optional<std::int64_t>, JournalUnavailable> FirstRecordUsec(const JournalQuery&) {
  return Unavailable(JournalUnavailable::Why::NoSupport);
}

std::variant<JournalRecords, JournalUnavailable> ReadJournal(const JournalQuery&) {
  return Unavailable(JournalUnavailable::Why::NoSupport);
}

JobLines ReadJobLines(const JournalQuery&, std::int64_t, std::int64_t, std::int64_t, std::size_t) {
  return {};
}

#endif

}  // namespace velmora::inspect
