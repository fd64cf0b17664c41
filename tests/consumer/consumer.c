/*
 * Plans two couriers that have start nodes and no deliveries through the installed C header,
 * compares the answer with the exact JSON expected, and exits with 0 on a match.
 */
#include <insertion_heuristics.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The installed header brings its generated version header along. */
#if !defined(INSERTION_HEURISTICS_VERSION_STRING) || INSERTION_HEURISTICS_VERSION_MAJOR != 1
#error "the installed header lacks its version"
#endif

int main(void) {
  char document[] = "{\"num_plans_to_create\": 2, \"starts\": [4, 7]}";
  char *result = GOInsertionHeuristics(document);
  int ok = strcmp(result, "{\"plans\":[[4],[7]],\"etas\":[],\"etds\":[]}") == 0;
  printf("%s\n", result);
  free(result);
  return ok ? 0 : 1;
}
