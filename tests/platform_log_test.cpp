// SPDX-License-Identifier: MIT
// The log line's format as a table, and real writes: to a pipe, from a child process whose
// standard error is or is not the journal's stream, to a pipe nobody reads, a pipe without a
// reader, a stopped terminal, and a syslog socket that is missing or comes and goes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_log.h"
#include "tests/journal_fields.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

tm fields(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(FormatLogLine, DateTimeNameProcessAndMessage) {
  struct Case {
    tm local;
    long ms;
    const char* name;
    pid_t pid;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {fields(2024, 3, 5, 9, 7, 3), 45, "velmora-scheduler", 4711, "error: unknown app type",
       "2024-03-05 09:07:03.045 velmora-scheduler[4711] error: unknown app type\n"},
      {fields(1999, 12, 31, 23, 59, 59), 999, "x", 1, "end of year",
       "1999-12-31 23:59:59.999 x[1] end of year\n"},
      {fields(2030, 1, 1, 0, 0, 0), 0, "a b", 99999, "", "2030-01-01 00:00:00.000 a b[99999] \n"},
      // Format characters in a message are text, not directives.
      {fields(2024, 2, 29, 12, 0, 60), 5, "s", 7, "100% %s %n",
       "2024-02-29 12:00:60.005 s[7] 100% %s %n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatLogLine(c.local, c.ms, c.name, c.pid, c.message), c.line);
  }
}

TEST(BaseName, LastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/velmora-scheduler", "velmora-scheduler"},
      {"velmora-scheduler", "velmora-scheduler"},
      {"./bin/x", "x"},
      {"/a/b/", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(BaseName(path), name);
  }
}

TEST(PosixLog, WriteSendsOneLineWithTheLocalTimeNameAndProcessId) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  {
    PosixLog log("platform-log-test", ends[1]);
    log.write("error when creating path /x: /x: File exists");
    log.write("second %s line");
  }
  close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} platform-log-test\[)" +
                             std::to_string(getpid()) + R"(\] )";
  EXPECT_TRUE(
      std::regex_match(text, std::regex(prefix + "error when creating path /x: /x: File exists\n" +
                                        prefix + "second %s line\n")))
      << text;
}

TEST(FormatJournalLine, PriorityPrefixAndMessageOnly) {
  struct Case {
    Priority priority;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {Priority::Error, "error: unknown app type", "<3>error: unknown app type\n"},
      {Priority::Info, "another scheduler (pid 7) is running",
       "<6>another scheduler (pid 7) is running\n"},
      {Priority::Info, "", "<6>\n"},
      {Priority::Error, "<6>100% %s", "<3><6>100% %s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatJournalLine(c.priority, c.message), c.line);
  }
}

TEST(IsJournalStream, DeviceAndInodeOfTheDescriptorAsDecimalPair) {
  struct Case {
    const char* name;
    const char* value;
    bool journal;
  };
  // The descriptor's file: device 2049, inode 131074.
  const Case cases[] = {
      {"the same file", "2049:131074", true},
      {"another device", "2050:131074", false},
      {"another inode", "2049:131075", false},
      {"swapped", "131074:2049", false},
      {"unset", nullptr, false},
      {"empty", "", false},
      {"no colon", "2049131074", false},
      {"device missing", ":131074", false},
      {"inode missing", "2049:", false},
      {"trailing text", "2049:131074 ", false},
      {"second pair", "2049:131074:1", false},
      {"sign", "+2049:131074", false},
      {"hexadecimal", "0x801:131074", false},
      {"too large", "18446744073709551618:131074", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsJournalStream(c.value, 2049, 131074), c.journal);
  }
}

// A child process whose standard error is the file at path writes one error and one
// information line through a PosixLog, with JOURNAL_STREAM set to journalStream (the
// placeholder "<path>" becomes the file's own device and inode). What the file then holds.
std::string childLog(const std::string& path, const std::string& journalStream) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || fstat(STDERR_FILENO, &st) != 0) _exit(2);
    std::string value = journalStream;
    if (value == "<path>") value = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", value.c_str(), 1);
    {
      // The stream's own form, also where the build could send fields.
      PosixLog log("journal-test", PosixLogOptions{.journalFields = false});
      log.write(Priority::Error, "error when launching /x: No such file or directory");
      log.write(Priority::Info, "job started");
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return testing::ReadAll(path);
}

