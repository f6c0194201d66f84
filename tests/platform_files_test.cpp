// SPDX-License-Identifier: MIT
// The file tree on a real temporary folder.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "platform/posix_files.h"
#include "tests/platform_test_support.h"
#include "tests/refusing_files.h"

namespace velmora::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

// stat follows symlinks, so a link to a folder also counts as a folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link to a file exists but a dangling link does not, since the check follows links. A FIFO
// exists even though it is no regular file. A path below a file, and the empty path, do not exist.
TEST(PosixFileTree, ExistsFollowsLinks) {
  TempDir dir;
  writeFile(dir / "file", "x");
  mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  mkfifo((dir / "fifo").c_str(), 0600);
  const std::pair<std::string, bool> cases[] = {
      {dir / "file", true},        {dir / "folder", true},
      {dir / "link", true},        {dir / "fifo", true},
      {dir / "dangling", false},   {dir / "missing", false},
      {dir / "file/below", false}, {"", false},
  };
  PosixFileTree files;
  for (const auto& [path, exists] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files.exists(path), exists);
  }
}

// Each path is made twice, and the second call, on folders that now exist, must also succeed. The
// cases cover a path through a symlink to a folder, repeated and trailing slashes, and non-ASCII
// names.
TEST(PosixFileTree, CreateDirectoriesMakesEveryMissingFolder) {
  TempDir dir;
  mkdir((dir / "existing").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "existing").c_str(), (dir / "link-to-folder").c_str()), 0);
  const std::string cases[] = {
      dir / "a",
      dir / "b/c/d/e",
      dir / "existing",
      dir / "existing/new",
      dir / "link-to-folder/through-link",
      dir / "f//g///h/",  // repeated and trailing slashes
      dir / "with space/and ünïcödé",
  };
  PosixFileTree files;
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(files.createDirectories(path));
    EXPECT_TRUE(isFolder(path));
    EXPECT_TRUE(files.createDirectories(path)) << "a second time";
  }
}

// On failure the error names the first folder that could not be made. For "file/below/deeper" that
// is "file", with ENOTDIR. A dangling link counts as something in the way (EEXIST), and the empty
// path is reported as "\"\"" with ENOENT.
TEST(PosixFileTree, CreateDirectoriesNamesWhatStandsInTheWay) {
  TempDir dir;
  writeFile(dir / "file", "x");
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string path;
    std::string failed;  // the folder that could not be made
    Error error;
  };
  const Case cases[] = {
      {dir / "file", dir / "file", {"File exists", EEXIST}},
      {dir / "file/below", dir / "file", {"Not a directory", ENOTDIR}},
      {dir / "file/below/deeper", dir / "file", {"Not a directory", ENOTDIR}},
      {dir / "dangling", dir / "dangling", {"File exists", EEXIST}},
      {"", "\"\"", {"No such file or directory", ENOENT}},
  };
  PosixFileTree files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<void, PathError> made = files.createDirectories(c.path);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().path, c.failed);
    EXPECT_EQ(made.error().error, c.error);
  }
}

// Both the top and the inner folder must get 0777 minus the mask, e.g. 077 gives 0700.
TEST(PosixFileTree, CreatedFoldersFollowTheUmask) {
  TempDir dir;
  for (const auto& [mask, mode] :
       {std::pair{022, 0755}, std::pair{077, 0700}, std::pair{0, 0777}}) {
    SCOPED_TRACE(mask);
    const mode_t old = umask(static_cast<mode_t>(mask));
    const std::string top = dir / ("umask" + std::to_string(mask));
    const Result<void, PathError> made = PosixFileTree().createDirectories(top + "/inner");
    // The old umask is restored before the ASSERT, because a failing ASSERT returns at once and
    // would leave the test's mask in place.
    umask(old);
    ASSERT_TRUE(made);
    for (const std::string& path : {top, top + "/inner"}) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
    }
  }
}

// "big" is 3 * 65536 + 17 = 196625 bytes with the pattern i * 7, so it spans several 64 KiB blocks
// and a misplaced block would not match. The limit is inclusive: a size equal to the limit is
// read, while one byte less fails with TooLarge. An empty file with limit 0 reads as "".
TEST(PosixFileTree, ReadFileReadsRegularFilesWithinTheLimit) {
  TempDir dir;
  std::string big(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeFile(dir / "big", big);
  writeFile(dir / "small", "hello\n");
  writeFile(dir / "empty", "");
  ASSERT_EQ(symlink((dir / "small").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {dir / "small", 100, "hello\n"},
      {dir / "small", 6, "hello\n"},  // exactly the limit
      {dir / "small", 5, std::nullopt},
      {dir / "empty", 0, ""},
      {dir / "link", 100, "hello\n"},
      {dir / "big", big.size(), big},
      {dir / "big", big.size() - 1, std::nullopt},
  };
  PosixFileTree files;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << " limit " << c.limit);
    const Result<FileContent, ReadError> read = files.readFile(c.path, c.limit);
    // Mapping the result to bytes or nullopt lets one check cover both success and refusal.
    EXPECT_EQ(read ? std::optional(read->bytes) : std::nullopt, c.content);
    if (!c.content) {
      EXPECT_EQ(read.error().fault, ReadFault::TooLarge);
    }
  }
}

