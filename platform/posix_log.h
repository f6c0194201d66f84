// The system log: each message to syslog and, as one line, to standard error; or, when
// standard error is the journal, only there, with the message's priority.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmora::platform {

// "2024-03-05 09:07:03.045 name[4711] message\n": local date and time with milliseconds, then
// the process name and id.
std::string FormatLogLine(const tm& local, long milliseconds, std::string_view name, pid_t pid,
                          std::string_view message);

// "<3>message\n" for an error, "<6>message\n" for information: the priority prefix of
// sd-daemon(3), which the journal reads off a line; it stamps the time and the process itself.
std::string FormatJournalLine(Priority priority, std::string_view message);

// True when journalStream, the value of $JOURNAL_STREAM (null when unset), is
// "<device>:<inode>" in decimal and names the file with that device and inode. systemd sets it
// for a service whose standard output or error it connects to the journal; a child that
// inherited the variable but writes elsewhere sees another file.
bool IsJournalStream(const char* journalStream, std::uint64_t device, std::uint64_t inode);

// The last component of a path ("a/b/c" gives "c"), the path itself when it has no slash.
std::string BaseName(std::string_view path);

class PosixLog final : public Log {
 public:
  // name is the syslog ident and the name on each line. syslog is process-wide: one PosixLog
  // at a time, and it closes the connection when destroyed. Lines go to lineFd. When lineFd is
  // the journal's stream ($JOURNAL_STREAM), lines go there alone, in the journal's form: under
  // systemd, syslog reaches the journal too, and each line would be there twice.
  explicit PosixLog(std::string name, int lineFd = STDERR_FILENO, bool toSyslog = true);
  ~PosixLog() override;
  PosixLog(const PosixLog&) = delete;
  PosixLog& operator=(const PosixLog&) = delete;

  using Log::write;
  // Failures to write are dropped: there is nowhere left to report them.
  void write(Priority priority, std::string_view message) override;

 private:
  std::string name_;  // openlog keeps a pointer to it
  int lineFd_;
  bool toJournal_;
  bool toSyslog_;
};

}  // namespace velmora::platform