TEST(PosixLog, WritesOnlyTheJournalsFormWhenStandardErrorIsTheJournal) {
  testing::TempDir dir;
  EXPECT_EQ(childLog(dir / "stderr", "<path>"),
            "<3>error when launching /x: No such file or directory\n<6>job started\n");
}

TEST(PosixLog, WritesTimestampedLinesWhenStandardErrorIsAnotherFile) {
  testing::TempDir dir;
  // The variable of a parent whose journal stream this is not, as a job would inherit it.
  struct stat other {};
  ASSERT_EQ(stat(dir.path().c_str(), &other), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"another file", std::to_string(other.st_dev) + ":" + std::to_string(other.st_ino)},
      {"not a stream at all", "journal"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    const std::string text = childLog(dir / "stderr", value);
    const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} journal-test\[\d+\] )";
    EXPECT_TRUE(std::regex_match(
        text, std::regex(prefix + "error when launching /x: No such file or directory\n" + prefix +
                         "job started\n")))
        << text;
  }
}

TEST(FormatSyslogMessage, PriorityEnglishDateNameAndProcess) {
  struct Case {
    Priority priority;
    tm local;
    std::string datagram;
  };
  const Case cases[] = {
      {Priority::Error, fields(2024, 3, 5, 9, 7, 3), "<11>Mar  5 09:07:03 s[42]: 100% %s"},
      {Priority::Info, fields(2024, 12, 31, 23, 59, 60), "<14>Dec 31 23:59:60 s[42]: 100% %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    EXPECT_EQ(FormatSyslogMessage(c.priority, c.local, "s", 42, "100% %s"), c.datagram);
  }
  EXPECT_EQ(DroppedLinesMessage(1, "standard error was not writable"),
            "1 log line was dropped: standard error was not writable");
  EXPECT_EQ(DroppedLinesMessage(1234, "standard error was not writable"),
            "1234 log lines were dropped: standard error was not writable");
}

// The message of each line in text (timestamped lines), in order.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("] ");
    messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return messages;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What can be read from fd now, without waiting.
std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Each test that could hang on a blocking write runs in a child that SIGALRM ends.
constexpr unsigned kHangSeconds = 30;

TEST(PosixLog, APipeNobodyReadsDropsLinesAndTheCountIsSaidWhenItDrains) {
  const std::string result = testing::runInChild([] {
    alarm(kHangSeconds);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::string("pipe2");
    const int lines = 2000;  // about 200 KB: three times what a pipe holds
    std::string out;
    {
      PosixLog log("pipe-test",
                   PosixLogOptions{.lineFd = ends[1], .outputFd = -1, .toSyslog = false});
      for (int i = 0; i < lines; ++i) log.write(Priority::Info, "line " + std::to_string(i));
      // The jobs share this descriptor's file description: it stays blocking for them.
      if ((fcntl(ends[1], F_GETFL) & O_NONBLOCK) != 0) out += "the pipe became non-blocking\n";
      SetNonBlocking(ends[0]);
      const std::vector<std::string> first = Messages(ReadAvailable(ends[0]));
      // Whole lines only, the first ones, in order.
      for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i] != "line " + std::to_string(i))
          out += "line " + std::to_string(i) + ": " + first[i] + "\n";
      log.write(Priority::Info, "after");
      const std::vector<std::string> next = Messages(ReadAvailable(ends[0]));
      out += std::to_string(lines - static_cast<int>(first.size())) + " dropped\n";
      for (const std::string& message : next) out += message + "\n";
    }
    return out;
  });
  // The count names the number of lines that were dropped.
  const std::size_t space = result.find(' ');
  ASSERT_NE(space, std::string::npos) << result;
  const std::string dropped = result.substr(0, space);
  EXPECT_NE(dropped, "0");
  EXPECT_EQ(result, dropped + " dropped\n" + dropped +
                        " log lines were dropped: standard error was not writable\nafter\n");
}

