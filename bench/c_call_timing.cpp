// c_call_timing LIBRARY DOCUMENT CALLS: the direct C call that the Python
// package's benchmark (bench/python_bench.py) holds its plan against. Loads
// the library with dlopen, as a C host does, plans the document CALLS times
// and prints each call's seconds, one a line, on standard error; the
// library's log lines on fd 1 go to /dev/null, as the benchmark's own do.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY DOCUMENT CALLS\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  using PlanFunction = char* (*)(char*);
  const auto plan = reinterpret_cast<PlanFunction>(dlsym(library, "GOInsertionHeuristics"));
  std::ifstream file(argv[2], std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string document = contents.str();
  const int calls = std::atoi(argv[3]);
  if (plan == nullptr || !file || calls < 1) {
    std::fprintf(stderr, "cannot find GOInsertionHeuristics, read %s or make %s calls\n", argv[2], argv[3]);
    return 2;
  }
  const int sink = open("/dev/null", O_WRONLY);
  dup2(sink, 1);
  for (int call = 0; call < calls; ++call) {
    const auto start = std::chrono::steady_clock::now();
    char* result = plan(document.data());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::free(result);
    std::fprintf(stderr, "%.9f\n", seconds.count());
  }
  return 0;
}
