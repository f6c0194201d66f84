// SPDX-License-Identifier: MIT
#include "platform/posix_log.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

std::string FormatSyslogMessage(Priority priority, const tm& local, std::string_view name,
                                pid_t pid, std::string_view message) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "<%d>%s %2d %02d:%02d:%02d ",
                LOG_USER | (priority == Priority::Error ? LOG_ERR : LOG_INFO),
                kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  const std::string id = std::to_string(pid);
  std::string datagram;
  datagram.reserve(std::strlen(stamp) + name.size() + id.size() + message.size() + 4);
  datagram.append(stamp).append(name).append(1, '[').append(id).append("]: ").append(message);
  return datagram;
}

std::string DroppedLinesMessage(std::uint64_t count, std::string_view where) {
  std::string text = std::to_string(count);
  text += count == 1 ? " log line was dropped: " : " log lines were dropped: ";
  text.append(where);
  return text;
}

std::string ClosedStreamsMessage(bool output, bool error) {
  if (output && error) {
    return "standard output and standard error were pipes without a reader: both now point at "
           "/dev/null, and so do those of the jobs started from now on";
  }
  const std::string which = output ? "standard output" : "standard error";
  return which +
         " was a pipe without a reader: it now points at /dev/null, and so does that "
         "of the jobs started from now on";
}

std::string JournalDatagram(const LogRecord& record) {
  std::string out;
  const auto add = [&out](std::string_view name, std::string_view value) {
    out.append(name);
    if (value.find('\n') == std::string_view::npos) {
      out.append(1, '=').append(value).append(1, '\n');
      return;
    }
    out.append(1, '\n');
    std::uint64_t size = value.size();
    for (int byte = 0; byte < 8; ++byte, size >>= 8) out.push_back(static_cast<char>(size & 0xff));
    out.append(value).append(1, '\n');
  };
  add("MESSAGE", record.message);
  add("PRIORITY", record.priority == Priority::Error ? "3" : "6");
  add("SYSLOG_IDENTIFIER", journal::kSyslogIdentifier);
  if (const std::string_view id = journal::MessageId(record.kind); !id.empty())
    add("MESSAGE_ID", id);
  for (const auto& [field, value] : record.fields) add(field, value);
  return out;
}

