// SPDX-License-Identifier: MIT
// The scheduler's records read back from the systemd journal, by their MESSAGE_ID and fields
// (base/journal_record.h), never from the text of a message; and the lines a job wrote.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/journal_record.h"

namespace velmora::inspect {

struct JournalRecord {
  journal::RecordKind kind = journal::RecordKind::Other;
  std::int64_t realtimeUsec = 0;             // when the journal received it
  std::string message;                       // MESSAGE of a refusal, as the scheduler wrote it
  std::string schedule;                      // VELMORA_SCHEDULE
  std::string job;                           // VELMORA_JOB (the first, where several)
  std::vector<std::string> jobs;             // every VELMORA_JOB: a refusal may name several
  std::optional<std::int64_t> schedulerPid;  // _PID: the scheduler that wrote it
  std::optional<std::int64_t> jobPid;
  std::optional<std::int64_t> minute;  // VELMORA_MINUTE, seconds since the epoch
  std::optional<std::int64_t> exitStatus;
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> durationUsec;
  std::string reason;                // VELMORA_REASON
  std::optional<std::int64_t> from;  // VELMORA_FROM
  std::optional<std::int64_t> to;    // VELMORA_TO
};

// Records in the order of the journal's clock; a deque, so a long journal is read without
// moving what was read, and a record's address holds.
using JournalRecords = std::deque<JournalRecord>;

// Which journal and which records: the user's own journal, or copies (journal files, or a
// folder of them, as journalctl's --file and --directory take them).
struct JournalQuery {
  std::vector<std::string> files;
  std::optional<std::string> directory;
  std::string edition;                    // VELMORA_EDITION
  std::optional<std::string> job;         // only this job's starts, ends and refusals
  std::optional<std::int64_t> sinceUsec;  // records from then on, and the last start or stop
                                          // of the scheduler before then
  std::string schedule;  // the schedule whose scheduler's last start or stop is looked for
                         // before sinceUsec; empty: any
  // Only the starts and ends of these jobs (refusals and the scheduler's records whatever
  // they name); nullopt: of every job. Skips a long journal's records of other jobs cheaply.
  std::optional<std::set<std::string, std::less<>>> jobs;
};

// Why no records could be read, and the one sentence that says it.
struct JournalUnavailable {
  enum class Why {
    NoSupport,      // this build reads no journal
    NoFiles,        // the journal given or found holds no files
    SystemJournal,  // a system user's records are in the system journal, which it may not read
    CannotOpen,
    CannotRead,
  } why = Why::NoFiles;
  std::string sentence;
};

// The records of the query in the order of the journal's clock; JournalUnavailable when
// there is no journal to read.
std::variant<JournalRecords, JournalUnavailable> ReadJournal(const JournalQuery& query);

// When the first record of the query (since aside) was written: nullopt when the journal holds
// none; JournalUnavailable when there is no journal to read.
std::variant<std::optional<std::int64_t>, JournalUnavailable> FirstRecordUsec(
    const JournalQuery& query);

// The lines a job's process wrote to the journal: journald stamps each line with the pid of
// the process that wrote it, so these are the lines of that pid from `fromUsec` to `toUsec`
// (lines of the job's own children carry their own pids and are not among them).
struct JobLines {
  std::vector<std::string> last;  // the latest ones, at most the number asked for, in order
  std::size_t total = 0;          // how many the span holds
};
JobLines ReadJobLines(const JournalQuery& query, std::int64_t pid, std::int64_t fromUsec,
                      std::int64_t toUsec, std::size_t count);

}  // namespace velmora::inspect
