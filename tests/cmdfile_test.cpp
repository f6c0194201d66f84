// SPDX-License-Identifier: MIT
// Command files, written into a real scratch folder.
#include "cmdfile/cmdfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/JXAppDelegate.h"
#include "platform/posix_files.h"
#include "tests/fakes.h"
#include "tests/refusing_files.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The group name every expected job folder below is built from.
constexpr const char* kGroup = "K3DW8QXN5T.com.qorvel.VelmoraMariaDB12.scheduleGroup";

TEST(GroupJobFolder, SandboxedHomeReachesTheUsersGroupContainersOthersStayInTheirOwn) {
  struct Row {
    const char* home;
    std::string folder;
  };
  // A home of the form …/Library/Containers/<name>/Data, with or without a trailing slash, climbs
  // three levels to the user's Group Containers; every other home, including "/", a Containers
  // folder outside Library or a last part other than Data, uses the groups folder given.
  const Row rows[] = {
      {"/Users/user/Library/Containers/C/Data",
       std::string("/Users/user/Library/Containers/C/Data/../../../Group Containers/") + kGroup +
           "/job"},
      {"/Users/user/Library/Containers/C/Data/",
       std::string("/Users/user/Library/Containers/C/Data/../../../Group Containers/") + kGroup +
           "/job"},
      {"/Users/user", std::string("/groups/") + kGroup + "/job"},
      {"/", std::string("/groups/") + kGroup + "/job"},
      {"/home/u/Containers/C/Data", std::string("/groups/") + kGroup + "/job"},
      {"/home/u/Library/Containers/C/Other", std::string("/groups/") + kGroup + "/job"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.home);
    EXPECT_EQ(GroupJobFolder(row.home, "/groups", "com.qorvel.VelmoraMariaDB12"), row.folder);
  }
}

using testing::ReadAll;

// Command files on the real file tree in a scratch folder, with the fake platform's clock,
// launcher, log, timer and environment; home and groups lie under the scratch root, so the job
// folder is root/groups/kGroup/job.
struct CommandFiles : ::testing::Test {
  fs::path root;
  fs::path job;
  platform::PosixFileTree files;
  testing::FakePlatform f;
  platform::Platform p{f.clock, files, f.launcher, f.log, f.timer, f.environment};

  testing::TempDir scratch{"velmora-cmd"};

  void SetUp() override {
    root = scratch.path();
    f.environment.home = (root / "home").string();
    f.environment.groups = (root / "groups").string();
    job = root / "groups" / kGroup / "job";
  }
  void TearDown() override {
    // Gives the owner full access again before removing, so remove_all can enter a folder whose
    // mode a test narrowed.
    chmod(root.c_str(), 0700);
    fs::remove_all(root);
  }
  void Write(std::string_view text) {
    // Every write is for edition 6; the writer returns the path written and leaves logging to its
    // caller.
    const Result<std::string, CommandFileError> written = WriteCommandFile(p, 6, text);
    EXPECT_TRUE(written) << Describe(written.error());
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(job)) names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(CommandFiles, FirstCallCreatesTheFolderChainAndWritesOne) {
  // The delegate logs only on failure, so an empty log shows the write succeeded.
  JXAppDelegate delegate(p, 6);
  delegate.writeCmdFile("run --all");
  EXPECT_EQ(Names(), std::set<std::string>{"1.cmd"});
  EXPECT_EQ(ReadAll(job / "1.cmd"), "run --all");
  EXPECT_TRUE(f.log.lines.empty());
}

TEST_F(CommandFiles, LowestFreeNumberFillsGapsAndAnythingThereCountsAsTaken) {
  // 1.cmd and 4.cmd exist and 2.cmd is a folder: the first write takes 3, the second skips the
  // taken 4 and takes 5.
  fs::create_directories(job);
  for (const char* name : {"1.cmd", "4.cmd"}) std::ofstream(job / name) << "old";
  fs::create_directory(job / "2.cmd");  // a folder takes the number too
  Write("third");
  Write("fifth");
  EXPECT_EQ(ReadAll(job / "3.cmd"), "third");
  EXPECT_EQ(ReadAll(job / "5.cmd"), "fifth");
  EXPECT_EQ(ReadAll(job / "1.cmd"), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"1.cmd", "2.cmd", "3.cmd", "4.cmd", "5.cmd"}));
}

