// What telling the decisions costs beside planning, in one process, runs
// interleaved: the planner (the fast engine, on the pool as the library
// plans, and on one thread) against the decisions on the pool and on one
// thread (every courier's own best trial), each with its JSON document.
// Pooled decisions are set against pooled planning, one-thread decisions
// against one-thread planning; the JSON's share is reported apart.
//
//   build/bench/decisions_bench                 lr1_10_1 and lc1_4_1, best of 5
//   build/bench/decisions_bench --runs N NAME.. those Li & Lim files, best of N
//   build/bench/decisions_bench --profile decisions|pooled|json --runs N NAME
//                                               only that part, N times (for a profiler)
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

constexpr double Never = std::numeric_limits<double>::infinity();

struct Times {
  double planPooled = Never;
  double planOneThread = Never;
  double decidePooled = Never;     // the decisions alone
  double decideOneThread = Never;  // the decisions alone
  double json = Never;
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

// One part alone, `runs` times, for a profiler to see it apart from the planning.
int profile(std::string_view part, const std::string& name, int runs) {
  const VehicleRoutingProblemInstance instance = liLimInstance(name);
  const DecisionOptions oneThread{.parallel = ParallelSearch{.threads = 1}};
  const PlanDecisions decided = planDecisions(instance, oneThread);
  std::size_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    if (part == "decisions") {
      bytes += planDecisions(instance, oneThread).decisions.size();
    } else if (part == "pooled") {
      bytes += planDecisions(instance).decisions.size();
    } else if (part == "json") {
      bytes += decisionsJson(decided).size();
    } else {
      std::fprintf(stderr, "--profile takes decisions, pooled or json\n");
      return 2;
    }
  }
  std::printf("%zu\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> names;
  std::string_view profiled;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--profile" && i + 1 < argc) {
      profiled = argv[++i];
    } else {
      names.emplace_back(argument);
    }
  }
  if (names.empty()) names = {"lr1_10_1", "lc1_4_1"};
  if (!profiled.empty()) return profile(profiled, names.front(), runs);

  std::printf("%-10s %9s %9s %9s %9s %9s %9s %9s\n", "instance", "plan pool", "decide", "plan 1 th", "decide",
              "json", "x pool", "x 1 th");
  bool allReplay = true;
  for (const std::string& name : names) {
    const VehicleRoutingProblemInstance instance = liLimInstance(name);
    Times best;
    std::size_t size = 0;
    const DecisionOptions oneThread{.parallel = ParallelSearch{.threads = 1}};
    for (int run = 0; run < runs; ++run) {
      Clock::time_point start = Clock::now();
      const auto pooled = InsertionHeuristics(instance, ScoringEngine::Fast);
      best.planPooled = std::min(best.planPooled, secondsSince(start));

      start = Clock::now();
      const PlanDecisions decided = planDecisions(instance);
      best.decidePooled = std::min(best.decidePooled, secondsSince(start));

      start = Clock::now();
      const auto single =
          InsertionHeuristics(instance, ScoringEngine::Fast, Deadline::never(), ParallelSearch{.threads = 1});
      best.planOneThread = std::min(best.planOneThread, secondsSince(start));

      start = Clock::now();
      const PlanDecisions decidedAlone = planDecisions(instance, oneThread);
      best.decideOneThread = std::min(best.decideOneThread, secondsSince(start));

      start = Clock::now();
      const std::string document = decisionsJson(decided);
      best.json = std::min(best.json, secondsSince(start));
      size = document.size();

      if (pooled.error || decided.ending || !replaysToThePlans(instance, decided, pooled.value.Plans) ||
          single.value.Plans != pooled.value.Plans || decisionsJson(decidedAlone) != document) {
        std::fprintf(stderr, "%s: the decisions do not replay to the planner's plans\n", name.c_str());
        allReplay = false;
      }
    }
    const double pooledRatio = (best.decidePooled + best.json) / best.planPooled;
    const double oneThreadRatio = (best.decideOneThread + best.json) / best.planOneThread;
    std::printf("%-10s %9.4f %9.4f %9.4f %9.4f %9.4f %8.2fx %8.2fx   (%zu bytes of JSON)\n", name.c_str(),
                best.planPooled, best.decidePooled, best.planOneThread, best.decideOneThread, best.json,
                pooledRatio, oneThreadRatio, size);
  }
  std::printf(
      "seconds, best of %d; x: (decisions + json) / planning, pool against pool, one thread against "
      "one thread\n",
      runs);
  return allReplay ? 0 : 1;
}
