// SPDX-License-Identifier: MIT
// The system log: each message to syslog and, as one line, to standard error; or, when
// standard error is the journal's stream, only to the journal: a record with its fields in the
// journal's native protocol, sent to the journal's socket. No write ever waits.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix_fd.h"

namespace velmora::platform {

// "2024-03-05 09:07:03.045 name[4711] message\n": local date and time with milliseconds, then
// the process name and id.
std::string FormatLogLine(const tm& local, long milliseconds, std::string_view name, pid_t pid,
                          std::string_view message);

// "<3>message\n" for an error, "<6>message\n" for information: the priority prefix of
// sd-daemon(3), which the journal reads off a line; it stamps the time and the process itself.
std::string FormatJournalLine(Priority priority, std::string_view message);

// "<11>Mar  5 09:07:03 name[4711]: message": a datagram for the syslog socket (facility user,
// the month in English whatever the locale).
std::string FormatSyslogMessage(Priority priority, const tm& local, std::string_view name,
                                pid_t pid, std::string_view message);

// "3 log lines were dropped: standard error was not writable" ("1 log line was ...").
std::string DroppedLinesMessage(std::uint64_t count, std::string_view where);

// One record in the journal's native protocol: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, the
// kind's MESSAGE_ID and the record's fields, each "NAME=value\n", or, for a value that holds
// a line break, "NAME\n", the value's length as 64-bit little-endian, the value and "\n".
std::string JournalDatagram(const LogRecord& record);

// The journal's socket for a process whose standard error is the stream streamFd: the socket
// beside the stream's listening end ("<dir>/stdout" gives "<dir>/socket"), so a service in a
// journal namespace (/run/systemd/journal.<namespace>/) reaches its own journal; fallback when
// the stream's end has no such name or nothing is there.
std::string JournalSocketBeside(int streamFd, const std::string& fallback);

// What the scheduler says when its standard output, error or both were pipes without a reader
// and now point at /dev/null.
std::string ClosedStreamsMessage(bool output, bool error);

// True when journalStream, the value of $JOURNAL_STREAM (null when unset), is
// "<device>:<inode>" in decimal and names the file with that device and inode. systemd sets it
// for a service whose standard output or error it connects to the journal; a child that
// inherited the variable but writes elsewhere sees another file.
bool IsJournalStream(const char* journalStream, std::uint64_t device, std::uint64_t inode);

// The last component of a path ("a/b/c" gives "c"), the path itself when it has no slash.
std::string BaseName(std::string_view path);

struct PosixLogOptions {
  int lineFd = STDERR_FILENO;  // where the lines go
  // The other descriptor jobs inherit from the scheduler, watched like lineFd for a reader
  // that has gone; -1 for none.
  int outputFd = STDOUT_FILENO;
  bool toSyslog = true;
  std::string syslogPath = "/dev/log";
  // When lineFd is the journal's stream: send each line to the journal's socket as a record
  // with its fields. Without it (or without the socket at the start), the lines go to the
  // stream with their priority prefix.
  bool journalFields = true;
  // The journal's socket where the stream does not name one beside it.
  std::string journalSocket = "/run/systemd/journal/socket";
};

class PosixLog final : public Log {
 public:
  // name is the syslog ident and the name on each line. When lineFd is the journal's stream
  // ($JOURNAL_STREAM), lines go there alone: under systemd, syslog reaches the journal too,
  // and each line would be there twice.
  //
  // Under the journal, records go to its socket and the stream is left to the jobs, so that
  // what a job prints never carries the scheduler's identifier. A record the journal does not
  // take at once (its socket full, or the journal stopped) is dropped and counted, and the
  // count is said as soon as a record gets through.
  //
  // No write waits. A line that lineFd cannot take at once (a pipe nobody reads, a terminal
  // stopped with Ctrl-S) is dropped and counted, and the count is said on lineFd as soon as a
  // line gets through; so for the syslog socket. When lineFd or outputFd is a pipe or socket
  // whose reader has gone, it is pointed at /dev/null (jobs started later inherit that, not a
  // pipe that would kill them with SIGPIPE), which the system log is told; lines go on only
  // to the system log. A syslog socket that cannot be reached is tried again after a minute,
  // not at every line.
  explicit PosixLog(std::string name, int lineFd = STDERR_FILENO, bool toSyslog = true);
  PosixLog(std::string name, PosixLogOptions options);
  ~PosixLog() override;
  PosixLog(const PosixLog&) = delete;
  PosixLog& operator=(const PosixLog&) = delete;

  using Log::write;
  // Failures to write are dropped and counted: there is nowhere left to report them.
  void write(Priority priority, std::string_view message) override;
  void write(const LogRecord& record) override;

 private:
  // How lines reach lineFd without waiting.
  enum class Route {
    Direct,   // a regular file or /dev/null: a write never waits long
    Private,  // a pipe or terminal: through a non-blocking descriptor of our own
    Socket,   // send() with MSG_DONTWAIT
    Polled,   // no descriptor of our own (no /proc): poll, then write; a line may still wait
    Gone,     // a pipe without a reader, now /dev/null: nothing is written
  };
  enum class Outcome { Written, Full, Broken };
  enum class Sent { Yes, Full, Unreachable };

  // Finds a pipe or socket without a reader among lineFd and outputFd, points it at
  // /dev/null and says so; notes whether lineFd takes a line now.
  void checkStreams();
  void closeLine();
  void deliver(const LogRecord* record, Priority priority, std::string_view message);
  // Sends the record, after the count of those dropped before it; false when it was dropped.
  bool toJournal(const LogRecord& record);
  Sent sendJournal(const std::string& datagram);
  Sent sendJournalFile(const std::string& datagram);
  void writeLine(Priority priority, std::string_view message, const tm& local, long ms);
  Outcome writeOut(std::string_view bytes);
  void toSystemLog(Priority priority, std::string_view message, const tm& local);
  Sent sendSyslog(std::string_view datagram);
  bool connectSyslog();

  std::string name_;
  PosixLogOptions options_;
  bool toJournal_;
  bool toSyslog_;
  bool journalFields_ = false;
  Route route_ = Route::Direct;
  UniqueFd own_;           // the non-blocking descriptor of Route::Private
  bool linePipe_ = false;  // lineFd is a pipe or socket, which a reader may leave
  bool outputWatched_ = false;
  bool lineWritable_ = true;  // as the last poll found
  bool cutLine_ = false;      // a line was cut short on lineFd: the next one starts afresh
  std::uint64_t droppedLines_ = 0;
  UniqueFd syslog_;
  bool syslogStream_ = false;
  std::int64_t syslogRetryAt_ = 0;  // monotonic seconds; 0: try at the next line
  std::uint64_t droppedSyslog_ = 0;
  UniqueFd journal_;  // unconnected: each record is addressed, so a restarted journal is found
  std::string journalPath_;
  std::uint64_t droppedJournal_ = 0;
};

}  // namespace velmora::platform
