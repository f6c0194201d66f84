// SPDX-License-Identifier: MIT
// velmora-schedule's cost: the real binary over a 1,000-job schedule (the CPU time of the
// whole process, start-up included, read from wait4), and the proof that a time specification
// never runs, in-process.
//
//   build/bin/schedule_tool_benchmark --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true     (one line; see docs/performance.md)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "schedule/next_runs.h"

extern char** environ;

namespace {

const std::string kTool = std::string(VELMORA_BIN_DIR) + "/velmora-schedule";

// A schedule of n jobs with the time specifications people write: daily, every few minutes,
// monthly, office hours, yearly on a weekday; each text distinct, three arguments each.
std::string ScheduleFile(int n) {
  // Removed when the benchmark ends.
  static struct File {
    std::string path;
    ~File() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } file;
  std::string& path = file.path;
  if (!path.empty()) return path;
  const char* base = std::getenv("TMPDIR");
  path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-tool-bench-" +
         std::to_string(getpid()) + ".plist";
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>Jobs</key>\n\t<dict>\n";
  for (int i = 0; i < n; ++i) {
    char time[64];
    switch (i % 5) {
      case 0:
        std::snprintf(time, sizeof time, "%d %d * * *", i % 60, i % 24);
        break;
      case 1:
        std::snprintf(time, sizeof time, "*/%d * * * *", 1 + i % 30);
        break;
      case 2:
        std::snprintf(time, sizeof time, "%d %d %d * *", i % 60, i % 24, 1 + i % 28);
        break;
      case 3:
        std::snprintf(time, sizeof time, "%d 8-18 * * 1-5", i % 60);
        break;
      default:
        std::snprintf(time, sizeof time, "%d %d * %d %d", i % 60, i % 24, 1 + i % 12, i % 7);
    }
    out << "\t\t<key>job-" << i << "</key>\n\t\t<dict>\n\t\t\t<key>time</key>\n\t\t\t<string>"
        << time << "</string>\n\t\t\t<key>command</key>\n\t\t\t<array>\n"
        << "\t\t\t\t<string>--run</string>\n\t\t\t\t<string>job " << i
        << "</string>\n\t\t\t\t<string>--quiet</string>\n\t\t\t</array>\n\t\t</dict>\n";
  }
  out << "\t</dict>\n\t<key>oci</key>\n\t<dict>\n\t\t<key>PATH</key>\n\t\t<string>/usr/bin:/bin"
         "</string>\n\t\t<key>LANG</key>\n\t\t<string>en_US.UTF-8</string>\n\t</dict>\n</dict>\n"
         "</plist>\n";
  return path;
}

// The CPU seconds (user and system) of one run of the tool, output thrown away.
double ToolCpuSeconds(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {kTool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::string tz = "TZ=Europe/Berlin";
  std::string lang = "LANG=C";
  char* env[] = {tz.data(), lang.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, kTool.c_str(), &actions, nullptr, args.data(), env) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Tool(benchmark::State& state, std::vector<std::string> arguments) {
  if (arguments.front() != "explain") arguments.push_back(ScheduleFile(1000));
  for (auto _ : state) state.SetIterationTime(ToolCpuSeconds(arguments));
}
BENCHMARK_CAPTURE(Tool, check_1000, std::vector<std::string>{"check"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tool, next_count5_1000, std::vector<std::string>{"next", "--count", "5"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tool, check_count5_1000, std::vector<std::string>{"check", "--count", "5"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tool, next_count5_json_1000,
                  std::vector<std::string>{"next", "--count", "5", "--json"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tool, explain_never, std::vector<std::string>{"explain", "0 0 30 2 *"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The runs of one time specification within the look-ahead, in-process, from 2026-07-01 (or from
// 2073, where a Monday leap day is more than 28 years away).
void Runs(benchmark::State& state, const char* spec, std::int64_t from) {
  setenv("TZ", "Europe/Berlin", 1);
  velmora::LocalZone zone = velmora::LocalZone::Current();
  const velmora::TimeSpec compiled = velmora::TimeSpec::compile(spec);
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<velmora::Run> runs = velmora::NextRuns(compiled, 0, zone, from, 5);
    found = runs.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["runs"] = static_cast<double>(found);
}
constexpr std::int64_t k2026 = 1782864000;  // 2026-07-01T00:00Z
constexpr std::int64_t k2073 = 3250454400;  // 2073-01-01T00:00Z
BENCHMARK_CAPTURE(Runs, never_feb30, "0 0 30 2 *", k2026)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, never_apr31, "0 0 31 4,6,9,11 *", k2026)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, never_monday_leap_day_from_2073, "0 0 29 2 1", k2073)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, rare_monday_leap_day, "0 0 29 2 1", k2026)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, friday_13th_in_february, "0 0 13 2 5", k2026)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, every_minute, "* * * * *", k2026)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Runs, office_hours, "*/15 8-18 * * 1-5", k2026)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
