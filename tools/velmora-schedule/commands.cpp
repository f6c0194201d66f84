// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/commands.h"

#include "edition/edition.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/last.h"
#include "tools/velmora-schedule/render.h"

#ifndef VELMORA_TOOL_VERSION
// When the build defines no version, both the text and the JSON answers of version report the
// tool's version as 0.
#define VELMORA_TOOL_VERSION "0"
#endif

namespace velmora::inspect {

namespace {

// One line such as "velmora-schedule 0 (edition N, name)": the edition is the number
// GetServerTypeForCurrentApp gives, and "none" takes the name's place when AppNameByServerType
// knows no name for it.
std::string VersionText() {
  const std::optional<std::string_view> name = AppNameByServerType(GetServerTypeForCurrentApp());
  return std::string("velmora-schedule ") + VELMORA_TOOL_VERSION + " (edition " +
         std::to_string(GetServerTypeForCurrentApp()) + ", " +
         (name ? std::string(*name) : std::string("none")) + ")\n";
}

// The version, and the vocabulary of the command line, for programs.
std::string VersionJson() {
  const std::optional<std::string_view> name = AppNameByServerType(GetServerTypeForCurrentApp());
  JsonWriter json;
  json.beginObject().key("version").string(VELMORA_TOOL_VERSION);
  json.key("edition").number(GetServerTypeForCurrentApp());
  // The JSON counterpart of "none" in the text: "application" is null when the edition has no
  // name.
  json.key("application").stringOrNull(name ? std::optional<std::string>(*name) : std::nullopt);
  return json.end().text();
}

// Builds an object with the usage text, the option names as a string array, and one object per
// warning rule; any level other than Note is written "warning".
std::string HelpJson() {
  JsonWriter json;
  json.beginObject().key("usage").string(UsageText());
  std::vector<std::string> options;
  for (std::string_view option : OptionNames()) options.emplace_back(option);
  json.key("options").strings(options);
  json.key("warnings").beginArray();
  for (const WarningRule& rule : WarningRules()) {
    json.beginObject().key("code").string(rule.name);
    json.key("level").string(rule.level == WarningLevel::Note ? "note" : "warning");
    json.key("about").string(rule.about).key("advice").string(rule.advice).end();
  }
  // The first end closes the "warnings" array, the second the root object.
  return json.end().end().text();
}

// A bad argument is reported before anything about the journal. An unreadable journal is a
// "no-journal" complaint. Otherwise the findings are printed, and the exit status is an error only
// when they hold a problem.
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

// check and next share CheckCommand, and explain alone is given no argv0 because it reads no
// schedule file.
int RunCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  switch (options.command) {
    case Subcommand::Help:
      output.out += options.json ? HelpJson() : UsageText();
      return kExitClean;
    case Subcommand::Version:
      output.out += options.json ? VersionJson() : VersionText();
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
  // Reached only when options.command holds a value outside the enumerators handled above.
  return kExitError;
}

}  // namespace velmora::inspect
