// SPDX-License-Identifier: MIT
// Where the scheduler is and where the user keeps application data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix_variables.h"

namespace velmora::platform {

// The bundle folder of an executable at the absolute path executable: <B> when it lies in
// <B>/Contents/MacOS/, otherwise the folder that holds it. Repeated and trailing slashes are
// ignored; the result has none at its end (unless it is "/").
std::string BundlePathForExecutable(std::string_view executable);

// The absolute, resolved path of the program started as argv0, without /proc: argv0 itself
// when it holds a slash, else the first executable of that name in searchPath (a PATH value;
// an empty entry is the current folder). nullopt when there is none.
std::optional<std::string> ExecutableFromArgv0(const std::string& argv0, const char* searchPath);

class PosixEnvironment final : public Environment {
 public:
  // argv0 locates the executable where /proc/self/exe cannot. The folders come from the
  // variables given (HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, PATH), which must outlive this.
  explicit PosixEnvironment(std::string argv0, const Variables& variables = OwnVariables())
      : argv0_(std::move(argv0)), variables_(variables) {}

  // Linux and the like: $XDG_DATA_HOME when it is set and absolute, else <home>/.local/share;
  // macOS: <home>/Library/Application Support.
  std::optional<std::string> applicationSupportFolder() override;
  // Empty when the running executable cannot be found; a caller then has no bundle to use.
  std::string bundlePath() override;
  // $HOME when it is an absolute path, else the user's entry in the password database.
  std::optional<std::string> homeFolder() override;
  // macOS: <home>/Library/Group Containers; elsewhere <data folder>/Group Containers, so it
  // stays inside the user's own folders.
  std::optional<std::string> groupContainersFolder() override;
  std::uint32_t userId() override;   // the real user id
  std::uint32_t groupId() override;  // the real group id
  // /run/user/<uid> when it is a folder of the user's that no one else may write
  // (UserRuntimeFolder); $XDG_RUNTIME_DIR is not asked.
  std::optional<std::string> runtimeFolder() override;

  // The running executable, resolved; nullopt when it cannot be found.
  std::optional<std::string> executablePath() const;

 private:
  std::string argv0_;
  const Variables& variables_;
};

}  // namespace velmora::platform