std::string JournalSocketBeside(int streamFd, const std::string& fallback) {
  sockaddr_un peer{};
  socklen_t size = sizeof peer;
  if (getpeername(streamFd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
      peer.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path) ||
      peer.sun_path[0] == '\0')
    return fallback;
  const std::string_view end(peer.sun_path,
                             strnlen(peer.sun_path, size - offsetof(sockaddr_un, sun_path)));
  constexpr std::string_view kStream = "/stdout";
  if (!end.ends_with(kStream)) return fallback;
  std::string beside(end.substr(0, end.size() - kStream.size()));
  beside += "/socket";
  struct stat st {};
  return stat(beside.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? beside : fallback;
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

namespace {

constexpr std::int64_t kSyslogRetrySeconds = 60;
constexpr std::string_view kLineSinkName = "standard error was not writable";
constexpr std::string_view kSyslogSinkName = "the system log was not writable";
constexpr std::string_view kJournalSinkName = "the journal did not take them";
// A record up to this size goes in the datagram; a larger one in a sealed memory file. The
// kernel's limit for a datagram is the send buffer, which the journal's own library raises to
// 8 MiB as we do; the system's cap on it may keep it lower.
constexpr int kJournalSendBuffer = 8 * 1024 * 1024;

std::int64_t MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

bool IsPipeOrSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Points fd at /dev/null, inheritable as before: jobs started later write there.
void PointAtDevNull(int fd) {
  const UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null) dup2(null.get(), fd);
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// A line longer than a pipe takes in one piece could be cut by a full pipe or interleave with
// the jobs' output: it is cut here, at a character's start, with "..." at the end.
void CapLine(std::string& line) {
  if (line.size() <= PIPE_BUF) return;
  std::size_t end = PIPE_BUF - 4;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  line += "...\n";
}

}  // namespace

PosixLog::PosixLog(std::string name, int lineFd, bool toSyslog)
    : PosixLog(std::move(name), PosixLogOptions{.lineFd = lineFd, .toSyslog = toSyslog}) {}

PosixLog::PosixLog(std::string name, PosixLogOptions options)
    : name_(std::move(name)),
      options_(std::move(options)),
      toJournal_(lineFdIsJournal(options_.lineFd)),
      toSyslog_(options_.toSyslog && !toJournal_) {
  if (toJournal_ && options_.journalFields) {
    journalPath_ = JournalSocketBeside(options_.lineFd, options_.journalSocket);
    // Without the journal's socket at the start, the stream has to do.
    if (access(journalPath_.c_str(), F_OK) == 0) {
      journal_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (journal_) {
        setsockopt(journal_.get(), SOL_SOCKET, SO_SNDBUF, &kJournalSendBuffer,
                   sizeof kJournalSendBuffer);
      }
    }
    journalFields_ = static_cast<bool>(journal_);
  }
  const int fd = options_.lineFd;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    route_ = Route::Direct;
  } else if (S_ISSOCK(st.st_mode)) {
    route_ = Route::Socket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // O_NONBLOCK on fd itself would set it on the open file description the jobs share, and
    // their writes would fail with EAGAIN. Opened again, the pipe or terminal has a
    // description of our own. A pipe without a reader refuses the open (ENXIO): the poll
    // before the first line finds it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    own_.reset(open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    route_ = own_ ? Route::Private : Route::Polled;
  }
  linePipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  outputWatched_ =
      options_.outputFd >= 0 && options_.outputFd != fd && IsPipeOrSocket(options_.outputFd);
}

PosixLog::~PosixLog() = default;

void PosixLog::write(Priority priority, std::string_view message) {
  checkStreams();
  deliver(nullptr, priority, message);
}

void PosixLog::write(const LogRecord& record) {
  checkStreams();
  deliver(&record, record.priority, record.message);
}

void PosixLog::checkStreams() {
  lineWritable_ = true;
  pollfd fds[2]{};
  nfds_t count = 0;
  int line = -1;
  int output = -1;
  if (route_ == Route::Private || route_ == Route::Socket || route_ == Route::Polled) {
    fds[count] = {route_ == Route::Private ? own_.get() : options_.lineFd, POLLOUT, 0};
    line = static_cast<int>(count++);
  }
  if (outputWatched_) {
    fds[count] = {options_.outputFd, 0, 0};
    output = static_cast<int>(count++);
  }
  if (count == 0) return;
  int ready = 0;
  do {
    ready = poll(fds, count, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return;
  bool lineGone = false;
  if (line >= 0) {
    const short events = fds[line].revents;
    lineWritable_ = (events & POLLOUT) != 0;
    lineGone = linePipe_ && (events & (POLLERR | POLLHUP)) != 0;
  }
  const bool outputGone = output >= 0 && (fds[output].revents & (POLLERR | POLLHUP)) != 0;
  if (lineGone) closeLine();
  if (outputGone) {
    PointAtDevNull(options_.outputFd);
    outputWatched_ = false;
  }
  if (lineGone || outputGone)
    deliver(nullptr, Priority::Error, ClosedStreamsMessage(outputGone, lineGone));
}

void PosixLog::closeLine() {
  PointAtDevNull(options_.lineFd);
  own_.reset();
  route_ = Route::Gone;
}

void PosixLog::deliver(const LogRecord* record, Priority priority, std::string_view message) {
  if (journalFields_) {
    // The stream is left to the jobs: a record the journal does not take is counted, not
    // written where a job's lines go.
    if (record != nullptr) {
      toJournal(*record);
    } else {
      toJournal(LogRecord{journal::RecordKind::Other, priority, std::string(message), {}});
    }
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tzset();
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Once the lines' descriptor is gone, the system log is where they go, also for a
  // scheduler whose lines went to the journal's stream.
  const bool toSyslog = toSyslog_ || (route_ == Route::Gone && options_.toSyslog);
  if (toSyslog) toSystemLog(priority, message, local);
  if (route_ == Route::Gone) return;
  writeLine(priority, message, local, now.tv_nsec / 1000000);
  if (route_ != Route::Gone || !options_.toSyslog) return;
  // The reader went between the poll and the write.
  if (!toSyslog) toSystemLog(priority, message, local);
  toSystemLog(Priority::Error, ClosedStreamsMessage(false, true), local);
}

bool PosixLog::toJournal(const LogRecord& record) {
  if (droppedJournal_ != 0) {
    const Sent said = sendJournal(
        JournalDatagram(LogRecord{journal::RecordKind::LogLinesDropped,
                                  Priority::Error,
                                  DroppedLinesMessage(droppedJournal_, kJournalSinkName),
                                  {{journal::kCount, std::to_string(droppedJournal_)}}}));
    if (said != Sent::Yes) {
      ++droppedJournal_;
      return false;
    }
    droppedJournal_ = 0;
  }
  if (sendJournal(JournalDatagram(record)) == Sent::Yes) return true;
  ++droppedJournal_;
  return false;
}

PosixLog::Sent PosixLog::sendJournal(const std::string& datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (journalPath_.size() >= sizeof address.sun_path) return Sent::Unreachable;
  std::memcpy(address.sun_path, journalPath_.data(), journalPath_.size());
  ssize_t n = 0;
  do {
    n = sendto(journal_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return Sent::Yes;
  if (errno == EMSGSIZE || errno == ENOBUFS) return sendJournalFile(datagram);
  // EAGAIN: the journal is behind; ECONNREFUSED or ENOENT: it is stopped. Neither is waited
  // for.
  return WouldBlock(errno) ? Sent::Full : Sent::Unreachable;
}

PosixLog::Sent PosixLog::sendJournalFile(const std::string& datagram) {
  // The journal takes a record too large for a datagram as a memory file, sealed so that
  // nobody changes it after it was sent.
  const UniqueFd file(memfd_create("velmora-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return Sent::Full;
  std::size_t done = 0;
  while (done < datagram.size()) {
    const ssize_t n = ::write(file.get(), datagram.data() + done, datagram.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Sent::Full;
    done += static_cast<std::size_t>(n);
  }
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return Sent::Full;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, journalPath_.data(), journalPath_.size());
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = file.get();
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  ssize_t n = 0;
  do {
    n = sendmsg(journal_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return Sent::Yes;
  return WouldBlock(errno) || errno == ENOBUFS ? Sent::Full : Sent::Unreachable;
}

void PosixLog::writeLine(Priority priority, std::string_view message, const tm& local, long ms) {
  const auto format = [&](std::string_view text) {
    std::string line = toJournal_ ? FormatJournalLine(priority, text)
                                  : FormatLogLine(local, ms, name_, getpid(), text);
    CapLine(line);
    return line;
  };
  if (droppedLines_ != 0) {
    const Outcome said = writeOut(format(DroppedLinesMessage(droppedLines_, kLineSinkName)));
    if (said == Outcome::Broken) return;
    if (said == Outcome::Full) {
      ++droppedLines_;
      return;
    }
    droppedLines_ = 0;
  }
  if (writeOut(format(message)) == Outcome::Full) ++droppedLines_;
}

PosixLog::Outcome PosixLog::writeOut(std::string_view bytes) {
  if (route_ == Route::Gone) return Outcome::Written;
  if (!lineWritable_) return Outcome::Full;
  std::string joined;
  if (cutLine_) {
    // The last line was cut short: this one starts on a line of its own.
    joined.reserve(bytes.size() + 1);
    joined.append(1, '\n').append(bytes);
    bytes = joined;
  }
  const int fd = route_ == Route::Private ? own_.get() : options_.lineFd;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        route_ == Route::Socket
            ? send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
            : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : 0;
    if (error == EPIPE || error == ECONNRESET) {
      if (linePipe_) closeLine();
      return Outcome::Broken;
    }
    // A pipe or terminal that took part of the line and then no more, or a write error.
    cutLine_ = done != 0 || cutLine_;
    lineWritable_ = WouldBlock(error) ? false : lineWritable_;
    return Outcome::Full;
  }
  cutLine_ = false;
  return Outcome::Written;
}

void PosixLog::toSystemLog(Priority priority, std::string_view message, const tm& local) {
  if (droppedSyslog_ != 0) {
    const std::string notice =
        FormatSyslogMessage(Priority::Error, local, name_, getpid(),
                            DroppedLinesMessage(droppedSyslog_, kSyslogSinkName));
    const Sent said = sendSyslog(notice);
    if (said == Sent::Full) ++droppedSyslog_;
    if (said != Sent::Yes) return;
    droppedSyslog_ = 0;
  }
  if (sendSyslog(FormatSyslogMessage(priority, local, name_, getpid(), message)) == Sent::Full)
    ++droppedSyslog_;
}

PosixLog::Sent PosixLog::sendSyslog(std::string_view datagram) {
  if (!syslog_) {
    // Without a syslog socket (a container, a minimal system), one try a minute, not a socket,
    // a failing connect and a close for every line.
    const std::int64_t now = MonotonicSeconds();
    if (syslogRetryAt_ != 0 && now < syslogRetryAt_) return Sent::Unreachable;
    if (!connectSyslog()) {
      syslogRetryAt_ = now + kSyslogRetrySeconds;
      return Sent::Unreachable;
    }
    syslogRetryAt_ = 0;
  }
  std::string framed;
  if (syslogStream_) {
    // A stream socket takes messages ended by a null byte.
    framed.reserve(datagram.size() + 1);
    framed.append(datagram).push_back('\0');
    datagram = framed;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = 0;
    do {
      n = send(syslog_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return Sent::Yes;
    if (WouldBlock(errno) || errno == ENOBUFS || errno == EMSGSIZE) return Sent::Full;
    // The daemon went away (restarted, say): one new connection at once.
    syslog_.reset();
    if (attempt == 0 && connectSyslog()) continue;
    syslogRetryAt_ = MonotonicSeconds() + kSyslogRetrySeconds;
    return Sent::Unreachable;
  }
  return Sent::Unreachable;
}

bool PosixLog::connectSyslog() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options_.syslogPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, options_.syslogPath.data(), options_.syslogPath.size());
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      syslog_ = std::move(fd);
      syslogStream_ = type == SOCK_STREAM;
      return true;
    }
    if (errno != EPROTOTYPE) return false;
  }
  return false;
}

}  // namespace velmora::platform
