// SPDX-License-Identifier: MIT
/* The floor under a launch burst on this machine: a plain loop that starts N processes of a
 * program one after another with posix_spawn, set up as the scheduler's launcher sets up a job
 * (every signal back to its default, none blocked, a process group of its own, descriptors
 * from 3 up closed, a small environment of its own), and reaps them only at the end.
 *
 *   compare-spawn PROGRAM RECORD_FILE N     each child runs: PROGRAM RECORD_FILE floor b<i>
 *
 * Used by bench/compare, which builds it with the system's C compiler. */
#define _GNU_SOURCE
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROGRAM RECORD_FILE N\n", argv[0]);
    return 2;
  }
  const int n = atoi(argv[3]);
  char* env[] = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", NULL};
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
#ifdef __GLIBC__
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
#endif
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);
    char tag[32];
    snprintf(tag, sizeof tag, "b%d", i);
    char* args[] = {argv[1], argv[2], "floor", tag, NULL};
    pid_t pid;
    if (posix_spawn(&pid, argv[1], &actions, &attr, args, env) != 0) ++failed;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  while (wait(NULL) > 0) {
  }
  return failed == 0 ? 0 : 1;
}
