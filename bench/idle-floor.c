// SPDX-License-Identifier: MIT
// The kernel's part of an unchanged pass and nothing else, for bench/idle-pass: a timer armed
// for second 1 of the next minute, the wait, the expiry read, three stats (the lock, the zone
// file, the schedule) and the arming again: the six calls the scheduler makes.
//
//     idle-floor LOCK SCHEDULE
#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
  if (fd < 0) return 1;
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const struct itimerspec next = {{0, 0}, {61 - now.tv_sec % 60, 0}};
    timerfd_settime(fd, 0, &next, NULL);
    struct pollfd wait = {fd, POLLIN, 0};
    poll(&wait, 1, -1);
    uint64_t expiries;
    if (read(fd, &expiries, sizeof expiries) < 0) return 1;
    struct stat st;
    stat(argv[1], &st);
    stat("/etc/localtime", &st);
    stat(argv[2], &st);
  }
}
