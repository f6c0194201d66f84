// SPDX-License-Identifier: MIT
// Raw bytes as schedule.plist into whole passes over the fakes, minute after minute. Whatever
// the file holds, every pass must end by arming exactly one timer for the next pass, 1 to 61
// seconds away; every due job entry that can start ends in one launch, at the edition's launch
// path with the entry's own "command" strings, and no other does; only refusals are logged
// as errors. The passes go through the kept schedule and through a fresh read:
//   1. at launch, minute m: the file is read and compiled;
//   2. the timer's pass at minute m+1: the same file, kept (unless its stamps are racy);
//   3. at m+2 the file is gone: no job runs;
//   4. at m+3 it is back as a new file (another inode): the same jobs as at launch.
// The jobs due, and whether each can start, are worked out on a separate parse of the bytes.
// The compiled schedule must also stay within a small multiple of the file's size, since a
// binary file can share one stored value among many places.
//
// Input: seven bytes for the clock (see MomentsAt), then the file's bytes. Shorter inputs run
// the passes without a schedule file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/JXAppDelegate.h"
#include "edition/edition.h"
#include "plist/property_list.h"
#include "schedule/launcher.h"
#include "schedule/schedule.h"
#include "schedule/time_spec.h"
#include "tests/fakes.h"
#include "tests/plist_writer.h"

namespace {

using velmora::platform::LocalTime;
using velmora::testing::FakePlatform;

constexpr velmora::ServerType kEdition = 6;
constexpr std::size_t kClockBytes = 7;
constexpr std::int64_t kEpoch = 1800000000;  // 2027-01-15: any moment well after the epoch
constexpr std::int64_t kNs = 1000000000;

// Names the failed check's line, which an inlined call loses in the stack trace.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at fuzz_pass.cpp:%d\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// The moments of the pass k minutes after the first: minute, hour, day, month, weekday and
// second of the start, each folded into its range (the minute advanced by k); the seventh
// byte gives the end second (0 to 60, a leap second included) and, in its top bit, whether
// the pass ran into the next minute (the delegate reads it only after a pass that did work,
// and only for the delay). The top bit of the sixth byte tells whether the file's
// stamps lie within the racy margin of the passes (then it is read again every pass).
struct Clock {
  LocalTime start;
  LocalTime end;
  bool racy = false;
};
Clock MomentsAt(const std::uint8_t* b, int k) {
  Clock c;
  c.start.minute = (b[0] + k) % 60;
  c.start.hour = b[1] % 24;
  c.start.day = 1 + b[2] % 31;
  c.start.month = 1 + b[3] % 12;
  c.start.weekday = b[4] % 7;
  c.start.second = (b[5] & 0x7F) % 61;
  c.start.epoch = kEpoch + 60 * k + c.start.second;
  c.end = c.start;
  c.end.second = (b[6] & 0x7F) % 61;
  if ((b[6] & 0x80) != 0) c.end.minute = (c.start.minute + 1) % 60;
  c.racy = (b[5] & 0x80) != 0;
  return c;
}

struct Paths {
  std::string schedule;
  std::string launch;
};

const Paths& ExpectedPaths() {
  static const Paths paths = [] {
    FakePlatform f;
    return Paths{
        velmora::ScheduleFilePath(velmora::VelmoraApplicationSupportFolder(f.platform, kEdition)),
        *velmora::LaunchPath(f.environment.bundle, kEdition)};
  }();
  return paths;
}

// A list of strings without NUL; nullopt for anything else.
std::optional<std::vector<std::string>> Strings(velmora::plist::Value array) {
  if (!array.is(velmora::plist::Kind::Array)) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const std::optional<std::string_view> s = array.element(i).string();
    if (!s || s->find('\0') != std::string_view::npos) return std::nullopt;
    out.emplace_back(*s);
  }
  return out;
}

// Whether "oci" lets jobs start: absent, or a dictionary of strings with names that are not
// empty and hold neither "=" nor NUL, and values without NUL.
bool EnvironmentStarts(velmora::plist::Value oci) {
  if (oci.isNone()) return true;
  if (!oci.is(velmora::plist::Kind::Dictionary)) return false;
  for (std::size_t i = 0; i < oci.size(); ++i) {
    const std::string_view name = oci.keyAt(i);
    const std::optional<std::string_view> value = oci.valueAt(i).string();
    if (!value || name.empty() || name.find_first_of(std::string_view("=\0", 2)) != name.npos ||
        value->find('\0') != std::string_view::npos)
      return false;
  }
  return true;
}

