// SPDX-License-Identifier: MIT
// The scheduler's only way to the operating system. Each piece is abstract so tests can hand
// in a fake; the POSIX implementations live in platform/posix_*.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/journal_record.h"
#include "base/result.h"

namespace velmora::platform {

// The failure convention, shared with the folders below platform/ (base/result.h).
using velmora::Error;
using velmora::Result;

// Local wall-clock fields of one moment, in the user's time zone.
struct LocalTime {
  int minute = 0;          // 0..59
  int hour = 0;            // 0..23
  int day = 1;             // 1..31
  int month = 1;           // 1..12
  int weekday = 0;         // 0..6, counted from the first day of the week of the user's locale
  int second = 0;          // 0..60
  long utcOffset = 0;      // seconds east of UTC at this moment (tells a repeated hour apart)
  std::int64_t epoch = 0;  // seconds since 1970-01-01T00:00:00Z of the same moment
  // Nanoseconds since the machine started, suspend included (CLOCK_BOOTTIME), read with it:
  // what tells a clock that was set back from time that passed. 0 when unknown.
  std::int64_t bootNs = 0;
};

// How the clock reads local time, for the start-up log line and the inspector.
struct ClockInfo {
  // Where the time zone comes from and what it gives now, e.g.
  // "TZ=Europe/Berlin (CEST, UTC+02:00)" or "/etc/localtime (UTC, UTC+00:00)".
  std::string zone;
  int firstWeekday = 0;  // the first day of the locale's week: 0 = Sunday .. 6 = Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local time. The real clock re-reads the system time zone on every call, and
  // notices a changed zone file also where TZ names one.
  virtual LocalTime now() = 0;
  // Blocks the calling thread for about this many seconds (a short wait inside a pass).
  virtual void sleep(double seconds) = 0;
  // The time zone and week start now() counts in, as of this call.
  virtual ClockInfo describe() = 0;
};

// What identifies a file's content without reading it, and who may change it.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
  std::int64_t changedNs = 0;   // status change, nanoseconds since the epoch
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits and file type, as st_mode
  // An access control list lets others write it whatever the mode says (readFile only).
  bool accessList = false;
  bool operator==(const FileInfo&) const = default;
};

struct FileContent {
  std::string bytes;
  FileInfo info;  // of the file that was read, taken through its open descriptor
  // The path of the file that was read, every link resolved, as the system names the open
  // file; empty when it cannot say (then FileTree::realPath() of the path is the answer).
  std::string realPath;
};

// Why readFile() gave no content.
enum class ReadFault : std::uint8_t {
  Missing,         // nothing stands at the path (ENOENT)
  Unreadable,      // it cannot be looked at, opened or read
  NotRegularFile,  // a folder, FIFO, device...: never opened
  TooLarge,        // larger than the limit: not read
};
struct ReadError {
  ReadFault fault = ReadFault::Missing;
  Error error;  // Missing, Unreadable: the system's words alone ("Permission denied"), errno
};

// A failure of the system on one path: which path (it may lie above the one asked for), and
// the system's words alone with its errno value.
struct PathError {
  std::string path;
  Error error;
};
// "<path>: <the system's words>"
inline std::string Describe(const PathError& failure) {
  return failure.path + ": " + failure.error.description;
}

// Why publishNew() made no file.
enum class PublishFault : std::uint8_t {
  Taken,   // something stands at the name already, and nothing changed
  Failed,  // the system refused; failure tells where and why
};
struct PublishError {
  PublishFault fault = PublishFault::Failed;
  PathError failure;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // True when anything (file, folder, ...) exists at path, following symbolic links.
  virtual bool exists(const std::string& path) = 0;
  // Creates the folder and every missing folder above it. Success also when the folder exists
  // already; otherwise the folder that could not be made and why (for instance a file
  // standing in the way).
  virtual Result<void, PathError> createDirectories(const std::string& path) = 0;
  // What stands at path, following symbolic links. The error's code is errno: ENOENT when
  // nothing does.
  virtual Result<FileInfo> status(const std::string& path) = 0;
  // The whole content of a regular file and its status; otherwise why not. A file larger than
  // limit bytes is not read.
  virtual Result<FileContent, ReadError> readFile(const std::string& path, std::size_t limit) = 0;
  // As readFile(), but the content is read only when accept(status of the opened file) is
  // true; otherwise the status alone, with no bytes. A file that is not wanted costs no read.
  virtual Result<FileContent, ReadError> readFileIf(
      const std::string& path, std::size_t limit,
      const std::function<bool(const FileInfo&)>& accept) {
    Result<FileContent, ReadError> content = readFile(path, limit);
    if (content && !accept(content->info)) content->bytes.clear();
    return content;
  }
  // The path with every symbolic link and "." or ".." resolved; nullopt when it cannot be.
  virtual std::optional<std::string> realPath(const std::string& path) { return path; }
  // Every account in group gid (see platform/group_members.h); nullopt when unknown.
  virtual std::optional<std::vector<std::uint32_t>> groupAccounts(std::uint32_t) {
    return std::nullopt;
  }
  // Whether an access control list may give others more than the mode bits of what stands at
  // path say; false where the system has none. info: its status, as status() gave it.
  virtual bool hasAccessList(const std::string& path, const FileInfo& info) = 0;
  // Creates a file at path holding content, only if nothing at all stands there (not even a
  // dangling link, which is never followed); Taken when something did, and then nothing
  // changed. Two callers never both get the same path. The file appears under its name only
  // complete, except on a file system that can neither link nor rename without replacing:
  // there it is written in place and a reader may see it partial for a moment. On failure
  // nothing is left behind, at path or elsewhere.
  virtual Result<void, PublishError> publishNew(const std::string& path,
                                                std::string_view content) = 0;
};

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// A child's label is kept up to this many bytes for its ChildExit.
inline constexpr std::size_t kKeptLabelBytes = 256;