TEST_F(CommandFiles, ContentIsTheExactUtf8Bytes) {
  // An empty command still makes a file, of zero bytes, and takes number 1.
  Write("");
  Write("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nline two");
  EXPECT_EQ(fs::file_size(job / "1.cmd"), 0u);
  EXPECT_EQ(ReadAll(job / "2.cmd"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nline two");
}

TEST_F(CommandFiles, RefusedFolderCreationWritesNothingAndLogsOnce) {
  // A regular file where the groups folder must be makes creating the chain fail with "Not a
  // directory"; the file must be left as it was.
  std::ofstream(root / "groups") << "a file where a folder must be";
  JXAppDelegate delegate(p, 6);
  delegate.writeCmdFile("lost?");
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>{"error in writing file: " + (root / "groups").string() +
                                     ": Not a directory"});
  EXPECT_EQ(ReadAll(root / "groups"), "a file where a folder must be");
}

TEST_F(CommandFiles, SandboxedHomeWritesIntoTheUsersGroupContainers) {
  // A sandboxed home: the expected file lies in root/Users/user/Library/Group
  // Containers/kGroup/job, and the groups folder is never made.
  const fs::path home = root / "Users/user/Library/Containers/C/Data";
  fs::create_directories(home);
  f.environment.home = home.string();
  Write("sandboxed");
  EXPECT_EQ(ReadAll(root / "Users/user/Library/Group Containers" / kGroup / "job/1.cmd"),
            "sandboxed");
  EXPECT_FALSE(fs::exists(root / "groups"));
}

TEST_F(CommandFiles, PlantedLinkIsSkippedNotFollowed) {
  fs::create_directories(job);
  // exists() follows the link and says no, yet the name is taken: the writer must skip 1 rather
  // than write through the link to elsewhere.
  fs::create_symlink(root / "elsewhere", job / "1.cmd");  // dangling: "exists" says no
  Write("mine");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_EQ(ReadAll(job / "2.cmd"), "mine");
  EXPECT_TRUE(f.log.lines.empty());
}

using testing::kPublishWays;
using testing::RefusingFileTree;

TEST_F(CommandFiles, ConcurrentWritersEachGetTheirOwnNumber) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  // Each way names the refusals a RefusingFileTree applies, so every way of publishing a file is
  // run with the same writers.
  for (const auto& [way, refusals] : kPublishWays) {
    SCOPED_TRACE(way);
    fs::remove_all(root / "groups");
    RefusingFileTree refusing(refusals);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        // Each thread has a Platform of its own over the same refusing tree and fakes.
        platform::Platform mine{f.clock, refusing, f.launcher, f.log, f.timer, f.environment};
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(WriteCommandFile(
              mine, 6, "writer " + std::to_string(t) + " command " + std::to_string(i)));
        }
      });
    }
    for (std::thread& w : writers) w.join();
    std::set<std::string> expected, contents;
    // 8 writers times 40 commands must give exactly 1.cmd to 320.cmd as regular files: a number
    // reused or a command lost would leave a gap or a missing text.
    for (int n = 1; n <= kThreads * kEach; ++n) {
      ASSERT_TRUE(fs::is_regular_file(job / (std::to_string(n) + ".cmd"))) << n;
      contents.insert(ReadAll(job / (std::to_string(n) + ".cmd")));
    }
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kEach; ++i)
        expected.insert("writer " + std::to_string(t) + " command " + std::to_string(i));
    EXPECT_EQ(contents, expected);
    // Exactly 320 names in the folder: any temporary file left over would add one.
    EXPECT_EQ(Names().size(), static_cast<std::size_t>(kThreads * kEach));  // no temporary left
  }
}

