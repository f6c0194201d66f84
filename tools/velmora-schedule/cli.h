// SPDX-License-Identifier: MIT
// The command line of velmora-schedule: one command, its options and operand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil.h"
#include "tools/velmora-schedule/lint_codes.h"

namespace velmora::inspect {

enum class Subcommand { Check, Next, Explain, Due, Status, Last, Help, Version };

struct Options {
  Subcommand command = Subcommand::Help;
  bool json = false;
  std::optional<std::size_t> count;
  std::optional<MinuteArgument> from;  // --from, and --at for due
  std::string fromText;
  std::optional<MinuteArgument> until;  // --until: next, explain, last
  std::string untilText;
  std::optional<MinuteArgument> since;  // --since: last
  std::string sinceText;
  std::vector<std::string> jobs;                // --job, repeatable
  std::optional<std::string> file;              // check, next, due, last: the schedule ("-": stdin)
  std::vector<std::string> specs;               // explain
  std::optional<std::string> scheduler;         // --scheduler PATH: due, status
  std::vector<std::string> journalFiles;        // last --file, repeatable
  std::optional<std::string> journalDirectory;  // last --directory
  std::optional<int> weekStart;     // --week-start DAY: 0 = Sunday; check, next, explain
  std::vector<IgnoreRule> ignores;  // --ignore CODE[:JOB], repeatable: check, next, explain
};

// The options, or the complaint that names the argument at fault ("--count: ...").
struct ParsedArguments {
  Options options;  // json is set even when there is an error, for the error's form
  std::optional<std::string> error;
};
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// "monday" or "mon" (any case) -> 1; 0 = Sunday. nullopt for anything else.
std::optional<int> ParseWeekStart(std::string_view text);

// The manual: synopsis, commands, options, warnings, exit status, examples.
std::string UsageText();

// Every option (--json, --help and --version included), for the manual's and completions' tests.
std::vector<std::string_view> OptionNames();

inline constexpr std::size_t kMaxCount = 100000;

}  // namespace velmora::inspect
