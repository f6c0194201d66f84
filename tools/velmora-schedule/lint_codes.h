// SPDX-License-Identifier: MIT
// The inspector's warnings and notes as an enumeration, and the one table that gives each its
// stable code, its level, what it is about and the general fix. The sentences a user reads
// about one job are made from the job's own values (lint.h); the table is what the usage text,
// --ignore and the manual's list come from. Code decides on the enumeration; nothing reads the
// text back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::inspect {

enum class WarningCode : std::uint8_t {
  LookalikeCharacter,
  OtherNotation,
  SecondsField,
  EmptyField,
  WhitespaceInField,
  TooFewFields,
  ExtraFields,
  NameReadsZero,
  TrailingText,
  StepZero,
  OutOfRange,
  DayAndWeekday,
  WeekdayOrigin,
  NeverRuns,
  DstSkipped,
  DstRepeated,
  WrongType,
  DuplicateKey,
  // Notes: they inform and leave the exit status alone.
  TrailingSpace,
  WideStep,
  DayAndWeekdayAsCron,  // day-and-weekday where cron reads the two fields alike
};

// A warning makes the tool exit 1; a note informs and leaves the exit status alone.
enum class WarningLevel : std::uint8_t { Warning, Note };

// One row of the table. name: the stable code users see and give to --ignore (two rows share
// "day-and-weekday": the warning and the note). about: what it finds; advice: the general fix.
struct WarningRule {
  WarningCode code;
  std::string_view name;
  WarningLevel level;
  std::string_view about;
  std::string_view advice;
};

std::span<const WarningRule> WarningRules();
const WarningRule& RuleOf(WarningCode code);
// The codes with this name (none for an unknown name).
std::vector<WarningCode> CodesNamed(std::string_view name);
// The distinct names, in the table's order.
std::vector<std::string_view> WarningNames();

// An acknowledged warning (--ignore CODE[:JOB]): its codes, and the job it is limited to, so
// that the same trap in a job added later is still said.
struct IgnoreRule {
  std::vector<WarningCode> codes;
  std::optional<std::string> job;
  std::string text;  // as given
};
// "dst-skipped" or "dst-skipped:nightly-backup" (the key is all after the first ":"); nullopt
// for an unknown code.
std::optional<IgnoreRule> ParseIgnoreRule(std::string_view text);

}  // namespace velmora::inspect
