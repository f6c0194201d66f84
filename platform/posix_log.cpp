#include "platform/posix_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora::platform {

std::string FormatLogLine(const tm& local, long milliseconds, std::string_view name, pid_t pid,
                          std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  // Appended piece by piece: GCC 12 at -O3 takes `"[" + std::to_string(pid)` for an
  // overlapping copy (-Wrestrict), and one buffer is all the line needs anyway.
  const std::string id = std::to_string(pid);
  std::string line;
  line.reserve(std::strlen(stamp) + name.size() + id.size() + message.size() + 4);
  line.append(stamp).append(name).append(1, '[').append(id).append("] ").append(message);
  line.push_back('\n');
  return line;
}

std::string FormatJournalLine(Priority priority, std::string_view message) {
  std::string line(priority == Priority::Error ? "<3>" : "<6>");
  line.append(message);
  line.push_back('\n');
  return line;
}

bool IsJournalStream(const char* journalStream, std::uint64_t device, std::uint64_t inode) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // Each number whole: no sign, no space, nothing after it.
  auto number = [](std::string_view digits, std::uint64_t& out) {
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, out);
    return error == std::errc() && stop == end;
  };
  std::uint64_t streamDevice = 0;
  std::uint64_t streamInode = 0;
  return number(text.substr(0, colon), streamDevice) &&
         number(text.substr(colon + 1), streamInode) && streamDevice == device &&
         streamInode == inode;
}

namespace {

bool lineFdIsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat st {};
  return fstat(fd, &st) == 0 && IsJournalStream(stream, st.st_dev, st.st_ino);
}

}  // namespace

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

PosixLog::PosixLog(std::string name, int lineFd, bool toSyslog)
    : name_(std::move(name)),
      lineFd_(lineFd),
      toJournal_(lineFdIsJournal(lineFd)),
      toSyslog_(toSyslog && !toJournal_) {
  // glibc opens the syslog socket close-on-exec, so no job inherits it.
  if (toSyslog_) openlog(name_.c_str(), LOG_PID, LOG_USER);
}

PosixLog::~PosixLog() {
  if (toSyslog_) closelog();
}

void PosixLog::write(Priority priority, std::string_view message) {
  if (toSyslog_) {
    syslog(priority == Priority::Error ? LOG_ERR : LOG_INFO, "%.*s",
           static_cast<int>(message.size()), message.data());
  }

  std::string line;
  if (toJournal_) {
    line = FormatJournalLine(priority, message);
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tzset();
    tm local{};
    localtime_r(&now.tv_sec, &local);
    line = FormatLogLine(local, now.tv_nsec / 1000000, name_, getpid(), message);
  }
  // One write, so lines of processes sharing standard error never interleave; the loop only
  // finishes a write that a signal or a full pipe cut short.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(lineFd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace velmora::platform
