// SPDX-License-Identifier: MIT
/* The smallest main executable the benchmarks can give a scheduler to start: it appends one
 * line to the file named by its first argument and exits.
 *
 *   <CLOCK_REALTIME seconds.nanoseconds> <pid> <remaining arguments, space-separated>
 *
 * The time is taken first thing in main, so it is the process's own start as closely as a
 * program can see it. The line goes out in one write to a file opened with O_APPEND, so the
 * lines of processes started together never interleave. Used by bench/compare and bench/soak;
 * both build it with the system's C compiler. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (argc < 2) return 2;
  char line[4096];
  int n = snprintf(line, sizeof line, "%lld.%09ld %d", (long long)now.tv_sec, now.tv_nsec,
                   (int)getpid());
  for (int i = 2; i < argc && n > 0 && (size_t)n < sizeof line - 2; ++i)
    n += snprintf(line + n, sizeof line - 2 - (size_t)n, " %s", argv[i]);
  if (n < 0) return 2;
  if ((size_t)n > sizeof line - 2) n = (int)(sizeof line - 2);
  line[n++] = '\n';
  const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  const ssize_t written = write(fd, line, (size_t)n);
  close(fd);
  return written == n ? 0 : 1;
}