// A datagram socket standing in for the syslog daemon's.
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string& path) : path_(path) { bind(); }
  ~SyslogSocket() {
    if (fd_ >= 0) close(fd_);
  }
  void bind() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // The daemon goes away and a new one takes the path.
  void restart() {
    close(fd_);
    unlink(path_.c_str());
    bind();
  }
  std::vector<std::string> received() {
    std::vector<std::string> all;
    char buffer[8192];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
      all.emplace_back(buffer, static_cast<std::size_t>(n));
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The message part of each syslog datagram.
std::vector<std::string> SyslogMessages(const std::vector<std::string>& datagrams) {
  std::vector<std::string> messages;
  for (const std::string& d : datagrams) {
    const std::size_t at = d.find("]: ");
    messages.push_back(at == std::string::npos ? "malformed: " + d : d.substr(at + 3));
  }
  return messages;
}

bool IsDevNull(int fd) {
  struct stat st {};
  struct stat null {};
  return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

TEST(PosixLog, PipesWithoutAReaderPointAtDevNullAndTheSystemLogIsTold) {
  struct Case {
    const char* name;
    bool outputGone;
    bool errorGone;
    std::vector<std::string> syslog;
    std::string lines;  // what the error pipe's reader got, when it has one
  };
  const std::string both =
      "standard output and standard error were pipes without a reader: both now point at "
      "/dev/null, and so do those of the jobs started from now on";
  const std::string error =
      "standard error was a pipe without a reader: it now points at /dev/null, and so does "
      "that of the jobs started from now on";
  const std::string output =
      "standard output was a pipe without a reader: it now points at /dev/null, and so does "
      "that of the jobs started from now on";
  const Case cases[] = {
      {"both", true, true, {both, "started job A (pid 7)", "started job B (pid 8)"}, ""},
      {"standard error",
       false,
       true,
       {error, "started job A (pid 7)", "started job B (pid 8)"},
       ""},
      {"standard output",
       true,
       false,
       {output, "started job A (pid 7)", "started job B (pid 8)"},
       output + "\nstarted job A (pid 7)\nstarted job B (pid 8)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    SyslogSocket syslog(dir / "log");
    int out[2];
    int err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    if (c.outputGone) close(out[0]);
    if (c.errorGone) close(err[0]);
    {
      PosixLog log(
          "gone-test",
          PosixLogOptions{.lineFd = err[1], .outputFd = out[1], .syslogPath = dir / "log"});
      log.write(Priority::Info, "started job A (pid 7)");
      log.write(Priority::Info, "started job B (pid 8)");
      EXPECT_EQ(IsDevNull(out[1]), c.outputGone);
      EXPECT_EQ(IsDevNull(err[1]), c.errorGone);
      // Still inheritable: jobs started later get /dev/null, not a closed descriptor.
      EXPECT_EQ(fcntl(out[1], F_GETFD) & FD_CLOEXEC, c.outputGone ? 0 : FD_CLOEXEC);
    }
    EXPECT_EQ(SyslogMessages(syslog.received()), c.syslog);
    close(out[1]);
    close(err[1]);
    if (!c.outputGone) close(out[0]);
    if (!c.errorGone) {
      EXPECT_EQ(Messages(testing::readToClose(err[0])), Messages(c.lines));
      close(err[0]);
    }
  }
}

TEST(PosixLog, AMissingSyslogSocketIsNotTriedAgainAtEveryLine) {
  testing::TempDir dir;
  const std::string path = dir / "log";
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  PosixLog log("syslog-test", PosixLogOptions{.lineFd = null, .outputFd = -1, .syslogPath = path});
  log.write(Priority::Info, "no socket yet");
  // The socket appears; within the minute after the failed try, nothing is sent to it.
  SyslogSocket syslog(path);
  log.write(Priority::Info, "not tried again yet");
  EXPECT_EQ(SyslogMessages(syslog.received()), std::vector<std::string>{});
  close(null);
}

TEST(PosixLog, ASyslogDaemonThatRestartsIsReachedAgainAtOnce) {
  testing::TempDir dir;
  const std::string path = dir / "log";
  SyslogSocket syslog(path);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  PosixLog log("syslog-test", PosixLogOptions{.lineFd = null, .outputFd = -1, .syslogPath = path});
  log.write(Priority::Error, "before");
  const std::vector<std::string> first = syslog.received();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      first[0], std::regex(R"(<11>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d syslog-test\[)" +
                           std::to_string(getpid()) + R"(\]: before)")))
      << first[0];
  syslog.restart();
  log.write(Priority::Info, "after");
  EXPECT_EQ(SyslogMessages(syslog.received()), std::vector<std::string>{"after"});
  close(null);
}

// A terminal whose output is stopped (Ctrl-S) takes nothing: lines are dropped, not waited
// for, and said as soon as it runs again (Ctrl-Q).
TEST(PosixLog, AStoppedTerminalDropsLinesAndTheCountIsSaidWhenItRunsAgain) {
  const std::string result = testing::runInChild([] {
    alarm(kHangSeconds);
    int master = -1;
    int slave = -1;
    termios mode{};
    cfmakeraw(&mode);
    mode.c_iflag |= IXON;  // Ctrl-S and Ctrl-Q stop and start output
    mode.c_cc[VSTOP] = 0x13;
    mode.c_cc[VSTART] = 0x11;
    if (openpty(&master, &slave, nullptr, &mode, nullptr) != 0) return std::string("openpty");
    const auto type = [&](char c) {
      (void)!::write(master, &c, 1);
      usleep(100000);  // the line discipline takes the character in its own time
    };
    std::string out;
    {
      PosixLog log("tty-test", PosixLogOptions{.lineFd = slave, .outputFd = -1, .toSyslog = false});
      type(0x13);
      for (int i = 0; i < 3000; ++i) log.write(Priority::Info, "stopped " + std::to_string(i));
      type(0x11);
      SetNonBlocking(master);
      const std::string before = ReadAvailable(master);
      log.write(Priority::Info, "running again");
      usleep(100000);
      const std::vector<std::string> after = Messages(ReadAvailable(master));
      out = std::to_string(Messages(before).size()) + " before\n";
      for (const std::string& m : after) out += m + "\n";
    }
    return out;
  });
  // The terminal may have taken a few lines before its output stopped; the rest were dropped.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      result, m,
      std::regex(
          R"((\d+) before\n(\d+) log lines were dropped: standard error was not writable\r?\nrunning again\r?\n)")))
      << result;
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 3000);
}

