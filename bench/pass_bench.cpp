// SPDX-License-Identifier: MIT
// The cost of one pass, of what it stands on, and of the due test.
//
// Kept/<encoding>_<due>/<jobs>: one whole pass (loadSchedule) over an unchanged schedule of 10
// to 100,000 job entries: the file is older than the racy margin and the pass's moment lies
// after that, so the pass checks the file's identity with one status call and uses the
// compiled schedule it kept. This is the usual pass.
// Stat/<jobs>: one stat(2) of the same path alone, the floor under a Kept pass.
// Changed/<encoding>_<due>/<jobs>: the same pass over a file modified within the racy margin
// of the pass's moment, each pass asked to read it afresh (as after SIGHUP: a racy file whose
// bytes did not change is only compared), so every pass reads and compiles it again: the cost
// of a pass after the file changed (the folder chain walked, read, parsed, compiled, tested).
// ChangeCycle/<encoding>/<jobs>: a change in all: the read on a heap that gave its free pages
// back, and the next pass, which gives back what the read freed.
// Hourly/<encoding>/<jobs>: the pass an hour after the last read of an unchanged file, which
// reads it again whatever its stamps say: its bytes are compared with those compiled, and
// not compiled again (each pass comes an hour after the last, so each also says which minutes
// went untested).
// ReadSchedule/<encoding>/<jobs>: reading and compiling alone (ReadSchedule), the part of a
// Changed pass that a Kept pass saves.
// DueTest/<spec>: the due test of one compiled typical time specification, due and not due.
//
// Every pass runs through the real delegate and the POSIX file tree (the file comes from the
// page cache); the clock, launcher, log and timer are the test fakes. Due jobs go to the
// recording launcher and log, whose records are dropped after every pass (that cost is
// counted). "none" runs at a moment at which no entry is due, "all" at one at which every
// entry is. The delegate tests each local minute once, so successive passes get the same
// local fields at alternating UTC offsets: each is a fresh minute to it.
//
// Counters: s/job (time per job entry), day_s (CPU seconds for the 1,440 passes of a day),
// faults (minor page faults per pass or read), stats and reads (file status calls and file
// reads per pass, to show which road the pass took).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "bench/bench_support.h"
#include "edition/edition.h"
#include "platform/posix_files.h"
#include "schedule/cache.h"
#include "schedule/schedule.h"
#include "schedule/time_spec.h"
#include "tests/counting_files.h"
#include "tests/fakes.h"

namespace {

using velmora::platform::LocalTime;

constexpr velmora::ServerType kEdition = 6;

// Typical time specifications, every one due at kDue and none at kNotDue (13:07 fails each in its
// hour or its minute, as most entries fail in most passes).
const char* const kSpecs[] = {
    "30 2 * * *", "*/15 * * * *",  "0,30 */2 * * 1-5",       "*/5 0-6 * * *",
    "30 2 3 7 *", "25-35 2 * * *", "0-59/10 1-3 1-15 * 0-4", "30 2,14 */2 * *",
};
constexpr LocalTime kDue{30, 2, 3, 7, 2, 1};  // minute, hour, day, month, weekday, second
constexpr LocalTime kNotDue{7, 13, 4, 8, 6, 1};

velmora::bench::Entry EntryOf(int i) {
  return {velmora::bench::Key(i),
          kSpecs[static_cast<std::size_t>(i) % std::size(kSpecs)],
          {"-run", "/var/db/backup.cmd", "nightly-" + std::to_string(i)}};
}

const std::string& ScheduleBytes(bool binary, int jobs) {
  static std::map<std::pair<bool, int>, std::string> made;
  std::string& bytes = made[{binary, jobs}];
  if (bytes.empty()) bytes = velmora::bench::Schedule(binary, jobs, EntryOf);
  return bytes;
}

// Page faults so far. Every page the allocator hands back to the system between passes is
// faulted in again by the next pass, and on a virtual machine a fault can cost microseconds.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

using CountingFileTree = velmora::testing::CountingFiles;

// A schedule file of the case's size in a support folder of its own, and the fakes around the
// real file tree. kept: the file's modification time lies 10 s before the moment of the
// passes (and its status change 10 s before too), so the delegate keeps what it compiled;
// else the passes' moment is the file's own, within the racy margin, and each pass reads
// the file again.
struct Setup {
  velmora::bench::TempFolder temp{"pass-bench"};
  CountingFileTree files;
  velmora::testing::FakeClock clock;
  velmora::testing::FakeLauncher launcher;
  velmora::testing::FakeLog log;
  velmora::testing::FakeTimer timer;
  velmora::testing::FakeEnvironment environment;
  velmora::platform::Platform platform{clock, files, launcher, log, timer, environment};
  std::string path;
  std::string failure;
  bool reload = false;  // each pass reads the file afresh
  int passes = 0;

