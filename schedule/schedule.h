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
#include <optional>
#include <string>
#include <vector>

#include "base/reasons.h"
#include "platform/platform.h"
#include "plist/property_list.h"
#include "schedule/time_spec.h"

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
  std::vector<std::string> strings;  // each distinct argument text once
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

// Every job runs as this user, so whoever can write the schedule can run code as this user.
// The file is judged by the descriptor it is read through (a link's target), before its
// content is read; the folders are those of the path as given (up to `folders` levels: the
// edition, product and company folders and the data folder) and, when the path passes through
// a symbolic link, every folder above the file it leads to.
// A schedule is obeyed only when no one else could have written it: the file is owned by this
// user or root, and neither it nor one of those folders is writable by others, or by a group
// that holds any other account (listed as a member, or with the group as its primary group:
// only a group of this user alone may write); a folder with the sticky bit is fine. Folders
// must also belong to this user or root.
struct ScheduleTrust {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  int folders = 4;
};

// Whether a file or folder with this status may be trusted; why not otherwise. groupAccounts:
// every account of the file's group (nullptr: unknown); asked only for a group-writable one.
Result<void, Distrust> CheckTrust(const platform::FileInfo& info, const ScheduleTrust& trust,
                                  bool folder,
                                  const std::vector<std::uint32_t>* groupAccounts = nullptr);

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
};
ScheduleResult ReadSchedule(platform::FileTree& files, const std::string& path,
                            const std::optional<ScheduleTrust>& trust, ReadFacts& facts);

// Bytes a compiled schedule holds.
std::size_t Footprint(const Schedule& schedule);

// Keeps the compiled schedule with the identity of the file it came from, so that a pass over
// an unchanged file costs one status call. Behaves exactly as reading the file every time:
// - any change of device, inode, size, modification or change time reads it again;
// - a file modified within kRacyMargin of the last read is read again however its stamps
//   look, since a rewrite within one timestamp tick leaves them unchanged;
// - at least every kRereadAfter seconds it is read whatever the stamps say (network file
//   systems may serve stale attributes);
// - a missing or unreadable file gives what a fresh read gives; a file that was read but gave
//   no schedule (not a property list, not obeyed, ...) is kept with its identity like a good
//   one, so an unchanged broken file is not read again either (a refusal for a folder's sake
//   also watches that folder);
// - a modification time in the future counts as racy only once the clock comes near it;
// - a change of the folders' permissions alone is seen at the next read: what is kept was
//   judged when it was read, and anyone who writes the file afterwards changes its identity.
class ScheduleCache {
 public:
  static constexpr std::int64_t kRacyMarginNs = std::int64_t{2} * 1000000000;
  static constexpr std::int64_t kRereadAfter = 3600;
  static constexpr std::int64_t kNever = INT64_MIN / 2000000000;

  // What the last read gave, when the file at path is still the file it read and may be
  // trusted at now (seconds since the epoch); nullptr when it must be read again.
  const ScheduleResult* unchanged(platform::FileTree& files, const std::string& path,
                                  std::int64_t now);
  // Reads the file at path and keeps what it gives. Until readAt() tells when the read
  // happened, what it kept counts as racy and is read again next time.
  const ScheduleResult& load(platform::FileTree& files, const std::string& path,
                             const std::optional<ScheduleTrust>& trust = {});
  void readAt(std::int64_t now) {
    if (kept_) kept_->readAt = now;
  }
  // Whether the reads since the last call freed enough memory (the schedule they replaced,
  // the files' bytes and trees) for giving it back to the system to pay. Giving back costs a
  // few milliseconds at 1,000 jobs here (the pages are unmapped, then faulted in again by the
  // next read) and is paid once per change of the file; what a read leaves free would
  // otherwise stay with the process all day: from 16 pages on, it goes back.
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{64} << 10;
  bool takeReleaseDue() {
    const bool due = freed_ >= kReleaseAfterBytes;
    freed_ = 0;
    return due;
  }

 private:
  struct Kept {
    std::string path;
    std::int64_t readAt = kNever;
    ScheduleResult result;
    std::optional<platform::FileInfo> file;  // what was read, whatever it gave
    std::string folder;                      // the folder a refusal was for, if any
    platform::FileInfo folderInfo;
    std::size_t bytes = 0;  // held by the compiled schedule
  };
  std::optional<Kept> kept_;
  std::size_t freed_ = 0;
};

}  // namespace velmora
