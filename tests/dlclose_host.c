/* Loads the library, plans a document large enough for the planning pool
 * to start its workers, unloads the library and checks that no thread is
 * left behind to run code that is gone.
 *   dlclose_host LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pool_host_support.h"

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
  char* document = fortyCouriers(3);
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
