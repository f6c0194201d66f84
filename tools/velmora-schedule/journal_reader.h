// SPDX-License-Identifier: MIT
// The scheduler's records read back from the systemd journal, by their MESSAGE_ID and fields
// (base/journal_record.h), never from the text of a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/journal_record.h"

namespace velmora::inspect {

struct JournalRecord {
  journal::RecordKind kind = journal::RecordKind::Other;
  std::int64_t realtimeUsec = 0;             // when the journal received it
  std::string message;                       // MESSAGE, as the scheduler wrote it for people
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

// Which journal and which records: the user's own journal, or copies (journal files, or a
// folder of them, as journalctl's --file and --directory take them).
struct JournalQuery {
  std::vector<std::string> files;
  std::optional<std::string> directory;
  std::string edition;                    // VELMORA_EDITION
  std::optional<std::string> job;         // only this job's starts, ends and refusals
  std::optional<std::int64_t> sinceUsec;  // records from then on, and the last start or stop
                                          // of the scheduler before then
};

// Why no records could be read: no journal support in this build, no journal files, or a
// file or folder that cannot be opened. One sentence.
struct JournalUnavailable {
  std::string sentence;
};

// The records of the query in the order of the journal's clock; JournalUnavailable when
// there is no journal to read.
std::variant<std::vector<JournalRecord>, JournalUnavailable> ReadJournal(const JournalQuery& query);

// When the first record of the query (since aside) was written; nullopt when there is none or
// no journal.
std::optional<std::int64_t> FirstRecordUsec(const JournalQuery& query);

}  // namespace velmora::inspect