  // broken: the same file with its last 16 bytes cut off, so it is no property list.
  Setup(bool binary, int jobs, bool due, bool kept, bool broken = false) {
    environment.support = temp.path();
    path = velmora::ScheduleFilePath(velmora::VelmoraApplicationSupportFolder(platform, kEdition));
    std::string bytes = ScheduleBytes(binary, jobs);
    if (broken) bytes.resize(bytes.size() - 16);
    if (temp.path().empty() || path.empty() || !velmora::bench::WriteWhole(path, bytes)) {
      failure = "cannot write the schedule file";
      return;
    }
    const std::int64_t written = ::time(nullptr);
    const timespec times[2] = {{written - 10, 0}, {written - 10, 0}};
    if (kept && utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
      failure = "cannot date the schedule file back";
      return;
    }
    LocalTime moment = due ? kDue : kNotDue;
    moment.epoch = kept ? written + 10 : written;
    clock.moments = {moment};
    reload = !kept;
  }

  // The timer's pass at a fresh minute, a minute after the last one (back to the first after
  // fifty, so no pass reaches the hourly read and one in fifty says the clock went back); what
  // it recorded is dropped.
  void pass(velmora::JXAppDelegate& delegate) {
    clock.moments[0].epoch += ++passes % 50 == 0 ? -49 * 60 : 60;
    clock.calls = 0;
    if (reload) {
      delegate.applicationShouldReload();
    } else {
      delegate.loadSchedule();
    }
    launcher.launches.clear();
    log.all.clear();
    timer.armed.clear();
  }
};

void PerJob(benchmark::State& state, int jobs) {
  state.counters["s/job"] = benchmark::Counter(
      jobs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Pass(benchmark::State& state, bool binary, bool due, bool kept) {
  const int jobs = static_cast<int>(state.range(0));
  Setup s(binary, jobs, due, kept);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  velmora::JXAppDelegate delegate(s.platform, kEdition);
  // Two passes to warm the page cache and the allocator, and to prove that the passes do what
  // is measured: the jobs launched, nothing logged, the road taken.
  delegate.loadSchedule();
  if (s.launcher.launches.size() != (due ? static_cast<std::size_t>(jobs) : 0) ||
      s.timer.armed.size() != 1 || !s.log.lines.empty()) {
    state.SkipWithError("the pass did not launch what the schedule holds");
    return;
  }
  s.files.stats = s.files.reads = 0;
  s.pass(delegate);
  if (s.files.reads != (kept ? 0 : 1) || (kept && s.files.stats != 1) || !s.log.lines.empty()) {
    state.SkipWithError(kept ? "the kept schedule was not used" : "the file was not read again");
    return;
  }
  s.files.stats = s.files.reads = 0;
  const long faults = MinorFaults();
  for (auto _ : state) s.pass(delegate);
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults),
                                                benchmark::Counter::kAvgIterations);
  state.counters["stats"] =
      benchmark::Counter(static_cast<double>(s.files.stats), benchmark::Counter::kAvgIterations);
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(s.files.reads), benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string((ScheduleBytes(binary, jobs).size() + 512) / 1024) + " KiB");
  PerJob(state, jobs);
  state.counters["day_s"] = benchmark::Counter(
      1.0 / 1440, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ChangeCycle/<encoding>/<jobs>: what a change of the file costs in all: the pass that reads
// it (a reload, as SIGHUP asks: the file's stamps are old) on a heap whose free pages went
// back to the system, and the next pass, which finds the file unchanged and gives back what
// the read freed. Changed/ passes follow one another on a heap that keeps its pages.
void ChangeCycle(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  Setup s(binary, jobs, false, true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  velmora::JXAppDelegate delegate(s.platform, kEdition);
  delegate.loadSchedule();
  s.pass(delegate);
  s.files.stats = s.files.reads = 0;
  const long faults = MinorFaults();
  // Each pass a minute after the last, so the clock never goes back and no hour passes
  // between reads.
  const auto minute = [&] { s.clock.moments[0].epoch += 60; };
  for (auto _ : state) {
    minute();
    delegate.applicationShouldReload();
    minute();
    delegate.loadSchedule();
    s.launcher.launches.clear();
    s.log.all.clear();
    s.timer.armed.clear();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults),
                                                benchmark::Counter::kAvgIterations);
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(s.files.reads), benchmark::Counter::kAvgIterations);
  if (s.files.reads != state.iterations() || !s.log.lines.empty())
    state.SkipWithError("a cycle did not read the file exactly once");
  PerJob(state, jobs);
}

// KeptBroken/<encoding>/<jobs>: the Kept pass over an unchanged file of the same size that
// does not parse: said once at the first pass, then kept like a good file.
void KeptBroken(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  Setup s(binary, jobs, false, true, true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  velmora::JXAppDelegate delegate(s.platform, kEdition);
  delegate.loadSchedule();
  if (s.log.lines.size() != 1) {
    state.SkipWithError("the broken file was not said once");
    return;
  }
  s.log.lines.clear();
  s.files.stats = s.files.reads = 0;
  s.pass(delegate);
  s.pass(delegate);
  for (auto _ : state) s.pass(delegate);
  state.counters["stats"] =
      benchmark::Counter(static_cast<double>(s.files.stats), benchmark::Counter::kAvgIterations);
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(s.files.reads), benchmark::Counter::kAvgIterations);
  if (s.files.reads != 0 || !s.log.lines.empty())
    state.SkipWithError("the broken file was read again");
  PerJob(state, jobs);
}

void Hourly(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  Setup s(binary, jobs, false, true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  velmora::JXAppDelegate delegate(s.platform, kEdition);
  delegate.loadSchedule();
  s.files.stats = s.files.reads = 0;
  long passes = 0;
  for (auto _ : state) {
    s.clock.moments[0].epoch += velmora::ScheduleCache::kRereadAfter;
    s.pass(delegate);
    ++passes;
  }
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(s.files.reads), benchmark::Counter::kAvgIterations);
  if (s.files.reads != passes) state.SkipWithError("the file was not read again each hour");
  PerJob(state, jobs);
  state.counters["day_s"] = benchmark::Counter(
      1.0 / 24, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One stat(2) of the schedule file: what a pass over an unchanged file cannot go below.
void Stat(benchmark::State& state) {
  Setup s(false, static_cast<int>(state.range(0)), false, true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  struct stat st {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::stat(s.path.c_str(), &st));
    benchmark::DoNotOptimize(st);
  }
}

// Reading and compiling alone: what a changed file costs before the jobs are tested.
void Read(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  Setup s(binary, jobs, false, true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  velmora::platform::PosixFileTree files;
  const long faults = MinorFaults();
  for (auto _ : state) {
    const auto loaded = velmora::ReadSchedule(files, s.path);
    if (!loaded || loaded->schedule.jobs.size() != static_cast<std::size_t>(jobs)) {
      state.SkipWithError("the schedule file does not read");
      return;
    }
    benchmark::DoNotOptimize(loaded->schedule.jobs.data());
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults),
                                                benchmark::Counter::kAvgIterations);
  PerJob(state, jobs);
}

// On a shared machine the fastest repetition is the steadiest figure; report it beside the
// median (--benchmark_repetitions).
double Fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void Jobs(benchmark::internal::Benchmark* b) {
  for (const int jobs : {10, 1000, 10000, 100000}) b->Arg(jobs);
  b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
}

void DueTest(benchmark::State& state, bool due) {
  const char* text = kSpecs[state.range(0)];
  const velmora::TimeSpec spec = velmora::TimeSpec::compile(text);
  const LocalTime now = due ? kDue : kNotDue;
  if (spec.isDue(now) != due) {
    state.SkipWithError("the time specification does not give the expected answer");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(spec.isDue(now));
  }
  state.SetLabel(text);
}

void Specs(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < std::size(kSpecs); ++i) b->Arg(static_cast<std::int64_t>(i));
  b->ComputeStatistics("min", Fastest);
}

}  // namespace

BENCHMARK_CAPTURE(Pass, Kept_xml_none, false, false, true)->Name("Kept/xml_none")->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Kept_xml_all, false, true, true)->Name("Kept/xml_all")->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Kept_binary_none, true, false, true)->Name("Kept/binary_none")->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Kept_binary_all, true, true, true)->Name("Kept/binary_all")->Apply(Jobs);
BENCHMARK(Stat)->Name("Stat")->Apply(Jobs);
BENCHMARK_CAPTURE(KeptBroken, xml, false)->Name("KeptBroken/xml")->Apply(Jobs);
BENCHMARK_CAPTURE(KeptBroken, binary, true)->Name("KeptBroken/binary")->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Changed_xml_none, false, false, false)
    ->Name("Changed/xml_none")
    ->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Changed_xml_all, false, true, false)->Name("Changed/xml_all")->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Changed_binary_none, true, false, false)
    ->Name("Changed/binary_none")
    ->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, Changed_binary_all, true, true, false)
    ->Name("Changed/binary_all")
    ->Apply(Jobs);
BENCHMARK_CAPTURE(ChangeCycle, xml, false)->Name("ChangeCycle/xml")->Apply(Jobs);
BENCHMARK_CAPTURE(ChangeCycle, binary, true)->Name("ChangeCycle/binary")->Apply(Jobs);
BENCHMARK_CAPTURE(Hourly, xml, false)->Name("Hourly/xml")->Apply(Jobs);
BENCHMARK_CAPTURE(Hourly, binary, true)->Name("Hourly/binary")->Apply(Jobs);
BENCHMARK_CAPTURE(Read, ReadSchedule_xml, false)->Name("ReadSchedule/xml")->Apply(Jobs);
BENCHMARK_CAPTURE(Read, ReadSchedule_binary, true)->Name("ReadSchedule/binary")->Apply(Jobs);
BENCHMARK_CAPTURE(DueTest, due, true)->Name("DueTest/due")->Apply(Specs);
BENCHMARK_CAPTURE(DueTest, not_due, false)->Name("DueTest/not_due")->Apply(Specs);

BENCHMARK_MAIN();
