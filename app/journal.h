// Log lines that a person reads in a journal: text from the schedule escaped and capped, and
// faults that repeat every pass said once, not 1,440 times a day.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velmora {

// Text from a file, safe for one log line: control characters, backslashes and bytes that are
// not UTF-8 become escapes (\n, \t, \x1b, ...), so a key cannot forge or break lines; longer
// text is cut at cap bytes with "..." after it.
std::string EscapeForLog(std::string_view text, std::size_t cap = 200);

// Arguments as a person would retype them: each in double quotes, escaped as above, so
// spaces inside one argument are visible. At most cap bytes in all.
std::string QuoteArguments(const std::vector<std::string>& arguments, std::size_t cap = 1000);

// Lines that faults write every pass (or every time a job is due). A line is written the
// first time its text comes, and while the same text keeps coming at most once an hour, then
// with the number of times it stood for: "... (repeated 60 times)". A text that has not come
// for an hour is forgotten, after its count, if any, has been written.
class RepeatedLines {
 public:
  static constexpr std::int64_t kQuietSeconds = 3600;

  explicit RepeatedLines(platform::Log& log) : log_(log) {}
  // Writes line now, or counts it.
  void write(std::string_view line, std::int64_t now);
  // At the end of a pass: writes the counts of lines that stopped coming an hour ago.
  void endPass(std::int64_t now);

 private:
  struct Seen {
    std::int64_t writtenAt = 0;
    std::int64_t repeats = 0;
  };
  void flush(const std::string& line, Seen& seen, std::int64_t now);
  platform::Log& log_;
  std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace velmora
