// The system log: each message to syslog and, as one line, to standard error.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmora::platform {

// "2024-03-05 09:07:03.045 name[4711] message\n": local date and time with milliseconds, then
// the process name and id.
std::string formatLogLine(const tm& local, long milliseconds, std::string_view name, pid_t pid,
                          std::string_view message);

// The last component of a path ("a/b/c" gives "c"), the path itself when it has no slash.
std::string baseName(std::string_view path);

class PosixLog final : public Log {
 public:
  // name is the syslog ident and the name on each line. syslog is process-wide: one PosixLog
  // at a time, and it closes the connection when destroyed. Lines go to lineFd.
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
  bool toSyslog_;
};

}  // namespace velmora::platform