TEST(JournalDatagram, FieldsAsLinesAndAValueWithALineBreakByItsLength) {
  struct Case {
    const char* name;
    LogRecord record;
    std::string datagram;
  };
  const Case cases[] = {
      {"a line without a kind",
       {journal::RecordKind::Other, Priority::Error, "plain", {}},
       "MESSAGE=plain\nPRIORITY=3\nSYSLOG_IDENTIFIER=velmora-scheduler\n"},
      {"a record with its kind and fields",
       {journal::RecordKind::JobStarted,
        Priority::Info,
        "started job A (pid 7)",
        {{journal::kJob, "A"}, {journal::kJobPid, "7"}}},
       "MESSAGE=started job A (pid 7)\nPRIORITY=6\nSYSLOG_IDENTIFIER=velmora-scheduler\n"
       "MESSAGE_ID=fc39831b544e4f9f846a661ecc7f98ea\nVELMORA_JOB=A\nVELMORA_JOB_PID=7\n"},
      {"a key with a line break, and an equals sign in a value",
       {journal::RecordKind::Other, Priority::Info, "a=b", {{journal::kJob, "x\ny"}}},
       std::string("MESSAGE=a=b\nPRIORITY=6\nSYSLOG_IDENTIFIER=velmora-scheduler\n"
                   "VELMORA_JOB\n\x03\0\0\0\0\0\0\0x\ny\n",
                   83)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JournalDatagram(c.record), c.datagram);
  }
}

