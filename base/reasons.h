// SPDX-License-Identifier: MIT
// The reasons the scheduler gives no jobs or starts no job, as enumerations with a detail, and
// the one table that gives each its words: the log's sentence, the inspector's stable code and
// the inspector's advice. Code decides on the kind; people read the text made from it, and
// nothing reads the text back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Why a schedule file gives no jobs.
enum class ScheduleFault : std::uint8_t {
  Missing,               // no file (not a fault: no schedule yet); detail: the system's words
  Unreadable,            // it cannot be opened or read; detail: the system's words
  NotRegularFile,        // a folder, FIFO, device...
  TooLarge,              // detail: the limit in MiB
  NotPropertyList,       // detail: where and why the reader stopped
  RootNotDictionary,     //
  NotObeyed,             // someone else could have written it; detail: who and where
  SharedValuesTooLarge,  // detail: the limit in MiB
  OutOfMemory,           // detail: what it was doing ("read it", "compile it")
  Empty,                 // the file holds no bytes
};

// Why a due job is not started.
enum class LaunchRefusal : std::uint8_t {
  NoApplicationName,      // the edition has none, so there is no launch path
  ShortBundlePath,        // the scheduler's bundle path is too short to find the application
  CommandMissing,         // "command" is missing or not a list
  CommandNotStrings,      // "command" holds something other than strings
  ArgumentHoldsNul,       //
  EnvironmentNotStrings,  // "oci" is not a dictionary of strings
  EnvironmentBadName,     // an empty name or one with "="
  EnvironmentHoldsNul,    //
  NotStarted,             // the system refused to start it; detail: the system's words
};

// One row of the table. sentence: the words of the log line, "{}" standing for the detail.
// code: the inspector's stable code. advice: what the inspector tells the user to do, without
// a final full stop; empty where it has nothing to add.
struct ReasonText {
  std::string_view sentence;
  std::string_view code;
  std::string_view advice;
};

const ReasonText& TextOf(ScheduleFault fault);
const ReasonText& TextOf(LaunchRefusal refusal);

// The sentence with the detail in its place, e.g. "not a property list: line 3, column 1:
// mismatched tag".
std::string Sentence(ScheduleFault fault, std::string_view detail = {});
std::string Sentence(LaunchRefusal refusal, std::string_view detail = {});

// Why a file or folder must not be trusted with the jobs of this user (a detail of NotObeyed).
enum class DistrustKind : std::uint8_t {
  ForeignOwner,     // owned by another user than this one or root
  AccessList,       // an access list may let others write it
  WritableByAll,    //
  WritableByGroup,  // by a group other than the user's own
  GroupUnknown,     // by a group whose accounts could not be looked up
  GroupPending,     // by a group whose accounts are still being looked up
  GroupTimedOut,    // by a group whose lookup took too long
};
struct Distrust {
  DistrustKind kind = DistrustKind::ForeignOwner;
  std::uint32_t owner = 0;  // of the file or folder
  std::uint32_t user = 0;   // this user
  std::uint32_t group = 0;  // of the file or folder
  std::uint32_t mode = 0;   // its st_mode
  bool operator==(const Distrust&) const = default;
};
// "owned by user 1001, not by this user (1000) or root", "writable by every user (mode 0666)"...
std::string Describe(const Distrust& distrust);

// A schedule fault and the file it is about.
struct ScheduleError {
  ScheduleFault fault = ScheduleFault::Missing;
  std::string path;    // empty when no file could be named
  std::string detail;  // see ScheduleFault
  bool operator==(const ScheduleError&) const = default;
};
// "<path>: <sentence>", or the sentence alone without a path.
std::string Describe(const ScheduleError& error);

// A launch refusal and what it is about: the launch path, or the scheduler's bundle path when
// there is none.
struct LaunchError {
  LaunchRefusal refusal = LaunchRefusal::NotStarted;
  std::string subject;
  std::string detail;  // see LaunchRefusal
  bool operator==(const LaunchError&) const = default;
};
// "<subject>: <sentence>", as the line "error when launching ..." gives it.
std::string Describe(const LaunchError& error);

}  // namespace velmora
