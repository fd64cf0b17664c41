/* Loads the library, plans a document large enough for the planning pool
 * to start its workers, unloads the library and checks that no thread is
 * left behind to run code that is gone.
 *   dlclose_host LIBRARY */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* 40 couriers whose previous plans differ in length: some 50,000 trials a
 * search, over a matrix of five nodes; the deliveries go between the
 * two nodes no plan holds yet. */
static char* bigDocument(void) {
  size_t size = 1 << 20;
  char* text = malloc(size);
  if (text == NULL) return NULL;
  size_t at = (size_t)snprintf(
      text, size,
      "{\"num_plans_to_create\":40,\"car_duration_matrix\":[[0,5,9,3,8],[5,0,4,6,2],[9,4,0,7,5],"
      "[3,6,7,0,4],[8,2,5,4,0]],\"deliveries_not_started\":[[3,4],[4,3],[3,4]],\"starts\":[");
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

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dlclose_host LIBRARY\n");
    return 2;
  }
  setenv("INSERTION_HEURISTICS_THREADS", "4", 1);
  const int before = threadCount();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  char* (*plan)(char*) = NULL;
  *(void**)(&plan) = dlsym(library, "GOInsertionHeuristics"); /* POSIX's way to a function pointer */
  char* document = bigDocument();
  if (plan == NULL || document == NULL) return 1;
  char* result = plan(document);
  const int planning = threadCount();
  const int solved = result[0] == '{';
  free(result);
  free(document);
  if (dlclose(library) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    return 1;
  }
  const int after = threadCount();
  printf("threads: %d before, %d after planning, %d after dlclose\n", before, planning, after);
  if (!solved) return 1;
  if (sysconf(_SC_NPROCESSORS_ONLN) > 1 && planning <= before) {
    fprintf(stderr, "the planning pool never started\n");
    return 1;
  }
  return after == before ? 0 : 1;
}
