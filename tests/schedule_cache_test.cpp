// SPDX-License-Identifier: MIT
// The kept schedule against real files: each way a file can change is seen.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/posix_files.h"
#include "schedule/cache.h"
#include "tests/counting_files.h"
#include "tests/platform_test_support.h"

namespace velmora {
namespace {

using platform::testing::TempDir;

using testing::CountingFiles;

std::string ScheduleWith(const std::string& argument) {
  return "<plist><dict><key>Jobs</key><dict><key>A</key><dict><key>time</key><string>* * * * "
         "*</string><key>command</key><array><string>" +
         argument + "</string></array></dict></dict></dict></plist>";
}

// Rewrites the file in place (same inode), as an editor that truncates and writes does.
void WriteInPlace(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

void SetModified(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string Argument(const ScheduleResult& loaded) {
  if (!loaded || loaded->schedule.jobs.empty()) return "(none)";
  return loaded->schedule.argumentsOf(loaded->schedule.commandOf(loaded->schedule.jobs[0])).at(0);
}

struct ScheduleCacheTest : ::testing::Test {
  TempDir dir;
  std::string path = dir / "schedule.plist";
  CountingFiles files;
  ScheduleCache cache;
  std::int64_t now = std::time(nullptr);
  std::optional<ScheduleTrust> trust;

  // What a pass would use now: the kept schedule, or a fresh read.
  std::string Pass() {
    if (const auto* kept = cache.unchanged(files, path, now)) return Argument(*kept);
    const std::string argument = Argument(cache.load(files, path, trust));
    cache.readAt(now);
    return argument;
  }
};

// Setting the stamps moves the change time to now: the passes come a few seconds later.
TEST_F(ScheduleCacheTest, AnOldUnchangedFileIsReadOnce) {
  WriteInPlace(path, ScheduleWith("one"));
  SetModified(path, now - 10);
  now += 5;
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 1);
}

// Written in the second of the read: a same-size rewrite may leave every stamp as it was
// (coarse timestamps), so the file is read again until it is older than the margin.
TEST_F(ScheduleCacheTest, SameSizeRewriteInTheSameSecondIsSeen) {
  WriteInPlace(path, ScheduleWith("one"));
  SetModified(path, now);
  EXPECT_EQ(Pass(), "one");
  WriteInPlace(path, ScheduleWith("two"));
  SetModified(path, now);  // the stamps of a coarse file system: unchanged
  EXPECT_EQ(Pass(), "two");
  EXPECT_EQ(files.reads, 2);
}

TEST_F(ScheduleCacheTest, EveryChangeOfTheFileIsSeen) {
  struct Step {
    const char* what;
    void (*change)(const std::string& path, std::int64_t now);
    const char* argument;
  };
  const Step steps[] = {
      {"in place, same size, stamps put back",
       [](const std::string& p, std::int64_t n) {
         WriteInPlace(p, ScheduleWith("two"));
         SetModified(p, n - 10);  // the change time still moves
       },
       "two"},
      {"renamed over, same size, same stamps",
       [](const std::string& p, std::int64_t n) {
         WriteInPlace(p + ".new", ScheduleWith("six"));
         SetModified(p + ".new", n - 10);
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       "six"},
      {"removed", [](const std::string& p, std::int64_t) { unlink(p.c_str()); }, "(none)"},
      {"back again",
       [](const std::string& p, std::int64_t n) {
         WriteInPlace(p, ScheduleWith("ten"));
         SetModified(p, n - 10);
       },
       "ten"},
      {"unreadable: made a folder",
       [](const std::string& p, std::int64_t) {
         unlink(p.c_str());
         mkdir(p.c_str(), 0755);
       },
       "(none)"},
  };
  WriteInPlace(path, ScheduleWith("one"));
  SetModified(path, now - 10);
  const std::int64_t written = now;
  now += 5;  // each pass sees the file's stamps as older than the racy margin
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(Pass(), "one");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ::usleep(20000);  // change times differ to the nanosecond
    step.change(path, written);
    now += 5;
    const int before = files.reads;
    EXPECT_EQ(Pass(), step.argument);
    EXPECT_EQ(files.reads, before + 1);
  }
}

// A folder opened to others after the read costs no look of its own each pass: while the file
// is the one judged, nothing anyone else wrote can be obeyed, and whatever they write into
// the folder (a file renamed over, or a new one) is another file, read and judged anew.
TEST_F(ScheduleCacheTest, AFolderOpenedToOthersAfterTheReadIsJudgedAtTheirFirstWrite) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  trust =
      ScheduleTrust{static_cast<std::uint32_t>(getuid()), static_cast<std::uint32_t>(getgid()), 1};
  WriteInPlace(path, ScheduleWith("one"));
  SetModified(path, now - 10);
  now += 5;
  EXPECT_EQ(Pass(), "one");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  now += 5;
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 1);
  WriteInPlace(path + ".new", ScheduleWith("two"));
  SetModified(path + ".new", now - 10);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  now += 5;
  EXPECT_EQ(Pass(), "(none)");
  EXPECT_EQ(files.reads, 2);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
}

// A file that gives no schedule is kept with its identity too: unchanged, it costs a status
// call, not a read and a parse each pass; mended, it is read at the next pass.
TEST_F(ScheduleCacheTest, AnUnchangedBrokenOrRefusedFileIsReadOnce) {
  struct Row {
    const char* what;
    std::string content;
    mode_t fileMode, folderMode;
  };
  const Row rows[] = {
      {"not a property list", "<plist><dict><key>Jobs</key>", 0644, 0755},
      {"root not a dictionary", "<plist><array/></plist>", 0644, 0755},
      {"writable by all", ScheduleWith("bad"), 0666, 0755},
      {"in a folder writable by all", ScheduleWith("bad"), 0644, 0777},
  };
  trust =
      ScheduleTrust{static_cast<std::uint32_t>(getuid()), static_cast<std::uint32_t>(getgid()), 1};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cache = ScheduleCache();
    files.reads = 0;
    ASSERT_EQ(chmod(dir.path().c_str(), row.folderMode), 0);
    WriteInPlace(path, row.content);
    ASSERT_EQ(chmod(path.c_str(), row.fileMode), 0);
    SetModified(path, now - 10);
    now += 5;
    EXPECT_EQ(Pass(), "(none)");
    EXPECT_EQ(Pass(), "(none)");
    EXPECT_EQ(Pass(), "(none)");
    EXPECT_EQ(files.reads, 1);
    // Mended: the file, or only its folder.
    ::usleep(20000);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (row.folderMode == 0755) {
      WriteInPlace(path, ScheduleWith("good"));
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
      SetModified(path, now - 10);
    }
    now += 5;
    EXPECT_EQ(Pass(), row.folderMode == 0755 ? "good" : "bad");
    EXPECT_EQ(files.reads, 2);
  }
}

