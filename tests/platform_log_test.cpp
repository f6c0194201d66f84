// The log line's format as a table, and one real write.
#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "platform/posix_log.h"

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
    EXPECT_EQ(formatLogLine(c.local, c.ms, c.name, c.pid, c.message), c.line);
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
    EXPECT_EQ(baseName(path), name);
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

}  // namespace
}  // namespace velmora::platform
