/* A C host: loads the planner with dlopen, plans one instance document and
 * frees the result. usage: c_host LIBRARY FILE */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef char *(*PlanFunction)(char *);

static char *read_file(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 4096, size = 0;
  char *text = malloc(capacity);
  size_t got;
  while (text != NULL && (got = fread(text + size, 1, capacity - size - 1, file)) > 0) {
    size += got;
    if (capacity - size - 1 == 0) {
      char *bigger = realloc(text, capacity *= 2);
      if (bigger == NULL) free(text);
      text = bigger;
    }
  }
  fclose(file);
  if (text != NULL) text[size] = '\0';
  return text;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY FILE\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  PlanFunction plan;
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  *(void **)(&plan) = dlsym(library, "GOInsertionHeuristics");
  char *document = read_file(argv[2]);
  if (plan == NULL || document == NULL) {
    fprintf(stderr, "cannot find GOInsertionHeuristics or read %s\n", argv[2]);
    return 2;
  }
  char *result = plan(document);
  int is_solution = result[0] == '{';
  printf("%s\n", result);
  free(result);
  free(document);
  dlclose(library);
  return is_solution ? 0 : 1;
}
