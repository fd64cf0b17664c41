// node_bench DOCUMENT: the direct C++ call that the Node.js package's
// benchmark (bench/node_bench.js) holds its calls against, kept running so
// that the two sides take turns in rounds of a few calls. Each line
// "THREADS CALLS COPY" on standard input has THREADS threads each plan the
// document CALLS times through the core's planning call, with no log, as
// the package calls it, and prints one line {"calls": [seconds of each
// call], "wall": seconds from the first call's start to the last's end}.
// COPY 1 plans a fresh copy of the document in each call, as a host that
// receives every document into memory of its own does (and the package did,
// to end a Buffer with a NUL, before it read the bytes in place); COPY 0
// plans the one text.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boundary/log_line.h"
#include "boundary/planning_call.h"

namespace {

// One round; false when a call gave no solution.
bool round(const std::string& document, int threads, int calls, bool copy) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> seconds(static_cast<std::size_t>(threads));
  std::vector<int> failures(static_cast<std::size_t>(threads), 0);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      for (int call = 0; call < calls; ++call) {
        const Clock::time_point begun = Clock::now();
        const std::string fresh = copy ? document : std::string();
        const PlanOutcome outcome = planDocumentOutcome(copy ? fresh.c_str() : document.c_str(), noLog());
        seconds[t].push_back(std::chrono::duration<double>(Clock::now() - begun).count());
        if (outcome.kind != OutcomeKind::Solution) ++failures[t];
      }
    });
  }
  for (std::thread& member : team) member.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int failed : failures) {
    if (failed > 0) return false;
  }
  std::printf("{\"calls\": [");
  const char* separator = "";
  for (const std::vector<double>& own : seconds) {
    for (const double call : own) {
      std::printf("%s%.9f", separator, call);
      separator = ", ";
    }
  }
  std::printf("], \"wall\": %.9f}\n", wall);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DOCUMENT, then lines THREADS CALLS COPY on standard input\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  const std::string document = contents.str();
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  int threads = 0;
  int calls = 0;
  int copy = 0;
  while (std::cin >> threads >> calls >> copy) {
    if (threads < 1 || calls < 1) {
      std::fprintf(stderr, "%d threads of %d calls: both must be 1 or more\n", threads, calls);
      return 2;
    }
    if (!round(document, threads, calls, copy != 0)) {
      std::fprintf(stderr, "a call gave no solution\n");
      return 1;
    }
  }
  return 0;
}
