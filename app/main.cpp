// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/JXAppDelegate.h"
#include "base/version.h"
#include "edition/edition.h"
#include "edition/scheduler_lock.h"
#include "platform/platform.h"

namespace {

// "velmora-scheduler 1.1.0 (edition 6, Velmora for MariaDB)", as velmora-schedule says its own.
std::string VersionLine() {
  // The edition the build serves; when AppNameByServerType has no name for it, the line ends
  // "none)" in place of the name.
  const velmora::ServerType edition = velmora::GetServerTypeForCurrentApp();
  return std::string("velmora-scheduler ") + velmora::kPackageVersion + " (edition " +
         std::to_string(edition) + ", " +
         std::string(velmora::AppNameByServerType(edition).value_or("none")) + ")\n";
}

std::string HelpText() {
  return "Usage: velmora-scheduler [--help | --version]\n"
         "\n"
         "Starts the scheduled jobs of " +
         std::string(velmora::AppNameByServerType(velmora::GetServerTypeForCurrentApp())
                         .value_or("this edition")) +
         " from the user's schedule.plist,\n"
         "once a minute, in the foreground until SIGTERM.\n"
         "One scheduler runs per user and schedule. Other arguments are ignored.\n"
         "\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and edition and exit\n"
         "\n"
         "velmora-schedule says what the scheduler will do; see velmora-scheduler(1).\n";
}

// --help and --version answer before anything else: no folder is made and no pass runs. Any
// other argument is ignored, as launch systems may pass some of their own.
const char* Answer(int argc, char** argv) {
  // The first of --help or --version in argv order decides, so "--version --help" prints the
  // version; the null check also stops early if argv is shorter than argc says.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      // Static so the text outlives the call: the returned c_str() still points into it after
      // Answer returns, and the text is built only once.
      static const std::string help = HelpText();
      return help.c_str();
    }
    if (argument == "--version") {
      static const std::string version = VersionLine();
      return version.c_str();
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The exit status tells whether the text reached stdout: a failed write or flush, as into a
  // closed pipe, gives EXIT_FAILURE.
  if (const char* answer = Answer(argc, argv)) {
    return std::fputs(answer, stdout) >= 0 && std::fflush(stdout) == 0 ? EXIT_SUCCESS
                                                                       : EXIT_FAILURE;
  }
  // Everything else goes to the platform shell, with one callback that makes the JXAppDelegate for
  // a Platform and another that gives the scheduler lock's path.
  return velmora::platform::ApplicationMain(
      argc, argv,
      [](velmora::platform::Platform& p) { return std::make_unique<velmora::JXAppDelegate>(p); },
      [](velmora::platform::Platform& p) { return velmora::SchedulerLockPath(p); });
}
