// Starts the edition's main executable for a due job.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edition/edition.h"
#include "platform/platform.h"
#include "plist/property_list.h"

namespace velmora {

// The edition's main executable, found from the scheduler's own bundle: three components up
// from the bundle path, then "MacOS" and the edition's application name. So the scheduler's
// bundle must sit two folders below the Contents folder of the main application's bundle.
// nullopt when the bundle path has three components or fewer (the root counts as one), or
// the edition has no application name.
std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type);

// Launches the due jobs of one pass: an entry's "command" strings become the arguments (no
// shell), the schedule's "oci" dictionary, when present, the whole environment. A launch that
// cannot be made is logged as one line naming the launch path and the reason; nothing throws.
//
// Binary files can share one value between many entries, so whatever entries can share (the
// environment, a "command" list) is checked and copied once per pass: a pass then costs no
// more than the size of its file, however the file is built.
class JobLauncher {
 public:
  JobLauncher(platform::Platform& platform, plist::Value schedule, ServerType type);
  void launch(plist::Value entry);

 private:
  struct Arguments {
    std::vector<std::string> args;
    std::optional<std::string> refusal;
  };
  Arguments readArguments(plist::Value command) const;
  void readEnvironment();
  void refuse(std::string_view what, std::string_view reason);

  platform::Platform& platform_;
  plist::Value schedule_;
  ServerType type_;
  bool prepared_ = false;  // launch path and environment are worked out at the first launch
  std::string bundle_;
  std::optional<std::string> path_;
  std::optional<platform::EnvironmentList> environment_;
  std::optional<std::string> environmentRefusal_;
  std::unordered_map<std::uint32_t, Arguments> argumentsById_;
};

}  // namespace velmora