// A modification time in the future is not a reason to read the file every pass; once the
// clock reaches it, the file is read again as any file written just now.
TEST_F(ScheduleCacheTest, AModificationTimeInTheFutureIsRacyOnlyUntilTheClockPassesIt) {
  WriteInPlace(path, ScheduleWith("one"));
  const std::int64_t future = now + 3600 / 2;
  SetModified(path, future);
  now += 5;
  EXPECT_EQ(Pass(), "one");
  for (int pass = 0; pass < 5; ++pass) {
    now += 60;
    EXPECT_EQ(Pass(), "one");
  }
  EXPECT_EQ(files.reads, 1);
  now = future + 3;  // the clock has passed the stamp: read again, as a file written now
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 2);
  now += 60;  // past it
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 2);
}

// Read again after an hour, the file is compiled again only when its bytes changed.
TEST_F(ScheduleCacheTest, TheFileIsReadAgainAfterAnHourWhateverItsStamps) {
  WriteInPlace(path, ScheduleWith("one"));
  SetModified(path, now - 10);
  now += 5;
  EXPECT_EQ(Pass(), "one");
  now += ScheduleCache::kRereadAfter - 1;
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 1);
  now += 1;
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 2);
  EXPECT_EQ(cache.loads(), 1);
  now += ScheduleCache::kRereadAfter;
  EXPECT_EQ(Pass(), "one");
  EXPECT_EQ(files.reads, 3);
  EXPECT_EQ(cache.loads(), 1);
}

