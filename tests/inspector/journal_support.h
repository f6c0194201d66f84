// SPDX-License-Identifier: MIT
// Journal files for the inspector's tests, made by systemd's own tools: an export stream of the
// scheduler's records (and of lines its jobs wrote), turned into a journal file by
// systemd-journal-remote.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/journal_record.h"
#include "edition/edition.h"
#include "tests/inspector/support.h"

namespace velmora::inspect::testing {

inline const char* const kJournalRemote = "/lib/systemd/systemd-journal-remote";

// One entry: a record as the scheduler sends it (its kind, when, its fields, the pid that wrote
// it), or with kind Other a line a process wrote (its fields: MESSAGE), as journald stamps it:
// the scheduler's with its _COMM and _EXE, a line with a job's. A field the entry gives replaces
// the one it would have; given empty, it is left out (journald did not stamp it).
struct Record {
  journal::RecordKind kind;
  std::int64_t at;  // seconds; written with a tenth of a second more
  std::map<std::string, std::string> fields;
  int schedulerPid = 77;
};

// One field of an export stream: NAME=value, or, where the value holds a line break, the
// binary form (the name, a line break, the length as 64-bit little-endian, the bytes).
inline std::string ExportField(const std::string& name, const std::string& value) {
  if (value.find('\n') == std::string::npos) return name + "=" + value + "\n";
  std::string out = name + "\n";
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value.size() >> (8 * i)) & 0xff);
  return out + value + "\n";
}

inline std::string ExportStream(const std::vector<Record>& records, const std::string& schedule) {
  std::string out;
  std::int64_t monotonic = 1000000;
  for (const Record& r : records) {
    const std::int64_t usec = r.at * 1000000 + 100000;
    monotonic += 1000;
    out += "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n";
    out += "__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic) + "\n";
    out += "_BOOT_ID=5f1c0de5a1b24c3c9b0d7e6f8a9b0c1d\n";
    out += "_PID=" + std::to_string(r.schedulerPid) + "\n";
    std::map<std::string, std::string> fields;
    if (r.kind == journal::RecordKind::Other) {
      fields = {{"SYSLOG_IDENTIFIER", "job"},
                {"_COMM", "stand-in"},
                {"_EXE", "/opt/velmora/Contents/MacOS/stand-in"}};
    } else {
      fields = {{"SYSLOG_IDENTIFIER", "velmora-scheduler"},
                {"_COMM", std::string(journal::kSchedulerComm)},
                {"_EXE", "/opt/velmora/Contents/MacOS/velmora-scheduler"},
                {"MESSAGE", "record " + std::to_string(usec)},
                {"MESSAGE_ID", std::string(journal::MessageId(r.kind))},
                {std::string(journal::kEdition), std::to_string(GetServerTypeForCurrentApp())},
                {std::string(journal::kSchedule), schedule}};
    }
    for (const auto& [name, value] : r.fields) fields[name] = value;
    for (const auto& [name, value] : fields) {
      if (!value.empty()) out += ExportField(name, value);
    }
    out += "\n";
  }
  return out;
}

// The journal file systemd-journal-remote makes of the stream; empty when it cannot.
inline std::string MakeJournal(const TempDir& dir, const std::string& stream) {
  const std::string input = dir / "records.export";
  const std::string output = dir / "records.journal";
  writeFile(input, stream);
  const std::string command =
      std::string(kJournalRemote) + " --output=" + output + " - < " + input + " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? output : std::string();
}

inline std::map<std::string, std::string> Started(const std::string& job, std::int64_t minute,
                                                  int pid) {
  return {{"VELMORA_JOB", job},
          {"VELMORA_MINUTE", std::to_string(minute)},
          {"VELMORA_JOB_PID", std::to_string(pid)}};
}

inline std::map<std::string, std::string> Ended(const std::string& job, int pid, const char* what,
                                                int value, std::int64_t usec) {
  return {{"VELMORA_JOB", job},
          {"VELMORA_JOB_PID", std::to_string(pid)},
          {what, std::to_string(value)},
          {"VELMORA_DURATION_USEC", std::to_string(usec)}};
}

}  // namespace velmora::inspect::testing
