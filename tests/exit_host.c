/* Starts a call on a thread of its own, large enough to spread over the
 * planning pool, and leaves the process with exit() while the call runs:
 * the exit handlers must neither free the workers the call's team still
 * uses nor wait for the call to end (the test's timeout is far below it).
 *   exit_host LIBRARY */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "pool_host_support.h"

static char* (*plan)(char*) = NULL;

/* Registered before the library is loaded, so it runs after the library's own
 * exit handlers: the call goes on meanwhile, on whatever they left behind. */
static void lingerAfterTheLibrary(void) {
  const struct timespec linger = {0, 300 * 1000 * 1000};
  nanosleep(&linger, NULL);
}

static void* call(void* document) {
  free(plan(document)); /* never reached: the process leaves first */
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: exit_host LIBRARY\n");
    return 2;
  }
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    printf("one core: no pool to leave behind\n");
    return 0;
  }
  setenv("INSERTION_HEURISTICS_THREADS", "4", 1);
  atexit(lingerAfterTheLibrary);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  *(void**)(&plan) = dlsym(library, "GOInsertionHeuristics"); /* POSIX's way to a function pointer */
  char* document = fortyCouriers(20000);                      /* a call of a minute and more */
  if (plan == NULL || document == NULL) return 1;
  const int before = threadCount();
  pthread_t caller;
  if (pthread_create(&caller, NULL, call, document) != 0) return 1;
  /* Up to ten seconds for the pool to start, then a moment for the searches to be under way. */
  const struct timespec tick = {0, 10 * 1000 * 1000};
  for (int waited = 0; threadCount() <= before + 1 && waited < 1000; ++waited) nanosleep(&tick, NULL);
  if (threadCount() <= before + 1) {
    fprintf(stderr, "the planning pool never started\n");
    return 1;
  }
  const struct timespec moment = {0, 200 * 1000 * 1000};
  nanosleep(&moment, NULL);
  printf("leaving with %d threads\n", threadCount());
  fflush(stdout);
  exit(0);
}
