// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/commands.h"

#include "edition/edition.h"
#include "tools/velmora-schedule/last.h"
#include "tools/velmora-schedule/render.h"

#ifndef VELMORA_TOOL_VERSION
#define VELMORA_TOOL_VERSION "0"
#endif

namespace velmora::inspect {

namespace {

std::string VersionText() {
  const std::optional<std::string_view> name = AppNameByServerType(GetServerTypeForCurrentApp());
  return std::string("velmora-schedule ") + VELMORA_TOOL_VERSION + " (edition " +
         std::to_string(GetServerTypeForCurrentApp()) + ", " +
         (name ? std::string(*name) : std::string("none")) + ")\n";
}

int LastCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  std::string error;
  const LastFindings findings = InspectLast(options, argv0, error);
  if (!error.empty()) return Complain(options, output, "bad-argument", error);
  if (findings.unavailable)
    return Complain(options, output, "no-journal", findings.unavailable->sentence);
  output.out += options.json ? LastJson(findings) : LastText(findings);
  return findings.problem ? kExitError : kExitClean;
}

}  // namespace

int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  switch (options.command) {
    case Subcommand::Help:
      output.out += UsageText();
      return kExitClean;
    case Subcommand::Version:
      output.out += VersionText();
      return kExitClean;
    case Subcommand::Check:
    case Subcommand::Next:
      return CheckCommand(options, argv0, output);
    case Subcommand::Explain:
      return ExplainCommand(options, output);
    case Subcommand::Due:
      return DueCommand(options, argv0, output);
    case Subcommand::Status:
      return StatusCommand(options, argv0, output);
    case Subcommand::Last:
      return LastCommand(options, argv0, output);
  }
  return kExitError;
}

}  // namespace velmora::inspect
