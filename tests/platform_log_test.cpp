// The log line's format as a table, and real writes: to a pipe, and from a child process
// whose standard error is or is not the journal's stream.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "platform/posix_log.h"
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
      PosixLog log("journal-test");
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

}  // namespace
}  // namespace velmora::platform
