// SPDX-License-Identifier: MIT
// The bundle rule as a table, the executable's location, and the user's folders under
// controlled HOME and XDG_DATA_HOME.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix_environment.h"
#include "platform/posix_instance_lock.h"
#include "tests/platform_test_support.h"

namespace velmora::platform {
namespace {

using testing::EnvGuard;
using testing::TempDir;

// The table pins the rule case by case. Only a path whose two folders just above the executable
// are exactly "Contents" then "MacOS" is cut back three levels, e.g.
// "/opt/Scheduler.app/Contents/MacOS/x" gives "/opt/Scheduler.app". Any other path gives the
// executable's own folder. Doubled slashes and a trailing " (deleted)" leave the result unchanged.
TEST(BundlePathForExecutable, InsideContentsMacOSItIsTheBundleElseTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Velmora for MariaDB.app/Contents/Library/LoginItems/Scheduler.app/"
       "Contents/MacOS/velmora-scheduler",
       "/Applications/Velmora for MariaDB.app/Contents/Library/LoginItems/Scheduler.app"},
      {"/opt/Scheduler.app/Contents/MacOS/x", "/opt/Scheduler.app"},
      {"/Contents/MacOS/x", "/"},
      {"/opt/build/bin/velmora-scheduler", "/opt/build/bin"},
      {"/velmora-scheduler", "/"},
      {"/a/MacOS/x", "/a/MacOS"},                    // no Contents above MacOS
      {"/a/Contents/x", "/a/Contents"},              // no MacOS
      {"/a/MacOS/Contents/x", "/a/MacOS/Contents"},  // the wrong way round
      {"/a/contents/macos/x", "/a/contents/macos"},  // names are case-sensitive here
      {"/a/Contents/MacOS/sub/x", "/a/Contents/MacOS/sub"},
      {"/B.app//Contents//MacOS//x", "/B.app"},
      {"/B.app/Contents/MacOS/x (deleted)", "/B.app"},  // /proc's mark of a replaced file
  };
  for (const auto& [executable, bundle] : cases) {
    SCOPED_TRACE(executable);
    EXPECT_EQ(BundlePathForExecutable(executable), bundle);
  }
}

// realpath with a null buffer allocates its result, hence the free. The ternary keeps a null
// result, for a path that cannot be resolved, from reaching the string constructor, and turns it
// into an empty string.
std::string resolvedPath(const std::string& path) {
  char* full = realpath(path.c_str(), nullptr);
  std::string result = full ? full : "";
  free(full);
  return result;
}

// The test binary lies in a plain folder, so its bundle path is expected to be that folder in
// resolved form. Resolving VELMORA_BIN_DIR lets symlinks in the build path not matter.
TEST(PosixEnvironment, BundlePathOfAPlainExecutableIsItsFolder) {
  EXPECT_EQ(PosixEnvironment("").bundlePath(), resolvedPath(VELMORA_BIN_DIR));
}

// "first" holds a "tool" without the execute bit and a folder named "folder-tool". A search must
// pass over both to reach the executables in "second". The symlink and the ".." path check that
// found executables come back as real paths under the resolved temporary folder.
TEST(ExecutableFromArgv0, ResolvesPathsAndSearchesBareNames) {
  TempDir dir;
  mkdir((dir / "first").c_str(), 0755);
  mkdir((dir / "second").c_str(), 0755);
  testing::writeFile(dir / "first/tool", "#!/bin/sh\n", 0644);  // not executable: skipped
  testing::writeFile(dir / "second/tool", "#!/bin/sh\n", 0755);
  mkdir((dir / "first/folder-tool").c_str(), 0755);  // a folder: skipped
  testing::writeFile(dir / "second/folder-tool", "#!/bin/sh\n", 0755);
  ASSERT_EQ(symlink((dir / "second/tool").c_str(), (dir / "link").c_str()), 0);
  const std::string real = resolvedPath(dir.path());
  // Built like PATH, with "first" searched before "second".
  const std::string searchPath = dir / "first" + ":" + dir / "second";
  struct Case {
    std::string argv0;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"tool", real + "/second/tool"},
      {"folder-tool", real + "/second/folder-tool"},
      {dir / "link", real + "/second/tool"},
      {dir / "first/../second/tool", real + "/second/tool"},
      {"absent", std::nullopt},
      {dir / "absent", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(ExecutableFromArgv0(c.argv0, searchPath.c_str()), c.expected);
  }
  // With no search path a bare name finds nothing, even though "second/tool" exists.
  EXPECT_EQ(ExecutableFromArgv0("tool", nullptr), std::nullopt);
}

// The current user's home from the password database, or empty when there is no entry. It is the
// expected fallback whenever HOME is unusable.
std::string passwordHome() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_dir : "";
}

// An absolute HOME is used with a trailing slash dropped, while "/" stays "/". An unset, empty or
// relative HOME falls back to the password database.
TEST(PosixEnvironment, HomeIsAnAbsoluteHomeVariableElseThePasswordDatabase) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/home/someone", "/home/someone"},
      {"/home/someone/", "/home/someone"},
      {"/", "/"},
      {std::nullopt, passwordHome()},
      {"", passwordHome()},
      {"relative/home", passwordHome()},
  };
  for (const auto& [home, expected] : cases) {
    SCOPED_TRACE(home.value_or("(unset)"));
    // A guard per row limits each change of HOME to that row.
    EnvGuard env;
    if (home) {
      env.set("HOME", *home);
    } else {
      env.unset("HOME");
    }
    EXPECT_EQ(PosixEnvironment("").homeFolder(), expected);
  }
}

// Only the path: folders below it are made through the file tree, by whoever needs them.
TEST(PosixEnvironment, ApplicationSupportFolderIsTheDataFolderNotCreated) {
  // HOME names a folder that does not exist inside the temporary folder, so the final stat can
  // show that asking for the path created nothing. XDG_DATA_HOME counts only when absolute, with a
  // trailing slash dropped; otherwise the result is HOME followed by "/.local/share".
  TempDir dir;
  const std::string home = dir / "home";
  const std::string share = home + "/.local/share";
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, share},
      {"", share},
      {"relative/data", share},  // not absolute: ignored
      {dir / "data/deeper", dir / "data/deeper"},
      {dir / "data2/", dir / "data2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    EnvGuard env;
    env.set("HOME", home);
    if (c.xdg) {
      env.set("XDG_DATA_HOME", *c.xdg);
    } else {
      env.unset("XDG_DATA_HOME");
    }
    EXPECT_EQ(PosixEnvironment("").applicationSupportFolder(), c.expected);
    struct stat st {};
    EXPECT_NE(stat(c.expected.c_str(), &st), 0);
  }
}

// The runtime folder comes from the user id (UserRuntimeFolder, tested with the lock), never
// from the variable: schedulers started with different environments must find one lock.
TEST(PosixEnvironment, RuntimeFolderDoesNotDependOnXdgRuntimeDir) {
  // Read once before the loop: every value of XDG_RUNTIME_DIR, including unset, empty and relative
  // ones, must give this same result.
  const std::optional<std::string> byUser = UserRuntimeFolder(getuid());
  for (const char* runtime :
       std::initializer_list<const char*>{"/tmp", "/run/user/1000", "", "run/user/1000", nullptr}) {
    SCOPED_TRACE(runtime != nullptr ? runtime : "(unset)");
    EnvGuard env;
    env.assign("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(PosixEnvironment("").runtimeFolder(), byUser);
  }
}

}  // namespace
}  // namespace velmora::platform
