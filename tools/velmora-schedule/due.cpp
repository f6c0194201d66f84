// SPDX-License-Identifier: MIT
// due: what a pass in one minute would start, with what, and what it would refuse, told by
// the scheduler's own due test, launch target and launch code, without starting anything.
#include <algorithm>

#include "app/journal.h"
#include "edition/edition.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/posix_processes.h"
#include "tools/velmora-schedule/commands.h"
#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/render.h"

namespace velmora::inspect {

std::size_t DueFindings::refusedCount() const {
  return static_cast<std::size_t>(std::count_if(
      launches.begin(), launches.end(), [](const DueLaunch& l) { return l.refusal.has_value(); }));
}

namespace {

// Records what the launcher would be asked, and tells whether the start would fail, without
// starting anything.
class DryLauncher final : public platform::Launcher {
 public:
  std::optional<LaunchCall> last;

  platform::Result<int> launch(const std::string& path, const std::vector<std::string>& args,
                               const std::optional<platform::EnvironmentList>& env,
                               std::string_view) override {
    last = LaunchCall{path, args, env};
    if (Result<void> usable = platform::LaunchProblem(path); !usable) return usable.error();
    return 0;
  }
  void onChildExit(std::function<void(const platform::ChildExit&)>) override {}
};

// The minute --at names, else this one: its wall clock and the instants it comes at; the
// complaint when --at gives an offset the minute never has here.
std::optional<std::string> FindMinute(const Options& options, LocalZone& zone, std::int64_t now,
                                      DueFindings& due) {
  if (!options.from) {
    const std::int64_t offset = zone.offsetAt(now);
    due.wall = FloorDiv(now + offset, 60) * 60;
    due.instants.push_back(due.wall - offset);
    return std::nullopt;
  }
  due.wall = WallSeconds(options.from->local);
  std::int64_t found[LocalZone::kMaxInstants];
  const int n = zone.instantsOf(due.wall, found);
  for (int i = 0; i < n; ++i) {
    if (!options.from->utcOffset || due.wall - found[i] == *options.from->utcOffset)
      due.instants.push_back(found[i]);
  }
  if (!options.from->utcOffset || !due.instants.empty()) return std::nullopt;
  return "--at " + options.fromText + ": this local minute does not come at UTC offset " +
         FormatOffset(*options.from->utcOffset) + " in this time zone";
}

std::optional<SchedulerPlace> FindSchedulerPlace(const Options& options, const std::string& argv0,
                                                 const RunningScheduler* serving,
                                                 std::string& error) {
  if (options.scheduler) {
    // A path, not a name to look up: what PATH holds says nothing about the bundle.
    const std::optional<std::string> resolved =
        options.scheduler->find('/') == std::string::npos
            ? std::nullopt
            : platform::ExecutableFromArgv0(*options.scheduler, nullptr);
    if (!resolved) {
      error = "--scheduler " + *options.scheduler + ": no such file (give its path)";
      return std::nullopt;
    }
    return SchedulerPlace{*resolved, "--scheduler"};
  }
  if (serving != nullptr) {
    // Only the bundle path, which is all the launch target is made from.
    return SchedulerPlace{std::string(platform::WithoutDeletedMark(serving->executable)),
                          "the running scheduler, pid " + std::to_string(serving->pid)};
  }
  platform::PosixEnvironment self(argv0);
  const std::optional<std::string> tool = self.executablePath();
  if (!tool) return SchedulerPlace{"", "nowhere: this tool cannot find itself"};
  const std::string beside = tool->substr(0, tool->rfind('/') + 1) + kSchedulerExecutableName;
  platform::PosixFileTree files;
  if (files.exists(beside))
    return SchedulerPlace{beside, kSchedulerExecutableName + std::string(" beside this tool")};
  return SchedulerPlace{*tool, "this tool's own place (no scheduler beside it)"};
}

// The jobs the scheduler finds due, each tried on a launcher that starts nothing; a refusal
// is the line the scheduler would log.
std::vector<DueLaunch> TryDueJobs(const Schedule& schedule, const LaunchTarget& target,
                                  const platform::LocalTime& minute) {
  std::vector<DueLaunch> launches;
  for (const std::uint32_t index : schedule.dueJobs(minute)) {
    const Job& job = schedule.jobs[index];
    DryLauncher launcher;
    const Result<int, LaunchError> started = LaunchJob(launcher, target, schedule, job);
    DueLaunch launch{&job, launcher.last, std::nullopt};
    if (!started) {
      launch.refusal =
          JobRefusedRecord(GetServerTypeForCurrentApp(), job.key, minute, Describe(started.error()),
                           TextOf(started.error().refusal).code)
              .message;
    }
    launches.push_back(std::move(launch));
  }
  return launches;
}

}  // namespace

int DueCommand(const Options& options, const std::string& argv0, CommandOutput& output) {
  Seeing seeing = LookAround();
  DueFindings due;
  if (const std::optional<std::string> error = FindMinute(options, seeing.zone, Now(), due))
    return Complain(options, output, "bad-argument", *error);
  const long offset = due.instants.empty() ? 0 : due.wall - due.instants.front();
  due.minute = LocalTimeOfWall(due.wall, offset, seeing.firstWeekday);
  const DefaultPath defaults = DefaultSchedulePath(argv0);
  due.schedule = ReadFindings(options.file ? *options.file : defaults.path, argv0);
  const std::vector<RunningScheduler> running = FindRunningSchedulers();
  const RunningScheduler* serving = ServingScheduler(running);
  std::string error;
  std::optional<SchedulerPlace> place = FindSchedulerPlace(options, argv0, serving, error);
  if (!place) return Complain(options, output, "bad-argument", error);
  due.place = std::move(*place);
  due.target = FindLaunchTarget(platform::BundlePathForExecutable(due.place.executable),
                                GetServerTypeForCurrentApp());
  if (serving != nullptr) {
    due.inherited = serving->environment;
    due.servingPid = serving->pid;
  }
  if (!due.schedule.problem && !due.instants.empty())
    due.launches = TryDueJobs(due.schedule.loaded->schedule, due.target, due.minute);
  output.out += options.json ? DueJson(due, seeing) : DueText(due, seeing);
  if (due.schedule.problem) return kExitError;
  return due.refusedCount() > 0 ? kExitWarnings : kExitClean;
}

}  // namespace velmora::inspect