// Each reason no file is written: one line from the delegate, and nothing written.
TEST(CommandFileErrors, EachFailureIsOneLineAndWritesNothing) {
  // Where the fake platform's defaults put the job folder; the expected log lines below name it.
  const std::string folder =
      std::string("/home/u/.local/share/Group Containers/") + kGroup + "/job";
  struct Row {
    const char* label;
    ServerType edition;
    std::function<void(testing::FakePlatform&)> setUp;
    CommandFileFault fault;
    std::string line;
  };
  const Row rows[] = {
      {"no bundle identifier", 0, [](testing::FakePlatform&) {},
       CommandFileFault::NoBundleIdentifier,
       "error in writing file: the edition has no bundle identifier"},
      {"no home folder", 6, [](testing::FakePlatform& f) { f.environment.home.reset(); },
       CommandFileFault::NoHomeFolder, "error in writing file: the home folder cannot be found"},
      {"folder refused", 6, [&](testing::FakePlatform& f) { f.files.refuse = {folder}; },
       CommandFileFault::FolderNotMade, "error in writing file: " + folder + ": Permission denied"},
      {"publishing fails", 6,
       [&](testing::FakePlatform& f) {
         // Publishing the first temporary (.pending-1) fails with errno 28, whose text must reach
         // the log line unchanged.
         f.files.failPublish =
             platform::PathError{folder + "/.pending-1", {"No space left on device", 28}};
       },
       CommandFileFault::NotWritten,
       "error in writing file: " + folder + "/.pending-1: No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    testing::FakePlatform f;
    row.setUp(f);
    // WriteCommandFile only returns the fault; the delegate turns it into the one log line.
    const Result<std::string, CommandFileError> written =
        WriteCommandFile(f.platform, row.edition, "cmd");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().fault, row.fault);
    EXPECT_TRUE(f.log.lines.empty()) << "the caller says it";
    JXAppDelegate(f.platform, row.edition).writeCmdFile("cmd");
    EXPECT_EQ(f.log.lines, std::vector<std::string>{row.line});
    // No failure may leave any file in the fake tree.
    EXPECT_TRUE(f.files.files.empty());
  }
}

// Where the file system refuses hard links, or renaming without replacing too, commands are
// still written, numbered as anywhere else, on real files.
TEST_F(CommandFiles, EachWayOfPublishingSkipsTakenNumbersAndLeavesNoTemporary) {
  for (const auto& [way, refusals] : kPublishWays) {
    SCOPED_TRACE(way);
    fs::remove_all(root / "groups");
    fs::create_directories(job);
    // Numbers 1 to 3 are taken by a file, a folder and a dangling link, so the next two writes
    // must get 4 and 5.
    std::ofstream(job / "1.cmd") << "old";
    fs::create_directory(job / "2.cmd");
    fs::create_symlink(root / "elsewhere", job / "3.cmd");  // dangling: "exists" says no
    RefusingFileTree refusing(refusals);
    platform::Platform mine{f.clock, refusing, f.launcher, f.log, f.timer, f.environment};
    EXPECT_EQ(*WriteCommandFile(mine, 6, "fourth\n"), (job / "4.cmd").string());
    // An empty command must still be published as a regular file.
    EXPECT_EQ(*WriteCommandFile(mine, 6, ""), (job / "5.cmd").string());
    EXPECT_EQ(ReadAll(job / "4.cmd"), "fourth\n");
    EXPECT_TRUE(fs::is_regular_file(job / "5.cmd"));
    EXPECT_EQ(ReadAll(job / "5.cmd"), "");
    EXPECT_EQ(ReadAll(job / "1.cmd"), "old");
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_EQ(Names(), (std::set<std::string>{"1.cmd", "2.cmd", "3.cmd", "4.cmd", "5.cmd"}));
  }
}

}  // namespace
}  // namespace velmora
