// SPDX-License-Identifier: MIT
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "plist/property_list.h"

namespace {

// ---- Schedule files ----

// Each job with a time of its own among 1,440 and a command whose third string is its own.
velmora::bench::Entry EntryOf(int i) {
  return {velmora::bench::Key(i),
          std::to_string(i % 60) + " " + std::to_string(i % 24) + " * * 1-5",
          {"-run", "/var/db/backup.cmd", "nightly-" + std::to_string(i)}};
}

// The case's file in a folder of its own under TMPDIR, read back from the page cache; both
// go when the case ends.
class CaseFile {
 public:
  CaseFile(benchmark::State& state, bool binary)
      : jobs_(static_cast<int>(state.range(0))), path_(folder_.path() + "/schedule.plist") {
    if (folder_.path().empty() ||
        !velmora::bench::WriteWhole(path_, velmora::bench::Schedule(binary, jobs_, EntryOf))) {
      state.SkipWithError("cannot write the schedule file");
      path_.clear();
    }
  }
  explicit operator bool() const { return !path_.empty(); }
  int jobs() const { return jobs_; }
  const std::string& path() const { return path_; }

 private:
  velmora::bench::TempFolder folder_{"plist-bench"};
  int jobs_;
  std::string path_;
};

// The file's bytes; empty when it cannot be read (never so for the files written here).
std::string ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) return {};
  if (fstat(fd, &st) != 0) st.st_size = 0;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      bytes.clear();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return bytes;
}

std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

void PerJob(benchmark::State& state, const CaseFile& file) {
  state.counters["s/job"] = benchmark::Counter(
      file.jobs(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["file_B"] = static_cast<double>(ReadFile(file.path()).size());
}

// ---- Readers ----

void Floor(benchmark::State& state, bool binary) {
  const CaseFile file(state, binary);
  if (!file) return;
  for (auto _ : state) benchmark::DoNotOptimize(ReadFile(file.path()));
  PerJob(state, file);
}

void Ours(benchmark::State& state, bool binary) {
  const CaseFile file(state, binary);
  if (!file) return;
  {
    const std::size_t before = HeapInUse();
    const auto doc = velmora::plist::read(ReadFile(file.path()));
    if (!doc || doc->root().get("Jobs").size() != static_cast<std::size_t>(file.jobs())) {
      state.SkipWithError("our reader does not read the file");
      return;
    }
    state.counters["heap_B/job"] = static_cast<double>(HeapInUse() - before) / file.jobs();
    state.counters["tree_B/job"] = static_cast<double>(doc->footprint()) / file.jobs();
  }
  for (auto _ : state) {
    const auto doc = velmora::plist::read(ReadFile(file.path()));
    benchmark::DoNotOptimize(doc->root());
  }
  PerJob(state, file);
}

// expat alone, with handlers that do nothing: the part of an XML read that is not ours.
void ExpatOnly(benchmark::State& state) {
  const CaseFile file(state, false);
  if (!file) return;
  for (auto _ : state) {
    const std::string bytes = ReadFile(file.path());
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    // Fed as our reader feeds it: 64 KiB slices (these files have no long tokens).
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size();) {
      const std::size_t n = std::min(bytes.size() - at, std::size_t{64} << 10);
      std::memcpy(XML_GetBuffer(parser, static_cast<int>(n)), bytes.data() + at, n);
      at += n;
      ok = XML_ParseBuffer(parser, static_cast<int>(n), at == bytes.size()) == XML_STATUS_OK;
    }
    XML_ParserFree(parser);
    if (!ok) {
      state.SkipWithError("expat does not read the file");
      return;
    }
  }
  PerJob(state, file);
}

plist_t LibplistRead(const std::string& bytes, bool binary) {
  plist_t root = nullptr;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  binary ? plist_from_bin(bytes.data(), size, &root) : plist_from_xml(bytes.data(), size, &root);
  return root;
}

void Libplist(benchmark::State& state, bool binary) {
  const CaseFile file(state, binary);
  if (!file) return;
  {
    const std::size_t before = HeapInUse();
    plist_t root = LibplistRead(ReadFile(file.path()), binary);
    const bool read = root != nullptr && plist_dict_get_size(plist_dict_get_item(root, "Jobs")) ==
                                             static_cast<std::uint32_t>(file.jobs());
    state.counters["heap_B/job"] = static_cast<double>(HeapInUse() - before) / file.jobs();
    plist_free(root);
    if (!read) {
      state.SkipWithError("libplist does not read the file");
      return;
    }
  }
  for (auto _ : state) plist_free(LibplistRead(ReadFile(file.path()), binary));
  PerJob(state, file);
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