// A child that has ended: its pid, the label it was launched with, and how it ended.
struct ChildExit {
  int pid = 0;
  std::string label;
  int exitStatus = 0;  // when signal is 0
  int signal = 0;      // the signal that ended it, 0 when it exited
  double seconds = 0;  // from its start to its end, as seen by the scheduler
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the executable at path with argv = {path, args...} and no shell, without waiting.
  // env, when given, is the child's whole environment; otherwise it inherits the caller's.
  // The child starts with default signal dispositions, an empty signal mask, /dev/null as
  // its standard input, the caller's standard output and error and no other descriptor, in a
  // session (and so a process group) of its own with no controlling terminal. label (its first
  // kKeptLabelBytes bytes) names the child in its ChildExit. The pid when the process started;
  // the reason otherwise (missing file, not executable, the process limit reached...).
  virtual Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                             const std::optional<EnvironmentList>& env, std::string_view label) = 0;
  // Where the ends of launched children are reported, each once, as they are reaped; only
  // from the run loop, never from inside launch().
  virtual void onChildExit(std::function<void(const ChildExit&)> handler) = 0;
};

// How much a line matters: errors, and the information a user follows what ran by.
enum class Priority { Error, Info };

// One line of the log with what a program reads off it: its kind and fields (names from
// base/journal_record.h, values as text, raw bytes, not escaped). message is the line people
// read, the same whether or not the fields are kept.
struct LogRecord {
  journal::RecordKind kind = journal::RecordKind::Other;
  Priority priority = Priority::Info;
  std::string message;
  std::vector<std::pair<std::string_view, std::string>> fields;
};

class Log {
 public:
  virtual ~Log() = default;
  // One message, one line in the system log. Never blocks: a line that cannot be written at
  // once is dropped, and the log says how many were when it can write again.
  virtual void write(Priority priority, std::string_view message) = 0;
  // The same line with its record. Where the log keeps fields (the systemd journal), it keeps
  // them with the line; elsewhere only the message is written, as by write(priority, message).
  virtual void write(const LogRecord& record) { write(record.priority, record.message); }
  void write(std::string_view message) { write(Priority::Error, message); }
};

class Timer {
 public:
  virtual ~Timer() = default;
  // Arms a one-shot timer: fire runs on the run loop's thread no earlier than seconds from
  // now; time spent suspended counts toward it. Arming again replaces an armed timer.
  virtual void armOnce(double seconds, std::function<void()> fire) = 0;
  // Whether the process has been asked to stop while a callback runs. The run loop that fires
  // the timer hears stop requests only between callbacks; a long pass asks here between two
  // launches, so that it ends within moments instead of after every due job.
  virtual bool stopRequested() { return false; }
};

// A minute that a scheduler tested, as it leaves it for the scheduler after it.
struct TestedMinute {
  std::int64_t at = 0;  // the moment of the pass that tested it, in seconds since the epoch
  long utcOffset = 0;   // seconds east of UTC then (where the local minute begins)
  // CLOCK_BOOTTIME at that moment, when the record is of this boot of the machine (its boot
  // id is the one running now); 0 otherwise: across a restart of the machine no time can be
  // measured.
  std::int64_t bootNs = 0;
  // Whether its writer tested no later minute: false while a scheduler records only the
  // minutes that start a job, and may have tested later ones since.
  bool last = true;
  bool operator==(const TestedMinute&) const = default;
};

// What a scheduler found of the one before it.
struct PreviousMinute {
  enum class Kind {
    Found,    // minute holds what it recorded
    None,     // no record: the file was made just now (a first start, or its folder was removed),
              // or no lock is held to read one from
    Invalid,  // something that is not a sane record stood there: ignored
  };
  Kind kind = Kind::None;
  std::optional<TestedMinute> minute;
  std::string where;  // the file the record lies in
};

