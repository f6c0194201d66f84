// The application shell: the real platform pieces, the delegate, and the run loop.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <variant>

#include "platform/platform.h"
#include "platform/posix_clock.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/posix_instance_lock.h"
#include "platform/posix_launcher.h"
#include "platform/posix_log.h"
#include "platform/posix_runloop.h"

namespace velmora::platform {
namespace {

// Started with 0, 1 or 2 closed, the next descriptors opened (the run loop's, the schedule)
// would take those numbers: log lines would go into them and jobs would inherit them as their
// standard streams. /dev/null holds each closed one instead.
void occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as every lower one is open by now. Not
    // close-on-exec: jobs inherit their standard output and error from here.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace

int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate,
                    const LockPathFactory& lockPath) {
  occupyClosedStandardDescriptors();
  // Held from the start and never given back: a SIGTERM during start-up waits for the run loop
  // instead of killing a half-built process, and one that comes after the loop has ended
  // cannot turn the clean exit into a death by signal.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  // A closed standard error must not end the scheduler at its next log line. Jobs get the
  // default action back when they start.
  signal(SIGPIPE, SIG_IGN);
  // Started in the background on a terminal set to `stty tostop`, a log line must not stop it.
  signal(SIGTTOU, SIG_IGN);

  const std::string argv0 = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  PosixEnvironment environment(argv0);
  std::string name = BaseName(argv0);
  if (name.empty()) name = BaseName(environment.executablePath().value_or("velmora-scheduler"));
  PosixLog log(name);

  auto created = PosixRunLoop::create();
  if (const Error* error = std::get_if<Error>(&created)) {
    log.write("cannot start the run loop: " + error->description);
    return EXIT_FAILURE;
  }
  PosixRunLoop& loop = *std::get<std::unique_ptr<PosixRunLoop>>(created);
  PosixClock clock;
  PosixFileTree files;
  PosixLauncher launcher;
  Platform platform{clock, files, launcher, log, loop, environment};
  loop.onChildrenEnded([&launcher] { launcher.reapEnded(); });

  // Held until the process ends; declared before the delegate, so it outlives it.
  UniqueFd lock;
  if (const std::string path = lockPath ? lockPath(platform) : std::string(); !path.empty()) {
    Result<InstanceLock> taken = TakeInstanceLock(path);
    if (!taken) {
      // Better two schedulers than none: run on without the lock.
      log.write("error when locking " + taken.error().description);
    } else if (!taken->held) {
      std::string line = "another scheduler";
      if (taken->holder > 0) line.append(" (pid ").append(std::to_string(taken->holder)) += ')';
      line += " is running for this user and edition; this one stops";
      log.write(Priority::Info, line);
      return EXIT_SUCCESS;
    } else {
      lock = std::move(taken->held);
    }
  }

  // Declared last, so it goes before the pieces it was handed.
  const std::unique_ptr<ApplicationDelegate> delegate = makeDelegate(platform);
  if (delegate) delegate->applicationDidFinishLaunching();
  const int status = loop.run();
  if (loop.failure()) log.write("run loop stopped: " + loop.failure()->description);
  return status;
}

}  // namespace velmora::platform
