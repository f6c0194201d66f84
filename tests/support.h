// SPDX-License-Identifier: MIT
// The tests' toolbox: a scratch folder under TMPDIR, and whole files read and written.
#pragma once

#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::testing {

// A fresh folder under TMPDIR (else /tmp), removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "velmora-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Folders a test made unwritable must not keep their content.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes content as the whole file, making its folders first.
inline void WriteAll(const std::filesystem::path& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary) << content;
}

// Polls for a condition, up to a generous limit; the tests never depend on how fast it holds.
template <typename F>
bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// libfaketime's preload cannot enter a program built with AddressSanitizer (it hangs at
// start), so the tests that move the clock run in the plain build only.
#if defined(__has_feature)
#define VELMORA_HAS_FEATURE(x) __has_feature(x)
#else
#define VELMORA_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || VELMORA_HAS_FEATURE(address_sanitizer)
inline constexpr bool kFaketimeWorks = false;
#else
inline constexpr bool kFaketimeWorks = true;
#endif

// libfaketime's preload library, wherever this machine's architecture keeps it; empty when it
// is not installed.
inline std::string FaketimeLibrary() {
  glob_t found{};
  std::string path;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0)
    path = found.gl_pathv[0];
  globfree(&found);
  return path;
}

}  // namespace velmora::testing
