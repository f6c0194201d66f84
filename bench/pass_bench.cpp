// The cost of one pass and of the due test.
//
// Pass/<encoding>_<due>/<jobs>: one whole pass (loadSchedule) over a schedule of 10 to 100,000
// job entries, read from a real file through the POSIX file tree (so from the page cache),
// parsed, walked and tested; due jobs go to the recording launcher, whose records are
// dropped after every pass (that cost is counted). "none" runs at a moment at which no entry
// is due, "all" at one at which every entry is. Both use the same file.
// Read/<encoding>/<jobs>: the reading alone, the part of a pass that the due test does not add.
// DueTest/<spec>: the due test alone on one typical specification, due and not due.
//
// Counters: s/job (time per job entry), day_s (CPU seconds for the 1,440 passes of a day) and
// faults (minor page faults per pass or read).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/JXAppDelegate.h"
#include "edition/edition.h"
#include "platform/posix_files.h"
#include "schedule/schedule_file.h"
#include "schedule/time_spec.h"
#include "tests/fakes.h"

namespace {

using velmora::platform::LocalTime;

constexpr velmora::ServerType kEdition = 6;

// Typical specifications, every one due at kDue and none at kNotDue (13:07 fails each in its
// hour or its minute, as most entries fail in most passes).
const char* const kSpecs[] = {
    "30 2 * * *", "*/15 * * * *",  "0,30 */2 * * 1-5",       "*/5 0-6 * * *",
    "30 2 3 7 *", "25-35 2 * * *", "0-59/10 1-3 1-15 * 0-4", "30 2,14 */2 * *",
};
constexpr LocalTime kDue{30, 2, 3, 7, 2, 1};  // minute, hour, day, month, weekday, second
constexpr LocalTime kNotDue{7, 13, 4, 8, 6, 1};

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "job-%06d", i);
  return buf;
}
std::string Time(int i) {
  return kSpecs[static_cast<std::size_t>(i) % std::size(kSpecs)];
}
std::vector<std::string> Command(int i) {
  return {"-run", "/var/db/backup.cmd", "nightly-" + std::to_string(i)};
}
const char* const kOci[2][2] = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

std::string ScheduleXml(int jobs) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
      "version=\"1.0\">\n<dict>\n\t<key>Jobs</key>\n\t<dict>\n";
  for (int i = 0; i < jobs; ++i) {
    s += "\t\t<key>" + Key(i) + "</key>\n\t\t<dict>\n\t\t\t<key>command</key>\n\t\t\t<array>\n";
    for (const std::string& arg : Command(i)) s += "\t\t\t\t<string>" + arg + "</string>\n";
    s += "\t\t\t</array>\n\t\t\t<key>time</key>\n\t\t\t<string>" + Time(i) +
         "</string>\n\t\t</dict>\n";
  }
  s += "\t</dict>\n\t<key>oci</key>\n\t<dict>\n";
  for (const auto& kv : kOci)
    s += "\t\t<key>" + std::string(kv[0]) + "</key>\n\t\t<string>" + kv[1] + "</string>\n";
  return s + "\t</dict>\n</dict>\n</plist>\n";
}

// The binary encoding as common writers lay it out: equal strings stored once, references
// and offsets as narrow as the counts allow.
class BinaryWriter {
 public:
  std::uint64_t string(const std::string& s) {
    const auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    const std::uint64_t id = objects_.size();
    objects_.push_back({Marker(0x5, s.size()) + s, {}});
    strings_.emplace(s, id);
    return id;
  }
  std::uint64_t array(const std::vector<std::uint64_t>& refs) {
    objects_.push_back({Marker(0xA, refs.size()), refs});
    return objects_.size() - 1;
  }
  std::uint64_t dict(const std::vector<std::uint64_t>& keys,
                     const std::vector<std::uint64_t>& values) {
    std::vector<std::uint64_t> refs = keys;
    refs.insert(refs.end(), values.begin(), values.end());
    objects_.push_back({Marker(0xD, keys.size()), std::move(refs)});
    return objects_.size() - 1;
  }
  std::string finish(std::uint64_t top) const {
    const int refSize = Width(objects_.size());
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      out += o.head;
      for (const std::uint64_t r : o.refs) Put(out, r, refSize);
    }
    const std::uint64_t tableAt = out.size();
    const int offsetSize = Width(tableAt);
    for (const std::uint64_t o : offsets) Put(out, o, offsetSize);
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    Put(out, objects_.size(), 8);
    Put(out, top, 8);
    Put(out, tableAt, 8);
    return out;
  }

 private:
  struct Object {
    std::string head;
    std::vector<std::uint64_t> refs;
  };
  static int Width(std::uint64_t n) {
    return n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
  }
  static void Put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Type nibble and count; counts of 15 and more follow as an integer object.
  static std::string Marker(int type, std::size_t count) {
    std::string m;
    if (count < 15) {
      m += static_cast<char>((type << 4) | static_cast<int>(count));
      return m;
    }
    m += static_cast<char>((type << 4) | 0xF);
    const int width = Width(count);
    m += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
    Put(m, count, width);
    return m;
  }
  std::vector<Object> objects_;
  std::map<std::string, std::uint64_t> strings_;
};

