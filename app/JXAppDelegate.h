// The application delegate: runs a pass over the schedule at launch and then about one
// second into every minute.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "edition/edition.h"
#include "platform/platform.h"
#include "plist/property_list.h"
#include "schedule/launcher.h"
#include "schedule/time_spec.h"

namespace velmora {

namespace platform {
class Window;  // never defined: the scheduler shows nothing
}

// The current-time fields of a moment: minute, hour, day, month, weekday as decimal texts.
TimeFields CurrentTimeFields(const platform::LocalTime& moment);

// Seconds until the next pass: 61 minus the end second when the pass ended in the minute it
// began (only the minute is compared), else 1.0, so the next pass lands about one second
// into the next minute, or at once after a pass that overran its minute.
double NextPassDelay(std::string_view passMinute, const platform::LocalTime& end);

class JXAppDelegate : public platform::ApplicationDelegate {
 public:
  // edition: the ServerType this delegate serves; only tests pass another one.
  explicit JXAppDelegate(platform::Platform& platform,
                         ServerType edition = GetServerTypeForCurrentApp());

  void applicationDidFinishLaunching() override;

  // One pass: read the schedule, launch every due job, arm the next pass. Edition 0 logs
  // "error: unknown app type" and arms nothing, which halts the scheduler for good.
  void loadSchedule();

  // Writes the command text into the next free numbered file of the group job folder.
  void writeCmdFile(std::string_view command);

  platform::Window* window() const { return _window.load(); }
  void setWindow(platform::Window* window) { _window.store(window); }

 private:
  // Due answers by the stored "time" value: entries of a binary file may share one.
  using DueByTime = std::unordered_map<std::uint32_t, bool>;
  void runJobStep(plist::Value entry, const TimeFields& now, JobLauncher& launcher,
                  DueByTime& dueByTime);

  platform::Platform& platform_;
  const ServerType edition_;
  std::atomic<platform::Window*> _window{nullptr};  // not owned; unused by the scheduler
};

}  // namespace velmora
