// SPDX-License-Identifier: MIT
// What both benchmarks share: schedule files of a given size in either encoding, written
// with the tests' one binary writer, and a scratch folder under TMPDIR that goes when the case
// ends, so no run leaves its files behind.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/plist_writer.h"

namespace velmora::bench {

// One job entry: its key, its time specification and its command's strings.
struct Entry {
  std::string key;
  std::string time;
  std::vector<std::string> command;
};
using EntryOf = Entry (*)(int);

inline std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "job-%06d", i);
  return buf;
}

inline const char* const kOci[2][2] = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

// The layout plistlib and libplist write: one element per line, indented with tabs.
inline std::string ScheduleXml(int jobs, EntryOf entryOf) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
      "version=\"1.0\">\n<dict>\n\t<key>Jobs</key>\n\t<dict>\n";
  for (int i = 0; i < jobs; ++i) {
    const Entry e = entryOf(i);
    s += "\t\t<key>" + e.key + "</key>\n\t\t<dict>\n\t\t\t<key>command</key>\n\t\t\t<array>\n";
    for (const std::string& arg : e.command) s += "\t\t\t\t<string>" + arg + "</string>\n";
    s += "\t\t\t</array>\n\t\t\t<key>time</key>\n\t\t\t<string>" + e.time +
         "</string>\n\t\t</dict>\n";
  }
  s += "\t</dict>\n\t<key>oci</key>\n\t<dict>\n";
  for (const auto& kv : kOci)
    s += "\t\t<key>" + std::string(kv[0]) + "</key>\n\t\t<string>" + kv[1] + "</string>\n";
  return s + "\t</dict>\n</dict>\n</plist>\n";
}

// Equal strings stored once, as writers do.
inline std::string ScheduleBinary(int jobs, EntryOf entryOf) {
  testing::BinaryPlistWriter w;
  std::vector<std::uint64_t> jobKeys;
  std::vector<std::uint64_t> entries;
  for (int i = 0; i < jobs; ++i) {
    const Entry e = entryOf(i);
    std::vector<std::uint64_t> args;
    for (const std::string& arg : e.command) args.push_back(w.string(arg));
    const std::uint64_t command = w.array(args);
    const std::uint64_t time = w.string(e.time);
    entries.push_back(w.dict({w.string("command"), w.string("time")}, {command, time}));
    jobKeys.push_back(w.string(e.key));
  }
  const std::uint64_t jobsDict = w.dict(jobKeys, entries);
  std::vector<std::uint64_t> ociKeys;
  std::vector<std::uint64_t> ociValues;
  for (const auto& kv : kOci) {
    ociKeys.push_back(w.string(kv[0]));
    ociValues.push_back(w.string(kv[1]));
  }
  const std::uint64_t oci = w.dict(ociKeys, ociValues);
  return w.finish(w.dict({w.string("Jobs"), w.string("oci")}, {jobsDict, oci}));
}

inline std::string Schedule(bool binary, int jobs, EntryOf entryOf) {
  return binary ? ScheduleBinary(jobs, entryOf) : ScheduleXml(jobs, entryOf);
}

// A fresh folder under TMPDIR (else /tmp), removed with everything below it.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace velmora::bench
