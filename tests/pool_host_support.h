/* What the hosts of the planning pool share: how many threads the process
 * runs, and a document whose searches spread over the pool. */
#ifndef POOL_HOST_SUPPORT_H
#define POOL_HOST_SUPPORT_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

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
 * search, over a matrix of five nodes; the `deliveries` go between the two
 * nodes no plan holds yet, one way and back. Null when it does not fit. */
static char* fortyCouriers(int deliveries) {
  size_t size = 1 << 20;
  char* text = malloc(size);
  if (text == NULL || deliveries > 100000) return NULL;
  size_t at = (size_t)snprintf(
      text, size,
      "{\"num_plans_to_create\":40,\"car_duration_matrix\":[[0,5,9,3,8],[5,0,4,6,2],[9,4,0,7,5],"
      "[3,6,7,0,4],[8,2,5,4,0]],\"deliveries_not_started\":[");
  for (int d = 0; d < deliveries; ++d)
    at += (size_t)snprintf(text + at, size - at, "%s%s", d == 0 ? "" : ",", d % 2 == 0 ? "[3,4]" : "[4,3]");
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

#endif
