// SPDX-License-Identifier: MIT
// The real scheduler's stop line under the journal: a record of its own kind with the signal
// and the edition, so the schedule tool can tell when the scheduler was not running.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/journal_record.h"
#include "tests/journal_fields.h"
#include "tests/platform_test_support.h"
#include "tests/scheduler_bundle.h"
#include "tests/support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A datagram socket bound at path; -1 when it cannot be.
int BoundSocket(const std::string& path) {
  // If path is longer than sun_path, snprintf cuts it short, so the socket is bound at the
  // shortened path rather than failing.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The fields of the first datagram on fd within seconds whose MESSAGE_ID is id.
std::map<std::string, std::string> AwaitRecord(int fd, std::string_view id, int seconds) {
  // Polling in 100 ms slices lets the deadline be checked often even when nothing arrives;
  // datagrams with any other MESSAGE_ID are read and dropped, and an empty map means none matched
  // in time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // A datagram longer than the buffer is truncated by recv, so its later fields are lost.
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    auto fields = testing::JournalFields(std::string(buffer, static_cast<std::size_t>(n)));
    if (fields["MESSAGE_ID"] == id) return fields;
  }
  return {};
}

TEST(StopRecord, SigtermGivesASchedulerStoppingRecordWithTheSignalAndTheEdition) {
  testing::SchedulerBundle bundle("velmora-stop-record");
  fs::create_directories(bundle.editionFolder);
  const fs::path stream = bundle.root / "stream";
  const std::string result = platform::testing::runInChild([&] {
    // The alarm ends the child after a minute, so a scheduler that never logs cannot hang the test
    // run.
    alarm(60);
    // A private mount namespace with a fresh tmpfs on /run puts the journal socket path under the
    // test's control without touching the machine's journal; MS_PRIVATE keeps the new mount from
    // spreading back out.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      return std::string("skip: no private mount namespace");
    fs::create_directories("/run/systemd/journal");
    const int journal = BoundSocket("/run/systemd/journal/socket");
    // JOURNAL_STREAM carries the device and inode of the stream file, which is passed to spawn as
    // the scheduler's output.
    const int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    pid_t pid = bundle.spawn(
        {"XDG_DATA_HOME=" + bundle.data.string(), "HOME=" + (bundle.root / "home").string(),
         "PATH=/usr/bin:/bin", "TZ=UTC",
         "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)},
        stream);
    using journal::MessageId;
    using journal::RecordKind;
    // Waiting for the start record first means SIGTERM reaches a scheduler that is already running
    // and logging.
    if (AwaitRecord(journal, MessageId(RecordKind::SchedulerStarted), 20).empty())
      return std::string("no start record");
    kill(pid, SIGTERM);
    auto fields = AwaitRecord(journal, MessageId(RecordKind::SchedulerStopping), 20);
    testing::SchedulerBundle::stop(pid);
    // The four fields are joined with "|" so one comparison checks them all; a missing field
    // leaves an empty piece.
    return fields["MESSAGE"] + "|" + fields["PRIORITY"] + "|" + fields["VELMORA_SIGNAL"] + "|" +
           fields["VELMORA_EDITION"];
  });
  if (result.starts_with("skip: ")) GTEST_SKIP() << result;
  // Priority 6 is syslog's informational level, and 15 is the number of SIGTERM.
  EXPECT_EQ(result, "stopping on SIGTERM|6|15|" + std::to_string(VELMORA_SERVER_TYPE));
}

}  // namespace
}  // namespace velmora
