/* Interposes malloc to fail the one allocation of the result block. A call
 * is deterministic, so a counting run finds the number of mallocs the call
 * makes; the result block is its last one, and the next run fails that one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);

static long calls = 0;
static long failAt = -1;
static int counting = 0;

__attribute__((visibility("default"))) void *malloc(size_t size) {
  if (counting) {
    ++calls;
    if (calls == failAt) return NULL;
  }
  return __libc_malloc(size);
}

typedef char *(*PlanFunction)(char *);

int main(int argc, char **argv) {
  if (argc != 2) return 3;
  void *library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) return 3;
  PlanFunction plan;
  *(void **)(&plan) = dlsym(library, "GOInsertionHeuristics");
  if (plan == NULL) return 3;
  char document[] = "{\"num_plans_to_create\": 3, \"starts\": [0, 1]}";

  free(plan(document)); /* warm-up: one-time allocations happen here */
  calls = 0;
  counting = 1;
  char *result = plan(document);
  counting = 0;
  long perCall = calls;
  free(result);

  calls = 0;
  failAt = perCall;
  counting = 1;
  result = plan(document);
  counting = 0;
  printf("returned %s\n", result);
  free(result);
  return 0;
}
