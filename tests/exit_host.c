/* Starts a call on a thread of its own, large enough to spread over the
 * planning pool, and leaves the process with exit() while the call runs:
 * the exit handlers must neither free the workers the call's team still
 * uses nor wait for the call to end (the test's timeout is far below it).
 *   exit_host LIBRARY */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int threadCount(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return -1;
  int count = 0;
  for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

/* 40 couriers with long previous plans and 20,000 deliveries between the two
 * nodes no plan holds: a call of a minute and more, each search spread over the pool. */
static char* longDocument(void) {
  size_t size = 1 << 20;
  char* text = malloc(size);
  if (text == NULL) return NULL;
  size_t at = (size_t)snprintf(
      text, size,
      "{\"num_plans_to_create\":40,\"car_duration_matrix\":[[0,5,9,3,8],[5,0,4,6,2],[9,4,0,7,5],"
      "[3,6,7,0,4],[8,2,5,4,0]],\"deliveries_not_started\":[");
  for (int d = 0; d < 20000; ++d) at += (size_t)snprintf(text + at, size - at, d == 0 ? "[3,4]" : ",[3,4]");
  at += (size_t)snprintf(text + at, size - at, "],\"starts\":[");
  for (int k = 0; k < 40; ++k) at += (size_t)snprintf(text + at, size - at, k == 0 ? "0" : ",0");
  at += (size_t)snprintf(text + at, size - at, "],\"previous_plans\":[");
  for (int k = 0; k < 40; ++k) {
    at += (size_t)snprintf(text + at, size - at, k == 0 ? "[" : ",[");
    for (int p = 0; p < 30 + k; ++p)
      at += (size_t)snprintf(text + at, size - at, p == 0 ? "%d" : ",%d", 1 + p % 2);
    at += (size_t)snprintf(text + at, size - at, "]");
  }
  snprintf(text + at, size - at, "]}");
  return text;
}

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
  char* document = longDocument();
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