// A file written just before the first read (its change time within the margin) is read once
// more to rule out a rewrite within the same timestamp tick; its bytes are the same, so it is
// not compiled again, good or broken, and from then on it costs a status call.
TEST_F(ScheduleCacheTest, AnUnchangedFileWrittenJustBeforeTheFirstReadIsCompiledOnce) {
  struct Row {
    const char* what;
    std::string content;
    const char* argument;
  };
  const Row rows[] = {
      {"a schedule", ScheduleWith("one"), "one"},
      {"not a property list", "<plist><dict><key>Jobs</key>", "(none)"},
      {"empty", "", "(none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cache = ScheduleCache();
    files.reads = 0;
    files.stats = 0;
    now = std::time(nullptr);
    WriteInPlace(path, row.content);
    SetModified(path, now - 3600);  // an hour old; the change time is now
    EXPECT_EQ(Pass(), row.argument);
    for (int pass = 0; pass < 3; ++pass) {
      now += 60;
      EXPECT_EQ(Pass(), row.argument);
    }
    EXPECT_EQ(cache.loads(), 1);
    EXPECT_EQ(files.reads, 2);
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Whoever can write the schedule can run code as this user: a schedule someone else could
// have written is not obeyed. Real files; a second user through chown where we may.
TEST(ScheduleTrust, OnlyTheUserOrRootMayHaveWrittenIt) {
  const bool root = geteuid() == 0;
  const std::uint32_t me = getuid();
  const std::uint32_t myGroup = getgid();
  constexpr std::uint32_t kOther = 65534;  // nobody
  struct Row {
    const char* what;
    mode_t fileMode;
    std::optional<std::uint32_t> fileOwner;  // chown the file (root only)
    std::optional<std::uint32_t> fileGroup;
    mode_t folderMode;  // of the edition folder
    std::optional<std::string> refusal;
  };
  const Row rows[] = {
      {"ours, 0644", 0644, {}, {}, 0755, std::nullopt},
      {"ours, group-writable by our own group", 0664, {}, {}, 0775, std::nullopt},
      {"writable by everyone",
       0666,
       {},
       {},
       0755,
       "the file is writable by every user (mode 0666)"},
      {"group-writable by another group",
       0664,
       {},
       kOther,
       0755,
       "the file is writable by group 65534 (mode 0664), which is not a group of this user alone"},
      {"another user's file",
       0644,
       kOther,
       {},
       0755,
       "the file is owned by user 65534, not by this user (" + std::to_string(me) + ") or root"},
      {"folder writable by everyone",
       0644,
       {},
       {},
       0777,
       "its folder %F is writable by every user (mode 0777)"},
      {"folder writable by everyone, sticky", 0644, {}, {}, 01777, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if ((row.fileOwner || row.fileGroup) && !root) {
      std::printf("skipped \"%s\": giving a file to another user needs root\n", row.what);
      continue;
    }
    TempDir dir;
    const std::string folder = dir / "Ostrakon";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/schedule.plist";
    WriteInPlace(path, ScheduleWith("one"));
    ASSERT_EQ(chmod(path.c_str(), row.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
    if (row.fileOwner || row.fileGroup) {
      ASSERT_EQ(chown(path.c_str(), row.fileOwner.value_or(me), row.fileGroup.value_or(myGroup)),
                0);
    }
    platform::PosixFileTree files;
    const ScheduleResult loaded = ReadSchedule(files, path, ScheduleTrust{me, myGroup, 2});
    if (!row.refusal) {
      EXPECT_TRUE(loaded) << Describe(loaded.error());
      continue;
    }
    ASSERT_FALSE(loaded);
    std::string expected = *row.refusal;
    if (const std::size_t at = expected.find("%F"); at != std::string::npos)
      expected.replace(at, 2, folder);
    EXPECT_EQ(Describe(loaded.error()), path + ": not obeyed: " + expected);
    EXPECT_EQ(loaded.error().fault, ScheduleFault::NotObeyed);
    // Read as a file handed to the inspector, it is a schedule all the same.
    EXPECT_TRUE(ReadSchedule(files, path));
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// An access list can let another user write a file whose mode bits look safe.
TEST(ScheduleTrust, AnAccessListThatMayLetOthersWriteIsRefused) {
  TempDir dir;
  const std::string folder = dir / "Ostrakon";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/schedule.plist";
  WriteInPlace(path, ScheduleWith("one"));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // user::rw- user:65534:rw- group::r-- mask::rw- other::r--, as the kernel stores it.
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  std::string acl(reinterpret_cast<const char*>(&kVersion), 4);
  acl += entry(0x01, 6, kNoId) + entry(0x02, 6, 65534) + entry(0x04, 4, kNoId) +
         entry(0x10, 6, kNoId) + entry(0x20, 4, kNoId);
  if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
  platform::PosixFileTree files;
  const ScheduleResult loaded = ReadSchedule(files, path, ScheduleTrust{getuid(), getgid(), 2});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(Describe(loaded.error()),
            path + ": not obeyed: the file is given an access list that may let others write it");
}

}  // namespace
}  // namespace velmora