// Nothing that is not a regular file is read, and nothing blocks: a FIFO without a writer
// would hang a plain open.
TEST(PosixFileTree, ReadFileRefusesWhatIsNotARegularFile) {
  // A link to a FIFO is followed and refused like the FIFO itself. Dangling and missing paths are
  // Missing, and device files are refused by type. The limit of 1 << 20 (1 MiB) is far above every
  // size here, so only the kind of file decides.
  TempDir dir;
  mkdir((dir / "folder").c_str(), 0755);
  mkfifo((dir / "fifo").c_str(), 0600);
  ASSERT_EQ(symlink((dir / "fifo").c_str(), (dir / "link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  writeFile(dir / "file", "x");
  struct Case {
    std::string path;
    ReadFault fault;
  };
  const Case cases[] = {
      {dir / "folder", ReadFault::NotRegularFile},
      {dir / "fifo", ReadFault::NotRegularFile},
      {dir / "link-to-fifo", ReadFault::NotRegularFile},
      {dir / "dangling", ReadFault::Missing},
      {dir / "missing", ReadFault::Missing},
      {dir / "file/below", ReadFault::Unreadable},  // ENOTDIR: something is there, not a folder
      {"/dev/null", ReadFault::NotRegularFile},
      {"/dev/zero", ReadFault::NotRegularFile},
      {"", ReadFault::Missing},
  };
  PosixFileTree files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<FileContent, ReadError> read = files.readFile(c.path, 1 << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, c.fault);
  }
}

// Some regular files report size 0 and still have content: read to the end, not to st_size.
TEST(PosixFileTree, ReadFileReadsToTheEndNotToTheReportedSize) {
  // "/proc/self/status" reports size 0. Finding "Pid:" shows it was read to the end, and a limit
  // of 10 fails because its real content is longer.
  PosixFileTree files;
  const Result<FileContent, ReadError> status = files.readFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(status->bytes.find("Pid:"), std::string::npos);
  EXPECT_FALSE(files.readFile("/proc/self/status", 10));
}

// Refused by its size alone: nothing is read or reserved for a sparse file far beyond the limit.
TEST(PosixFileTree, ReadFileRefusesALargeFileBySize) {
  TempDir dir;
  writeFile(dir / "sparse", "");
  // truncate gives the file a size of 1 << 36 (64 GiB) without writing data to it.
  ASSERT_EQ(truncate((dir / "sparse").c_str(), 1LL << 36), 0);
  EXPECT_EQ(PosixFileTree().readFile(dir / "sparse", 1 << 20).error().fault, ReadFault::TooLarge);
}

using velmora::testing::kPublishWays;
using velmora::testing::RefusingFileTree;

// Sorted because a folder's entries come in no fixed order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each entry of kPublishWays pairs a label with the refusals given to RefusingFileTree, and every
// way must keep the same rules. Only "new" is free. The file, the folder and the dangling link
// must each be refused as Taken. The file keeps "old", the link's target is not created, and the
// folder ends with exactly four names.
TEST(PosixFileTree, PublishNewCreatesOnlyWhereNothingStands) {
  for (const auto& [way, refusals] : kPublishWays) {
    SCOPED_TRACE(way);
    TempDir dir;
    writeFile(dir / "file", "old");
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
    RefusingFileTree files(refusals);
    struct Case {
      std::string name;
      bool taken;
    };
    const Case cases[] = {{"new", false}, {"file", true}, {"folder", true}, {"dangling", true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Result<void, PublishError> published = files.publishNew(dir / c.name, "content\n");
      EXPECT_EQ(!published, c.taken);
      // error() is read only when publishing did fail.
      if (c.taken && !published) {
        EXPECT_EQ(published.error().fault, PublishFault::Taken);
      }
    }
    EXPECT_EQ(testing::ReadAll(dir / "new"), "content\n");
    EXPECT_EQ(testing::ReadAll(dir / "file"), "old");
    EXPECT_FALSE(files.exists(dir / "target")) << "the dangling link was followed";
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling", "file", "folder", "new"}))
        << "a temporary was left behind";

    // A missing parent folder is a plain failure carrying ENOENT, not Taken.
    const Result<void, PublishError> published = files.publishNew(dir / "missing/new", "x");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().fault, PublishFault::Failed);
    EXPECT_EQ(published.error().failure.error.code, ENOENT);
  }
}

// Which way the file reached its name, as the kernel reports it: a hard link and an in-place
// file are created under the name (the latter also written there), a renamed one moves in.
TEST(PosixFileTree, PublishNewTakesTheWayTheFileSystemLeavesIt) {
  // Row i goes with kPublishWays[i]: the first mask holds the events that must be seen for
  // "1.cmd", the second those that must not. The two tables must stay in the same order.
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {
      {IN_CREATE, IN_MOVED_TO | IN_CLOSE_WRITE},
      {IN_MOVED_TO, IN_CREATE | IN_CLOSE_WRITE},
      {IN_CREATE | IN_CLOSE_WRITE, IN_MOVED_TO},
  };
  for (std::size_t i = 0; i < std::size(kPublishWays); ++i) {
    SCOPED_TRACE(kPublishWays[i].first);
    TempDir dir;
    // Non-blocking, so the read loop ends when read reports an empty queue instead of waiting for
    // more events.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    ASSERT_TRUE(RefusingFileTree(kPublishWays[i].second).publishNew(dir / "1.cmd", "run"));
    std::uint32_t events = 0;
    // Each record is an inotify_event header followed by len bytes of name, so the loop steps by
    // both. The buffer is aligned for the header.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Only events for "1.cmd" count, and their masks are combined. Events for temporaries
        // under other names are ignored.
        if (event->len > 0 && std::string(event->name) == "1.cmd") events |= event->mask;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    // Every required bit must be present and no forbidden bit.
    EXPECT_EQ(events & expected[i].first, expected[i].first);
    EXPECT_EQ(events & expected[i].second, 0u);
  }
}

}  // namespace
}  // namespace velmora::platform
