// Reading schedule files of 10 to 100,000 jobs: our reader against libplist 2.2.0 on the same
// files, and against a plain read of the file's bytes (the floor); for XML also expat alone. Every
// reader starts from the file, so the figures compare whole reads. libplist is linked here only,
// for comparison.
//
// Counters: s/job (time per job), heap_B/job (heap held by the parsed schedule, measured
// with mallinfo2 while it lives) and, for ours, tree_B/job (Document::footprint()).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <malloc.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plist/property_list.h"

namespace {

// ---- Schedule files ----

std::string Time(int i) {
  return std::to_string(i % 60) + " " + std::to_string(i % 24) + " * * 1-5";
}
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "job-%06d", i);
  return buf;
}
const char* const kCommand[2] = {"-run", "/var/db/backup.cmd"};
const char* const kOci[2][2] = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

// The layout plistlib writes: one element per line, indented with tabs.
std::string ScheduleXml(int jobs) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
      "version=\"1.0\">\n<dict>\n\t<key>Jobs</key>\n\t<dict>\n";
  for (int i = 0; i < jobs; ++i) {
    s += "\t\t<key>" + Key(i) + "</key>\n\t\t<dict>\n\t\t\t<key>command</key>\n\t\t\t<array>\n";
    s += "\t\t\t\t<string>" + std::string(kCommand[0]) + "</string>\n\t\t\t\t<string>" +
         kCommand[1] + "</string>\n\t\t\t\t<string>nightly-" + std::to_string(i) +
         "</string>\n\t\t\t</array>\n";
    s += "\t\t\t<key>time</key>\n\t\t\t<string>" + Time(i) + "</string>\n\t\t</dict>\n";
  }
  s += "\t</dict>\n\t<key>oci</key>\n\t<dict>\n";
  for (const auto& kv : kOci) {
    s += "\t\t<key>" + std::string(kv[0]) + "</key>\n\t\t<string>" + kv[1] + "</string>\n";
  }
  return s + "\t</dict>\n</dict>\n</plist>\n";
}

// The binary encoding as writers make it: equal strings stored once, 4-byte references.
class BinaryWriter {
 public:
  std::uint32_t string(const std::string& s) {
    const auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    const std::uint32_t id = add(marker(0x5, s.size()) + s);
    strings_.emplace(s, id);
    return id;
  }
  std::uint32_t reserve() { return add({}); }
  void array(std::uint32_t id, const std::vector<std::uint32_t>& refs) {
    objects_[id] = marker(0xA, refs.size()) + encode(refs);
  }
  void dict(std::uint32_t id, const std::vector<std::uint32_t>& keys,
            const std::vector<std::uint32_t>& values) {
    objects_[id] = marker(0xD, keys.size()) + encode(keys) + encode(values);
  }
  std::string finish() const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    const std::uint64_t table = out.size();
    for (const std::uint64_t o : offsets) out += be(o, 4);
    out += std::string(6, '\0') + "\x04\x04" + be(objects_.size(), 8) + be(0, 8) + be(table, 8);
    return out;
  }

 private:
  static std::string be(std::uint64_t v, int n) {
    std::string s;
    for (int i = n; i-- > 0;) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  }
  static std::string marker(int type, std::size_t n) {
    if (n < 15) return std::string(1, static_cast<char>(type << 4 | static_cast<int>(n)));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x12" + be(n, 4);
  }
  static std::string encode(const std::vector<std::uint32_t>& refs) {
    std::string s;
    for (const std::uint32_t r : refs) s += be(r, 4);
    return s;
  }
  std::uint32_t add(std::string o) {
    objects_.push_back(std::move(o));
    return static_cast<std::uint32_t>(objects_.size() - 1);
  }
  std::vector<std::string> objects_;
  std::map<std::string, std::uint32_t> strings_;
};

std::string ScheduleBinary(int jobs) {
  BinaryWriter w;
  const std::uint32_t root = w.reserve();  // object 0
  const std::uint32_t jobsDict = w.reserve();
  std::vector<std::uint32_t> jobKeys, jobValues;
  for (int i = 0; i < jobs; ++i) {
    const std::uint32_t job = w.reserve();
    const std::uint32_t command = w.reserve();
    w.array(command, {w.string(kCommand[0]), w.string(kCommand[1]),
                      w.string("nightly-" + std::to_string(i))});
    w.dict(job, {w.string("command"), w.string("time")}, {command, w.string(Time(i))});
    jobKeys.push_back(w.string(Key(i)));
    jobValues.push_back(job);
  }
  w.dict(jobsDict, jobKeys, jobValues);
  const std::uint32_t oci = w.reserve();
  std::vector<std::uint32_t> ociKeys, ociValues;
  for (const auto& kv : kOci) {
    ociKeys.push_back(w.string(kv[0]));
    ociValues.push_back(w.string(kv[1]));
  }
  w.dict(oci, ociKeys, ociValues);
  w.dict(root, {w.string("Jobs"), w.string("oci")}, {jobsDict, oci});
  return w.finish();
}