// The journal's end of its native protocol: a datagram socket at a path, which also takes a
// record passed as a memory file. stop() leaves the file, as a stopped journal does, so that
// sends to it are refused; start() binds it again.
class JournalSocket {
 public:
  explicit JournalSocket(std::string path) : path_(std::move(path)) { start(); }
  ~JournalSocket() { stop(); }
  void start() {
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  struct Received {
    std::string data;
    int seals = -1;  // those of a memory file; -1 for a datagram
  };
  std::vector<Received> received() {
    std::vector<Received> all;
    std::vector<char> buffer(1 << 20);
    while (true) {
      iovec part{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
      if (n < 0) break;
      Received r{std::string(buffer.data(), static_cast<std::size_t>(n))};
      if (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr && c->cmsg_type == SCM_RIGHTS) {
        int file = -1;
        std::memcpy(&file, CMSG_DATA(c), sizeof file);
        r.seals = fcntl(file, F_GET_SEALS);
        r.data = testing::ReadAll("/proc/self/fd/" + std::to_string(file));
        close(file);
      }
      all.push_back(std::move(r));
    }
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// In a child: a PosixLog whose standard error is the stream stream (the journal's, by
// $JOURNAL_STREAM) and whose journal socket, where the stream names none beside it, is
// socketPath; body writes through it and says what it found.
std::string WithJournalLog(int stream, const std::string& socketPath,
                           const std::function<std::string(PosixLog&)>& body) {
  return testing::runInChild([&] {
    alarm(kHangSeconds);
    struct stat st {};
    fstat(stream, &st);
    setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(),
           1);
    PosixLog log(
        "journal-test",
        PosixLogOptions{
            .lineFd = stream, .outputFd = -1, .toSyslog = false, .journalSocket = socketPath});
    return body(log);
  });
}

std::string Described(const std::vector<JournalSocket::Received>& received) {
  std::string out;
  for (const JournalSocket::Received& r : received) {
    const auto fields = velmora::testing::JournalFields(r.data);
    for (const char* name : {"MESSAGE", "PRIORITY", "MESSAGE_ID", "VELMORA_COUNT"}) {
      if (auto it = fields.find(name); it != fields.end())
        out += it->first + "=" + it->second + "\n";
    }
  }
  return out;
}

// With standard error the journal's stream, each line goes to the journal once, with its
// fields, and nothing goes to the stream, which the jobs have to themselves.
TEST(PosixLog, WithTheJournalEachLineIsARecordAndTheStreamIsLeftToTheJobs) {
  testing::TempDir dir;
  JournalSocket journal(dir / "socket");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string result = WithJournalLog(pair[0], dir / "socket", [](PosixLog& log) {
    log.write(LogRecord{journal::RecordKind::JobStarted,
                        Priority::Info,
                        "started job A (pid 7)",
                        {{journal::kJob, "A"}}});
    log.write(Priority::Error, "plain");
    return std::string();
  });
  close(pair[0]);
  SetNonBlocking(pair[1]);
  EXPECT_EQ(ReadAvailable(pair[1]), "");
  close(pair[1]);
  const auto received = journal.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(velmora::testing::JournalFields(received[0].data),
            (std::map<std::string, std::string>{{"MESSAGE", "started job A (pid 7)"},
                                                {"MESSAGE_ID", "fc39831b544e4f9f846a661ecc7f98ea"},
                                                {"PRIORITY", "6"},
                                                {"SYSLOG_IDENTIFIER", "velmora-scheduler"},
                                                {"VELMORA_JOB", "A"}}));
  EXPECT_EQ(Described({received[1]}), "MESSAGE=plain\nPRIORITY=3\n");
}

// A stopped journal refuses each record (its socket's file stays, nobody is bound to it), and
// a journal that cannot keep up refuses it for a full queue: neither is waited for. What it
// did not take is counted and said with the first record it takes again.
TEST(PosixLog, RecordsTheJournalDidNotTakeAreCountedAndTheCountSaid) {
  testing::TempDir dir;
  { JournalSocket placeholder(dir / "socket"); }  // the file, for the log to find at its start
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string result = WithJournalLog(pair[0], dir / "socket", [&](PosixLog& log) {
    // The child's own journal, which it stops and starts.
    JournalSocket journal(dir / "socket");
    std::string out;
    log.write(Priority::Info, "before");
    out += Described(journal.received());
    journal.stop();
    for (int i = 0; i < 3; ++i) log.write(Priority::Info, "away " + std::to_string(i));
    journal.start();
    log.write(Priority::Info, "back");
    out += Described(journal.received());
    // Nobody reads: the queue fills, and every record after that is refused at once.
    constexpr int kRecords = 3000;
    for (int i = 0; i < kRecords; ++i) log.write(Priority::Info, "busy " + std::to_string(i));
    const std::size_t taken = journal.received().size();
    log.write(Priority::Info, "caught up");
    const auto after = journal.received();
    out += "taken " + std::to_string(taken) + " of " + std::to_string(kRecords) + "\n";
    out += Described(after);
    return out;
  });
  close(pair[0]);
  close(pair[1]);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      result, m,
      std::regex("MESSAGE=before\nPRIORITY=6\n"
                 "MESSAGE=3 log lines were dropped: the journal did not take them\nPRIORITY=3\n"
                 "MESSAGE_ID=2261c9b5bc094541b1e5f4369c1e8159\nVELMORA_COUNT=3\n"
                 "MESSAGE=back\nPRIORITY=6\n"
                 "taken (\\d+) of 3000\n"
                 "MESSAGE=(\\d+) log lines were dropped: the journal did not take them\n"
                 "PRIORITY=3\nMESSAGE_ID=2261c9b5bc094541b1e5f4369c1e8159\nVELMORA_COUNT=(\\d+)\n"
                 "MESSAGE=caught up\nPRIORITY=6\n")))
      << result;
  EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), 3000u) << result;
  EXPECT_EQ(m[2], m[3]);
  EXPECT_GT(std::stoul(m[2]), 0u) << "the queue never filled";
}

