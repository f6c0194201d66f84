#include "platform/posix_variables.h"

#include <stdlib.h>
#include <time.h>

namespace velmora::platform {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

std::optional<std::string> variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ScopedVariables::set(const std::string& name, const std::optional<std::string>& value) {
  saved_.emplace_back(name, variable(name));
  put(name, value);
  tzset();
}

ScopedVariables::~ScopedVariables() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  tzset();
}

}  // namespace velmora::platform
