// SPDX-License-Identifier: MIT
// Where environment variables are read from: this process's own environment, or a list of
// another process's (the schedule tool reads the running scheduler's from /proc), so the
// lookups that depend on variables can see what another process sees without changing this
// one's.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace velmora::platform {

class Variables {
 public:
  virtual ~Variables() = default;
  // The value of a variable; nullopt when it is not set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Whether these are this process's own variables, which the C library reads itself.
  virtual bool isProcess() const { return false; }
};

// This process's environment, as getenv reads it.
class ProcessVariables final : public Variables {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  bool isProcess() const override { return true; }
};
const Variables& OwnVariables();

// A list of NAME=VALUE pairs; of a name given twice the first counts, as getenv takes it.
class ListedVariables final : public Variables {
 public:
  explicit ListedVariables(EnvironmentList list) : list_(std::move(list)) {}
  std::optional<std::string> get(const std::string& name) const override;

 private:
  EnvironmentList list_;
};

// The value of a variable in this process's environment; nullopt when it is not set.
std::optional<std::string> variable(const std::string& name);

}  // namespace velmora::platform
