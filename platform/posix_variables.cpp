// SPDX-License-Identifier: MIT
#include "platform/posix_variables.h"

#include <stdlib.h>

namespace velmora::platform {

// Reads the environment at each call, so a variable set later in this process is seen; the value
// is copied before returning.
std::optional<std::string> ProcessVariables::get(const std::string& name) const {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

const Variables& OwnVariables() {
  // Built once on first use and kept for the program's life, so the returned reference never
  // dangles.
  static const ProcessVariables own;
  return own;
}

std::optional<std::string> ListedVariables::get(const std::string& name) const {
  // The first matching pair wins: for {A=1, A=2}, get("A") gives "1".
  for (const auto& [key, value] : list_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> variable(const std::string& name) {
  return OwnVariables().get(name);
}

}  // namespace velmora::platform
