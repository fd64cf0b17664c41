// node_bench DOCUMENT THREADS CALLS: the direct C++ call that the Node.js
// package's benchmark (bench/node_bench.js) holds its calls against. THREADS
// threads each plan the document CALLS times through the core's planning
// call, with no log, as the package calls it; prints {"calls": [seconds of
// each call], "wall": seconds from the first call's start to the last's end}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boundary/log_line.h"
#include "boundary/planning_call.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DOCUMENT THREADS CALLS\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  const std::string document = contents.str();
  const int threads = std::atoi(argv[2]);
  const int calls = std::atoi(argv[3]);
  if (!file || threads < 1 || calls < 1) {
    std::fprintf(stderr, "cannot read %s, or make %s calls on %s threads\n", argv[1], argv[3], argv[2]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> seconds(static_cast<std::size_t>(threads));
  std::vector<int> failures(static_cast<std::size_t>(threads), 0);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      for (int call = 0; call < calls; ++call) {
        const Clock::time_point begun = Clock::now();
        const PlanOutcome outcome = planDocumentOutcome(document.c_str(), noLog());
        seconds[t].push_back(std::chrono::duration<double>(Clock::now() - begun).count());
        if (outcome.kind != OutcomeKind::Solution) ++failures[t];
      }
    });
  }
  for (std::thread& member : team) member.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int failed : failures) {
    if (failed > 0) {
      std::fprintf(stderr, "a call gave no solution\n");
      return 1;
    }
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
  return 0;
}