// A record larger than a datagram may be goes as a memory file, sealed so that nobody can
// change it once sent.
TEST(PosixLog, ARecordTooLargeForADatagramGoesAsASealedMemoryFile) {
  testing::TempDir dir;
  JournalSocket journal(dir / "socket");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string large(16 << 20, 'x');  // above any send buffer the kernel allows
  const std::string result = WithJournalLog(pair[0], dir / "socket", [&](PosixLog& log) {
    log.write(Priority::Info, large);
    log.write(Priority::Info, "small");
    return std::string();
  });
  close(pair[0]);
  close(pair[1]);
  const auto received = journal.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].seals, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  EXPECT_EQ(velmora::testing::JournalFields(received[0].data)["MESSAGE"], large);
  EXPECT_EQ(received[1].seals, -1);
  EXPECT_EQ(Described({received[1]}), "MESSAGE=small\nPRIORITY=6\n");
}

// A service in a journal namespace has its stream connected to that namespace's journal
// (/run/systemd/journal.<namespace>/stdout): its records go to the socket beside it, not to
// the journal of the default namespace.
TEST(PosixLog, RecordsGoToTheSocketBesideTheStreamsEnd) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "journal.ns");
  JournalSocket fallback(dir / "socket");
  JournalSocket inNamespace(dir / "journal.ns/socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                (dir / "journal.ns/stdout").c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(stream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(JournalSocketBeside(stream, "/fallback"), dir / "journal.ns/socket");
  WithJournalLog(stream, dir / "socket", [](PosixLog& log) {
    log.write(Priority::Info, "in the namespace");
    return std::string();
  });
  close(stream);
  close(listener);
  EXPECT_EQ(Described(inNamespace.received()), "MESSAGE=in the namespace\nPRIORITY=6\n");
  EXPECT_TRUE(fallback.received().empty());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(JournalSocketBeside(pair[0], "/fallback"), "/fallback") << "an unnamed stream";
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace velmora::platform