// Files are written once into a temporary folder and read back from the page cache.
std::string PathOf(int jobs, bool binary) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/plist-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  static std::map<std::pair<int, bool>, std::string> paths;
  auto& path = paths[{jobs, binary}];
  if (path.empty()) {
    path = folder + "/schedule-" + std::to_string(jobs) + (binary ? ".bin" : ".xml");
    const std::string bytes = binary ? ScheduleBinary(jobs) : ScheduleXml(jobs);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  return path;
}

std::string ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) std::abort();
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return bytes;
}

std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

void PerJob(benchmark::State& state, int jobs, const std::string& path) {
  state.counters["s/job"] = benchmark::Counter(
      jobs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["file_B"] = static_cast<double>(ReadFile(path).size());
}

// ---- Readers ----

void Floor(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string path = PathOf(jobs, binary);
  for (auto _ : state) benchmark::DoNotOptimize(ReadFile(path));
  PerJob(state, jobs, path);
}

void Ours(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string path = PathOf(jobs, binary);
  {
    const std::size_t before = HeapInUse();
    const auto doc = velmora::plist::parse(ReadFile(path));
    if (!doc || doc->root().get("Jobs").size() != static_cast<std::size_t>(jobs)) std::abort();
    state.counters["heap_B/job"] = static_cast<double>(HeapInUse() - before) / jobs;
    state.counters["tree_B/job"] = static_cast<double>(doc->footprint()) / jobs;
  }
  for (auto _ : state) {
    const auto doc = velmora::plist::parse(ReadFile(path));
    benchmark::DoNotOptimize(doc->root());
  }
  PerJob(state, jobs, path);
}

// expat alone, with handlers that do nothing: the part of an XML read that is not ours.
void ExpatOnly(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string path = PathOf(jobs, false);
  for (auto _ : state) {
    const std::string bytes = ReadFile(path);
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    // Fed as our reader feeds it: 64 KiB slices (these files have no long tokens).
    for (std::size_t at = 0;;) {
      const std::size_t n = std::min(bytes.size() - at, std::size_t{64} << 10);
      std::memcpy(XML_GetBuffer(parser, static_cast<int>(n)), bytes.data() + at, n);
      at += n;
      if (XML_ParseBuffer(parser, static_cast<int>(n), at == bytes.size()) != XML_STATUS_OK) {
        std::abort();
      }
      if (at == bytes.size()) break;
    }
    XML_ParserFree(parser);
  }
  PerJob(state, jobs, path);
}

plist_t LibplistRead(const std::string& bytes, bool binary) {
  plist_t root = nullptr;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  binary ? plist_from_bin(bytes.data(), size, &root) : plist_from_xml(bytes.data(), size, &root);
  return root;
}

void Libplist(benchmark::State& state, bool binary) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string path = PathOf(jobs, binary);
  {
    const std::size_t before = HeapInUse();
    plist_t root = LibplistRead(ReadFile(path), binary);
    if (!root || plist_dict_get_size(plist_dict_get_item(root, "Jobs")) !=
                     static_cast<std::uint32_t>(jobs)) {
      std::abort();
    }
    state.counters["heap_B/job"] = static_cast<double>(HeapInUse() - before) / jobs;
    plist_free(root);
  }
  for (auto _ : state) plist_free(LibplistRead(ReadFile(path), binary));
  PerJob(state, jobs, path);
}

void Jobs(benchmark::internal::Benchmark* b) {
  for (const int jobs : {10, 1000, 10000, 100000}) b->Arg(jobs);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(Floor, xml, false)->Apply(Jobs);
BENCHMARK_CAPTURE(Ours, xml, false)->Apply(Jobs);
BENCHMARK_CAPTURE(Libplist, xml, false)->Apply(Jobs);
BENCHMARK(ExpatOnly)->Name("Expat/xml")->Apply(Jobs);
BENCHMARK_CAPTURE(Floor, binary, true)->Apply(Jobs);
BENCHMARK_CAPTURE(Ours, binary, true)->Apply(Jobs);
BENCHMARK_CAPTURE(Libplist, binary, true)->Apply(Jobs);

}  // namespace

BENCHMARK_MAIN();
