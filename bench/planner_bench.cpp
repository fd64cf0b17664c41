// Baselines for the planner's speed on generated instances (fixed seed, so
// every run plans the same instance):
// - BM_InsertionHeuristics: a full planning run; arguments couriers and
//   deliveries not started, windows and capacities on.
// - BM_PenaltyTrials: every pickup/drop trial of one delivery on one plan;
//   argument the plan's length. Reports trials per second.
// Run: build/bench/planner_bench [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "instance_generator.h"
#include "planner/insertion_heuristics.h"

namespace {

constexpr std::uint64_t Seed = 20240601;

void BM_InsertionHeuristics(benchmark::State& state) {
  GeneratedInstanceOptions options;
  options.couriers = state.range(0);
  options.deliveriesNotStarted = state.range(1);
  options.seed = Seed;
  const VehicleRoutingProblemInstance instance = generateInstance(options);
  for (auto _ : state) {
    state.PauseTiming();
    VehicleRoutingProblemInstance copy = instance;  // the planner takes its instance by value
    state.ResumeTiming();
    auto result = InsertionHeuristics(std::move(copy));
    if (result.error) {
      state.SkipWithError(result.error->c_str());
      return;
    }
    benchmark::DoNotOptimize(result.value.Plans.data());
  }
  state.counters["deliveries/s"] = benchmark::Counter(static_cast<double>(options.deliveriesNotStarted),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_InsertionHeuristics)
    ->Args({5, 50})
    ->Args({10, 100})
    ->Args({20, 500})
    ->Unit(benchmark::kMillisecond);

void BM_PenaltyTrials(benchmark::State& state) {
  GeneratedInstanceOptions options;
  options.couriers = 1;
  options.deliveriesNotStarted = 1;
  options.previousPlanLength = state.range(0) - 1;
  options.seed = Seed;
  const VRP vrp = createVRP(generateInstance(options));
  const Plan plan = vrp.parseInitialRoutes().front();
  const DeliveryPair delivery = vrp.instance.DeliveriesNotStarted.front();
  const auto length = static_cast<std::int64_t>(plan.size());
  for (auto _ : state) {
    for (std::int64_t i = 1; i <= length; ++i) {
      for (std::int64_t j = i + 1; j <= length + 1; ++j) {
        auto score = vrp.penalty(&plan, Insertion{true, true, i, j, delivery[0], delivery[1]}, 0);
        benchmark::DoNotOptimize(score.value);
      }
    }
  }
  const auto trials = static_cast<double>(length * (length + 1) / 2);
  state.counters["trials/s"] = benchmark::Counter(trials, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PenaltyTrials)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