std::string ScheduleBinary(int jobs) {
  BinaryWriter w;
  std::vector<std::uint64_t> jobKeys;
  std::vector<std::uint64_t> entries;
  for (int i = 0; i < jobs; ++i) {
    std::vector<std::uint64_t> args;
    for (const std::string& arg : Command(i)) args.push_back(w.string(arg));
    const std::uint64_t command = w.array(args);
    const std::uint64_t time = w.string(Time(i));
    entries.push_back(w.dict({w.string("command"), w.string("time")}, {command, time}));
    jobKeys.push_back(w.string(Key(i)));
  }
  const std::uint64_t jobsDict = w.dict(jobKeys, entries);
  std::vector<std::uint64_t> ociKeys;
  std::vector<std::uint64_t> ociValues;
  for (const auto& kv : kOci) {
    ociKeys.push_back(w.string(kv[0]));
    ociValues.push_back(w.string(kv[1]));
  }
  const std::uint64_t oci = w.dict(ociKeys, ociValues);
  const std::uint64_t root = w.dict({w.string("Jobs"), w.string("oci")}, {jobsDict, oci});
  return w.finish(root);
}

const std::string& ScheduleBytes(bool binary, int jobs) {
  static std::map<std::pair<bool, int>, std::string> cache;
  std::string& bytes = cache[{binary, jobs}];
  if (bytes.empty()) bytes = binary ? ScheduleBinary(jobs) : ScheduleXml(jobs);
  return bytes;
}

// Page faults so far. Every page the allocator hands back to the system between passes is
// faulted in again by the next pass, and on a virtual machine a fault can cost microseconds.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A support folder of its own in the temporary folder, removed with everything below it.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pass-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Pass(benchmark::State& state, bool binary, bool due) {
  const int jobs = static_cast<int>(state.range(0));
  TempFolder temp;
  velmora::platform::PosixFileTree files;
  velmora::testing::FakeClock clock;
  velmora::testing::FakeLauncher launcher;
  velmora::testing::FakeLog log;
  velmora::testing::FakeTimer timer;
  velmora::testing::FakeEnvironment environment;
  environment.support = temp.path();
  velmora::platform::Platform platform{clock, files, launcher, log, timer, environment};
  clock.moments = {due ? kDue : kNotDue};

  const std::string path =
      velmora::ScheduleFilePath(velmora::VelmoraApplicationSupportFolder(platform, kEdition));
  const std::string& bytes = ScheduleBytes(binary, jobs);
  if (temp.path().empty() || path.empty() || !(std::ofstream(path, std::ios::binary) << bytes)) {
    state.SkipWithError("cannot write the schedule file");
    return;
  }

  velmora::JXAppDelegate delegate(platform, kEdition);
  delegate.loadSchedule();  // warm the page cache, and prove the pass does what is measured
  if (launcher.launches.size() != (due ? static_cast<std::size_t>(jobs) : 0) ||
      timer.armed.size() != 1 || !log.lines.empty()) {
    state.SkipWithError("the pass did not launch what the schedule holds");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    delegate.loadSchedule();
    launcher.launches.clear();
    timer.armed.clear();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults),
                                                benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string((bytes.size() + 512) / 1024) + " KiB");
  state.counters["s/job"] = benchmark::Counter(
      jobs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["day_s"] = benchmark::Counter(
      1.0 / 1440, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The reading alone (file read and parsed, root checked), for the share of a pass it takes.
void Read(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  TempFolder temp;
  velmora::platform::PosixFileTree files;
  const std::string path = temp.path() + "/" + velmora::kScheduleFileName;
  const std::string& bytes = ScheduleBytes(binary, jobs);
  if (temp.path().empty() || !(std::ofstream(path, std::ios::binary) << bytes)) {
    state.SkipWithError("cannot write the schedule file");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    const std::optional<velmora::plist::Document> schedule = velmora::ReadScheduleFile(files, path);
    if (!schedule) {
      state.SkipWithError("the schedule file does not read");
      return;
    }
    benchmark::DoNotOptimize(schedule->root());
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults),
                                                benchmark::Counter::kAvgIterations);
  state.counters["s/job"] = benchmark::Counter(
      jobs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
  const char* spec = kSpecs[state.range(0)];
  const velmora::TimeFields now = velmora::CurrentTimeFields(due ? kDue : kNotDue);
  if (velmora::IsDue(spec, now) != due) {
    state.SkipWithError("the time specification does not give the expected answer");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::IsDue(spec, now));
  }
  state.SetLabel(spec);
}

void Specs(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < std::size(kSpecs); ++i) b->Arg(static_cast<std::int64_t>(i));
  b->ComputeStatistics("min", Fastest);
}

}  // namespace

BENCHMARK_CAPTURE(Pass, xml_none, false, false)->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, xml_all, false, true)->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, binary_none, true, false)->Apply(Jobs);
BENCHMARK_CAPTURE(Pass, binary_all, true, true)->Apply(Jobs);
BENCHMARK_CAPTURE(Read, xml, false)->Apply(Jobs);
BENCHMARK_CAPTURE(Read, binary, true)->Apply(Jobs);
BENCHMARK_CAPTURE(DueTest, due, true)->Apply(Specs);
BENCHMARK_CAPTURE(DueTest, not_due, false)->Apply(Specs);

BENCHMARK_MAIN();