// Where the holder of the one-scheduler lock records the minutes it tested, so that a
// scheduler restarted within a minute does not test that minute again.
class MinuteRecord {
 public:
  virtual ~MinuteRecord() = default;
  // What the scheduler that held the lock before this one recorded, as found when the lock
  // was first taken.
  virtual PreviousMinute previous() = 0;
  // The pass at moment tested its minute, and started a job or not. At most one small write,
  // only for the first minute this process tests and for a minute that started a job (the
  // last one is written once more when the scheduler stops). True when it wrote, false when
  // there was nothing to write (or no lock to write into); the error ("<file>: <the system's
  // words>", errno) when the write failed: a restart may then test the minute again.
  virtual Result<bool> record(const LocalTime& moment, bool startedJobs) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The user's Application Support folder (on Linux the XDG data folder); nullopt when it
  // cannot be located. Not created here: whoever needs a folder below it makes it, with its
  // parents, through the FileTree.
  virtual std::optional<std::string> applicationSupportFolder() = 0;
  // The absolute path of the scheduler's own bundle folder.
  virtual std::string bundlePath() = 0;
  // The user's home folder; nullopt when it cannot be found.
  virtual std::optional<std::string> homeFolder() = 0;
  // Where the user's application-group folders go: ~/Library/Group Containers on macOS, the
  // "Group Containers" folder of the data folder elsewhere. Not created here.
  virtual std::optional<std::string> groupContainersFolder() = 0;
  // The user the scheduler runs as, and that user's primary group.
  virtual std::uint32_t userId() = 0;
  virtual std::uint32_t groupId() = 0;
  // The user's folder for runtime files of this login, found from the user id alone (on
  // Linux /run/user/<uid>, when it is a folder of the user's that no one else may write), so
  // that every scheduler of the user finds the same one whatever its environment; nullopt
  // when there is none. Not created here. Only where the 1.0.0 scheduler kept its lock is
  // asked of it, once at the start: no pass looks at it.
  virtual std::optional<std::string> runtimeFolder() = 0;
};

// Everything the logic may ask of the operating system, by reference.
struct Platform {
  Clock& clock;
  FileTree& files;
  Launcher& launcher;
  Log& log;
  Timer& timer;
  Environment& environment;
  // Where the tested minutes are recorded; null when this process holds no lock.
  MinuteRecord* minutes = nullptr;
};

// What the application shell drives.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  // The shell was asked to read its settings again (SIGHUP), between two callbacks of the
  // run loop.
  virtual void applicationShouldReload() {}
  // The shell stops on a signal, or the process is about to end by one: record is the line
  // that says so (kind SchedulerStopping, with the signal). True when the delegate wrote it,
  // with fields of its own added; otherwise the shell writes it as it is.
  virtual bool applicationWillStop(const LogRecord& record) {
    (void)record;
    return false;
  }
};

using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>(Platform&)>;
// The files whose locks let one process at a time run: lock, the empty string when no lock is
// taken; former, the lock an older version of the scheduler took, held too (empty: none).
// retry: lock is empty only for now (its folder cannot be made): another process may hold the
// lock, so nothing may run until it is had.
struct LockPaths {
  std::string lock;
  std::string former;
  bool retry = false;
};
using LockPathFactory = std::function<LockPaths(Platform&)>;

// The application shell: builds the real platform, creates the delegate with it, sends it
// applicationDidFinishLaunching once, then runs the run loop for the life of the process.
// SIGTERM and SIGINT end the loop between two callbacks, with a line naming the signal; the
// result is the process's exit status (0 then). SIGHUP is logged and sent to the delegate as
// applicationShouldReload. The signals that would end the process without a word are logged
// (see posix_runloop.h for which are then ignored).
// With lockPath, the shell first takes the lock on the file it names and keeps it for the
// life of the process, recording the tested minutes in it (Platform::minutes), and takes the
// former lock too, once; when another process has either, the shell logs that and returns 0
// before the delegate is created. A lock that cannot be taken at all is logged once and not
// waited for. A lock whose path cannot be had yet (retry) is waited for: the delegate is sent
// applicationDidFinishLaunching only once it is taken, and lockPath is asked again about one
// second into each minute. Before each timer callback (and each reload) the shell checks with
// one stat that the path still names the locked file and takes the lock again if the file was
// removed or replaced (asking lockPath again, which makes the folders anew); if another process
// holds it then, this one stops. At a clean stop the last tested minute goes into the file the
// path names, taken again first if it was removed or replaced; what keeps it out is logged.
int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate,
                    const LockPathFactory& lockPath = nullptr);

}  // namespace velmora::platform
