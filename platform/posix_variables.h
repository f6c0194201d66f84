// This process's environment variables, read and set for one scope: for the schedule tool,
// which looks at the time zone and locale under another process's variables.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

// The value of a variable; nullopt when it is not set.
std::optional<std::string> variable(const std::string& name);

// Sets (or unsets, for nullopt) variables until the end of the scope, then puts the old
// values back. The time zone is re-read on both sides (tzset). Not for threaded use.
class ScopedVariables {
 public:
  ScopedVariables() = default;
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;
  ~ScopedVariables();
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmora::platform
