// Raw bytes as schedule.plist into whole passes over the fakes. Whatever the file holds, a
// pass must end by arming exactly one timer for the next pass, 1 to 61 seconds away; every
// due job entry ends in one launch or one logged refusal, at the edition's launch path; and
// a second pass over the same file, started by that timer, does the same again (nothing of
// the first pass is left to disturb it).
//
// Input: seven bytes for the clock (see MomentsFrom), then the file's bytes. Shorter inputs
// run a pass without a schedule file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/JXAppDelegate.h"
#include "edition/edition.h"
#include "plist/property_list.h"
#include "schedule/launcher.h"
#include "schedule/schedule_file.h"
#include "schedule/time_spec.h"
#include "tests/fakes.h"

namespace {

using velmora::platform::LocalTime;
using velmora::testing::FakePlatform;

constexpr velmora::ServerType kEdition = 6;
constexpr std::size_t kClockBytes = 7;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The moment of the pass and the moment it ends: minute, hour, day, month, weekday and second
// of the start, each folded into its range; the seventh byte gives the end second (0 to 60,
// a leap second included) and, in its top bit, whether the pass ran into the next minute.
void MomentsFrom(const std::uint8_t* b, std::vector<LocalTime>& moments) {
  LocalTime start;
  start.minute = b[0] % 60;
  start.hour = b[1] % 24;
  start.day = 1 + b[2] % 31;
  start.month = 1 + b[3] % 12;
  start.weekday = b[4] % 7;
  start.second = b[5] % 61;
  LocalTime end = start;
  end.second = (b[6] & 0x7F) % 61;
  if ((b[6] & 0x80) != 0) end.minute = (start.minute + 1) % 60;
  moments = {start, end};
}

// How many job entries of the file the due test passes at now, counted on a separate read.
std::size_t DueEntries(std::string_view bytes, const velmora::TimeFields& now) {
  const std::optional<velmora::plist::Document> doc = velmora::plist::parse(bytes);
  if (!doc || !doc->root().is(velmora::plist::Kind::Dictionary)) return 0;
  const velmora::plist::Value jobs = doc->root().get("Jobs");
  std::size_t due = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (velmora::IsDue(jobs.valueAt(i).get("time").string(), now)) ++due;
  return due;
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

// Checks what one pass did, given what the fakes held before it.
void CheckPass(const FakePlatform& f, std::size_t armedBefore, std::size_t launchesBefore,
               std::size_t linesBefore, std::size_t due) {
  Check(f.timer.armed.size() == armedBefore + 1);
  const double delay = f.timer.armed.back();
  Check(delay >= 1.0 && delay <= 61.0);
  Check(static_cast<bool>(f.timer.pending));
  for (std::size_t i = launchesBefore; i < f.launcher.launches.size(); ++i)
    Check(f.launcher.launches[i].path == ExpectedPaths().launch);
  // The fake tree creates every folder, so the only lines are refused launches.
  for (std::size_t i = linesBefore; i < f.log.lines.size(); ++i)
    Check(f.log.lines[i].rfind("error when launching " + ExpectedPaths().launch + ": ", 0) == 0);
  const std::size_t handled =
      (f.launcher.launches.size() - launchesBefore) + (f.log.lines.size() - linesBefore);
  Check(handled == due);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakePlatform f;
  std::string_view file;
  if (size >= kClockBytes) {
    MomentsFrom(data, f.clock.moments);
    file = std::string_view(reinterpret_cast<const char*>(data) + kClockBytes, size - kClockBytes);
    f.files.files[ExpectedPaths().schedule] = std::string(file);
  }
  const std::size_t due =
      size >= kClockBytes ? DueEntries(file, velmora::CurrentTimeFields(f.clock.moments[0])) : 0;

  velmora::JXAppDelegate delegate(f.platform, kEdition);
  delegate.applicationDidFinishLaunching();
  CheckPass(f, 0, 0, 0, due);

  // The timer's pass: same file, same moments.
  const std::size_t launches = f.launcher.launches.size();
  const std::size_t lines = f.log.lines.size();
  f.clock.calls = 0;
  f.timer.fire();
  CheckPass(f, 1, launches, lines, due);
  return 0;
}
