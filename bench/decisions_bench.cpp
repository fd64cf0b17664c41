// What telling the decisions costs beside planning, in one process, runs
// interleaved: the planner (the fast engine, on the pool as the library
// plans, and on one thread) against the decisions (every courier's every
// trial scored, then the JSON document).
//
//   build/bench/decisions_bench                 lr1_10_1 and lc1_4_1, best of 5
//   build/bench/decisions_bench --runs N NAME.. those Li & Lim files, best of N
//
// Exits 1 if the decisions do not replay to the planner's plans.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "explain/decisions_json.h"
#include "li_lim_instances.h"
#include "planner/decisions.h"
#include "planner/insertion_heuristics.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Times {
  double pooled = std::numeric_limits<double>::infinity();
  double oneThread = std::numeric_limits<double>::infinity();
  double decisions = std::numeric_limits<double>::infinity();
};

bool replaysToThePlans(const VehicleRoutingProblemInstance& instance, const PlanDecisions& decided,
                       const std::vector<Plan>& planned) {
  std::vector<Plan> plans = createVRP(instance).parseInitialRoutes();
  for (const Decision& decision : decided.decisions) {
    Plan& plan = plans[decision.courier];
    const auto& at = decision.positions;
    if (at.size() == 2) plan = Insert(plan, decision.delivery[0], static_cast<std::int64_t>(at[0]));
    plan = Insert(plan, decision.delivery[1], static_cast<std::int64_t>(at.back()));
  }
  return plans == planned;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      names.emplace_back(argument);
    }
  }
  if (names.empty()) names = {"lr1_10_1", "lc1_4_1"};

  std::printf("%-10s %12s %12s %12s %10s %10s\n", "instance", "plan pool s", "plan 1 th s", "decisions s",
              "x pool", "x 1 thread");
  bool allReplay = true;
  for (const std::string& name : names) {
    const VehicleRoutingProblemInstance instance = liLimInstance(name);
    Times best;
    std::size_t size = 0;
    for (int run = 0; run < runs; ++run) {
      Clock::time_point start = Clock::now();
      const auto pooled = InsertionHeuristics(instance, ScoringEngine::Fast);
      best.pooled = std::min(best.pooled, secondsSince(start));

      start = Clock::now();
      const auto single =
          InsertionHeuristics(instance, ScoringEngine::Fast, Deadline::never(), ParallelSearch{.threads = 1});
      best.oneThread = std::min(best.oneThread, secondsSince(start));

      start = Clock::now();
      const PlanDecisions decided = planDecisions(instance);
      const std::string document = decisionsJson(decided);
      best.decisions = std::min(best.decisions, secondsSince(start));
      size = document.size();

      if (pooled.error || decided.ending || !replaysToThePlans(instance, decided, pooled.value.Plans) ||
          single.value.Plans != pooled.value.Plans) {
        std::fprintf(stderr, "%s: the decisions do not replay to the planner's plans\n", name.c_str());
        allReplay = false;
      }
    }
    std::printf("%-10s %12.4f %12.4f %12.4f %10.2f %10.2f   (%zu bytes of JSON)\n", name.c_str(), best.pooled,
                best.oneThread, best.decisions, best.decisions / best.pooled, best.decisions / best.oneThread,
                size);
  }
  return allReplay ? 0 : 1;
}