// What a pass at now must do with the file: the argument lists of the jobs that start, in the
// order of "Jobs", and how many due jobs are refused.
struct Expected {
  std::vector<std::vector<std::string>> launches;
  std::size_t refused = 0;
};
Expected ExpectedAt(std::string_view bytes, const LocalTime& now) {
  Expected e;
  const auto doc = velmora::plist::read(bytes);
  if (!doc || !doc->root().is(velmora::plist::Kind::Dictionary)) return e;
  const bool environmentStarts = EnvironmentStarts(doc->root().get("oci"));
  const velmora::plist::Value jobs = doc->root().get("Jobs");
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const velmora::plist::Value entry = jobs.valueAt(i);
    const std::optional<std::string_view> time = entry.get("time").string();
    if (!time || !velmora::TimeSpec::compile(*time).isDue(now)) continue;
    std::optional<std::vector<std::string>> command = Strings(entry.get("command"));
    if (command && environmentStarts) {
      e.launches.push_back(std::move(*command));
    } else {
      ++e.refused;
    }
  }
  return e;
}

// Runs one pass (at launch, or the timer's) and checks it against what the file asks for.
// carried: the refusals the pass before could have given; a run of equal lines that ends is
// counted out in the first pass without it, as its line. What this pass could give.
std::size_t CheckedPass(FakePlatform& f, const Clock& clock, std::string_view file, bool present,
                        velmora::JXAppDelegate& delegate, bool first, std::size_t carried = 0) {
  f.clock.moments = {clock.start, clock.end};
  f.clock.calls = 0;
  const std::size_t armed = f.timer.armed.size();
  const std::size_t launches = f.launcher.launches.size();
  const std::size_t lines = f.log.lines.size();
  if (first) {
    delegate.applicationDidFinishLaunching();
  } else {
    f.timer.fire();
  }
  Check(f.timer.armed.size() == armed + 1);
  // The delegate takes the moment of the pass once, and reads the clock again only for the
  // delay of a pass that did work: the model's start and end.
  Check(f.clock.calls >= 1 && f.clock.calls <= 2);
  const double delay = f.timer.armed.back();
  Check(delay >= 1.0 && delay <= 61.0);
  Check(static_cast<bool>(f.timer.pending));

  const Expected expected = present ? ExpectedAt(file, clock.start) : Expected{};
  Check(f.launcher.launches.size() - launches == expected.launches.size());
  for (std::size_t i = 0; i < expected.launches.size(); ++i) {
    const velmora::testing::Launch& launch = f.launcher.launches[launches + i];
    Check(launch.path == ExpectedPaths().launch);
    Check(launch.args == expected.launches[i]);
  }
  // The fake tree creates every folder, so the only error lines are refused launches, a
  // schedule that is not used and duplicate job keys; equal lines of one hour are said once.
  for (std::size_t i = lines; i < f.log.lines.size(); ++i) {
    const std::string& line = f.log.lines[i];
    Check(line.rfind("error when launching " + ExpectedPaths().launch + ": ", 0) == 0 ||
          line.rfind("schedule not used: ", 0) == 0 ||
          line.rfind("duplicate job keys in ", 0) == 0);
  }
  std::size_t refusals = 0;
  for (std::size_t i = lines; i < f.log.lines.size(); ++i)
    if (f.log.lines[i].rfind("error when launching ", 0) == 0) ++refusals;
  Check(refusals <= expected.refused + carried);
  if (first) Check((refusals > 0) == (expected.refused > 0));
  return expected.refused;
}

// Bytes the compiled schedule holds: strings and the records around them.
std::size_t CompiledBytes(const velmora::Schedule& s) {
  std::size_t bytes = sizeof s;
  for (const velmora::Job& job : s.jobs) bytes += sizeof job + job.key.size();
  for (const velmora::TimeEntry& time : s.times) bytes += sizeof time + time.text.size();
  bytes +=
      s.commands.size() * sizeof(velmora::Command) + s.argumentIds.size() * sizeof(std::uint32_t);
  bytes += s.strings.size() * sizeof(velmora::Schedule::Text) + s.argumentText.size();
  for (const std::string& key : s.duplicateKeys) bytes += sizeof key + key.size();
  if (s.environment) {
    for (const auto& [name, value] : *s.environment)
      bytes += 2 * sizeof name + name.size() + value.size();
  }
  return bytes;
}

