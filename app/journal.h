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

// The log of a pass. Error lines are those that faults write every pass (or every time a job is
// due): a line is written the first time its text comes, and while the same text keeps coming
// at most once an hour, then with the number of times it stood for: "... (repeated 60 times)".
// A text that has not come for an hour is forgotten, after its count, if any, has been written.
// Information lines pass through.
class RepeatedLines final : public platform::Log {
 public:
  static constexpr std::int64_t kQuietSeconds = 3600;

  explicit RepeatedLines(platform::Log& log) : log_(log) {}
  using Log::write;
  void write(platform::Priority priority, std::string_view message) override;
  // At the end of the pass at now (seconds since the epoch): the lines first written in it
  // count from now; a line that came again for an hour has its count written.
  void endPass(std::int64_t now);

 private:
  static constexpr std::int64_t kThisPass = INT64_MIN;
  struct Seen {
    std::int64_t writtenAt = kThisPass;
    std::int64_t repeats = 0;
  };
  platform::Log& log_;
  std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace velmora
