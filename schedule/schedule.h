// SPDX-License-Identifier: MIT
// The schedule file, read once and compiled into plain values: the one place that knows its
// keys ("Jobs", "time", "command", "oci") and their types.
//
// schedule.plist is a property list whose root dictionary holds "Jobs" (job key -> job entry)
// and, optionally, "oci" (the whole environment of every launched process). A job entry holds
// "time" (five time fields, see time_spec.h) and "command" (the arguments, a list of strings).
//
// A job entry of a binary file can share its stored values with many others, so each distinct
// "time", "command" and argument is compiled once and jobs refer to it by index: the compiled
// schedule is never larger than a small multiple of its file, and its real size is what the
// limit on it measures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reasons.h"
#include "platform/platform.h"
#include "plist/property_list.h"
#include "schedule/time_spec.h"
#include "schedule/trust.h"

namespace velmora {

inline constexpr const char* kScheduleFileName = "schedule.plist";

// A job entry's "command": its arguments, a run of Schedule::argumentIds (each an index in
// Schedule::strings), or why it cannot be launched.
struct Command {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::optional<LaunchRefusal> refusal;
};

struct TimeEntry {
  std::string text;  // as stored
  TimeSpec spec;
};

struct Job {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::string key;
  std::uint32_t time = kNone;     // index in Schedule::times; kNone: no "time" string
  std::uint32_t command = kNone;  // index in Schedule::commands; kNone: no "command"
};

struct Schedule {
  std::vector<Job> jobs;         // in the order of the "Jobs" dictionary
  std::vector<TimeEntry> times;  // each distinct "time" text once
  // For each of times, its jobs (indexes in jobs, ascending): a pass tests each distinct time
  // once and looks only at the jobs of the due ones.
  std::vector<std::vector<std::uint32_t>> jobsByTime;
  std::vector<Command> commands;
  // The arguments of every command, one run after another: no allocation per command.
  std::vector<std::uint32_t> argumentIds;
  // Each distinct argument text once: where it lies in argumentText. One buffer for all of
  // them, not a string object each: compiling a changed file copies each text once.
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::vector<Text> strings;
  std::string argumentText;
  // What "oci" gives every launch: nullopt inherits the scheduler's environment; refusal,
  // when set, refuses every launch.
  std::optional<platform::EnvironmentList> environment;
  std::optional<LaunchRefusal> environmentRefusal;
  bool jobsIsDictionary = false;  // false: "Jobs" is missing or not a dictionary
  // The keys "Jobs" holds more than once, each once, in the file's order (the later entry is
  // the one used), and the entries of "Jobs" as the file holds them.
  std::vector<std::string> duplicateKeys;
  std::size_t entryCount = 0;

  bool isDue(const Job& job, const platform::LocalTime& now) const {
    return job.time != Job::kNone && times[job.time].spec.isDue(now);
  }
  // The jobs due at now, as indexes in jobs, in the file's order.
  std::vector<std::uint32_t> dueJobs(const platform::LocalTime& now) const;
  // The job's "command", or the refusal of a job without one.
  const Command& commandOf(const Job& job) const;
  // The command's arguments as strings.
  std::vector<std::string> argumentsOf(const Command& command) const;
  std::string_view text(Text text) const {
    return std::string_view(argumentText).substr(text.offset, text.size);
  }
};

// The most memory a compiled schedule may take. The largest schedules in use (100,000 jobs,
// a 24 MB file) compile to about a tenth of it; a crafted file stops here.
inline constexpr std::size_t kMaxCompiledBytes = std::size_t{256} << 20;

// Compiles a parsed schedule. Its root must be a dictionary; anything else gives no jobs.
// SharedValuesTooLarge (without a path) when the compiled schedule would take more than
// budgetBytes.
Result<Schedule, ScheduleError> CompileSchedule(const plist::Document& document,
                                                std::size_t budgetBytes = kMaxCompiledBytes);

// The schedule file inside an edition folder; empty when the folder is unknown (empty).
std::string ScheduleFilePath(const std::string& editionFolder);

// Reads and compiles the schedule file; otherwise why it gives no jobs, naming the path
// (Missing is not a fault: no schedule yet). Without trust, nobody's schedule is refused (the
// inspector's reading of a file it was handed).
struct LoadedSchedule {
  Schedule schedule;
  platform::FileInfo file;
};
using ScheduleResult = Result<LoadedSchedule, ScheduleError>;
ScheduleResult ReadSchedule(platform::FileTree& files, const std::string& path,
                            const std::optional<ScheduleTrust>& trust = {});

// What a read saw besides its result: the file's identity when it was read (even when it gave
// no schedule), the folder a refusal was for, and the bytes it held only while reading.
struct ReadFacts {
  std::optional<platform::FileInfo> file;
  std::string refusedFolder;
  platform::FileInfo folderInfo;
  std::size_t transientBytes = 0;
  std::optional<std::uint64_t> contentHash;  // of the bytes read, when they were read
};
// What tells one content from another without keeping it.
inline std::uint64_t ContentHash(std::string_view bytes) {
  return std::hash<std::string_view>{}(bytes);
}
ScheduleResult ReadSchedule(platform::FileTree& files, const std::string& path,
                            const std::optional<ScheduleTrust>& trust, ReadFacts& facts);

// Bytes a compiled schedule holds.
std::size_t Footprint(const Schedule& schedule);

}  // namespace velmora