// Every stored value compiled once: a schedule costs no more than a small multiple of its
// file, however its values are shared. Whether the file gives a schedule.
bool CheckCompiledSize(std::string_view file) {
  velmora::testing::FakeFileTree files;
  files.files["/s"] = std::string(file);
  const velmora::ScheduleResult loaded = velmora::ReadSchedule(files, "/s");
  if (!loaded) return false;
  Check(CompiledBytes(loaded->schedule) <= 64 * file.size() + (std::size_t{64} << 10));
  return true;
}

// A crafted file: 25,000 job keys that share one entry, whose "time" is one 1 MiB string
// (five fields, then a sixth piece that is never read) and whose "command" is one short list.
// The compiled schedule must hold that string and that list once, so compiling is linear in
// the file's size (compiled per job, the string alone would be 25 GiB of work and memory).
// Once per process: writing the file costs seconds in an instrumented build.
void CheckSharedValues() {
  constexpr int kJobs = 25000;
  velmora::testing::BinaryPlistWriter w;
  const std::uint64_t time = w.string("* * * * * " + std::string(std::size_t{1} << 20, '9'));
  const std::uint64_t command = w.array({w.string("--run"), w.string("shared")});
  const std::uint64_t entry = w.dict({w.string("time"), w.string("command")}, {time, command});
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < kJobs; ++i) keys.push_back(w.string("job-" + std::to_string(i)));
  const std::uint64_t jobs = w.dict(keys, std::vector<std::uint64_t>(kJobs, entry));
  const std::string file = w.finish(w.dict({w.string("Jobs")}, {jobs}));

  velmora::testing::FakeFileTree files;
  files.files["/s"] = file;
  const velmora::ScheduleResult loaded = velmora::ReadSchedule(files, "/s");
  Check(loaded && loaded->schedule.jobs.size() == kJobs);
  Check(loaded->schedule.times.size() == 1 && loaded->schedule.commands.size() == 1);
  Check(CompiledBytes(loaded->schedule) <= 8 * file.size());
  Check(loaded->schedule.isDue(loaded->schedule.jobs.back(), LocalTime{}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckSharedValues();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kNoClock[kClockBytes] = {};
  const std::uint8_t* clockBytes = size >= kClockBytes ? data : kNoClock;
  const bool present = size >= kClockBytes;
  const std::string_view file =
      present
          ? std::string_view(reinterpret_cast<const char*>(data) + kClockBytes, size - kClockBytes)
          : std::string_view();
  const bool compiles = CheckCompiledSize(file);

  FakePlatform f;
  const std::string& path = ExpectedPaths().schedule;
  const Clock first = MomentsAt(clockBytes, 0);
  // Stamps 10 s before the first pass, or within the margin of every pass.
  const std::int64_t stamp = first.racy ? (kEpoch + 300) * kNs : (kEpoch - 10) * kNs;
  f.files.infos[path] = {.device = 1, .inode = 1, .modifiedNs = stamp, .changedNs = stamp};
  if (present) f.files.files[path] = std::string(file);

  velmora::JXAppDelegate delegate(f.platform, kEdition);
  std::size_t carried = CheckedPass(f, first, file, present, delegate, true);
  const std::size_t reads = f.files.read.size();
  carried = CheckedPass(f, MomentsAt(clockBytes, 1), file, present, delegate, false, carried);
  // An unchanged schedule with settled stamps is not read again (a file that gives none is).
  if (present && compiles && !first.racy) Check(f.files.read.size() == reads);

  f.files.files.erase(path);
  carried = CheckedPass(f, MomentsAt(clockBytes, 2), file, false, delegate, false, carried);

  if (present) {
    f.files.files[path] = std::string(file);
    f.files.infos[path].inode = 2;
  }
  CheckedPass(f, MomentsAt(clockBytes, 3), file, present, delegate, false, carried);
  return 0;
}
