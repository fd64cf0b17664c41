/*
 * Builds synthetic routing instances from a few size options and a seed. generateInstance fixes
 * the node count, scatters the nodes over a square and derives the duration matrix, then moves one
 * node counter through consecutive blocks of nodes while it fills in starts, plans, deliveries,
 * demands and windows. Everything draws from a single random stream, so the order of draws is part
 * of the result: adding, dropping or moving a draw changes what follows it for the same seed.
 */
#pragma once

// Deterministic instances for benchmarks and differential tests: the same
// options give the same instance on every machine (own generator, no
// std::*_distribution, whose results differ between standard libraries).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VRP_instance.h"

struct GeneratedInstanceOptions {
  std::int64_t couriers = 20;
  std::int64_t deliveriesNotStarted = 500;
  std::int64_t deliveriesInProgress = 0;
  std::int64_t previousPlanLength = 0;  // nodes each courier already follows behind its start
  bool withWindows = true;
  bool withCapacities = true;
  std::uint64_t seed = 1;
};

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // Unsigned overflow wraps by definition, so the sequence depends on the seed alone.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [low, high]; the modulo bias is irrelevant here.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    // Needs low <= high, so that the divisor is at least 1. For between(1, 3) the remainder by 3
    // is 0, 1 or 2, shifted up to 1, 2 or 3.
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(int percent) { return between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

// Couriers start at nodes 0..couriers-1; then come the previous-plan nodes,
// the drop nodes of deliveries under way, and pickup/drop pairs not started.
// Durations are straight-line travel at 10 m/s on a 20 km square, with
// fractions; windows start from a fixed Unix time.
inline VehicleRoutingProblemInstance generateInstance(const GeneratedInstanceOptions& options) {
  SplitMix64 random(options.seed);
  constexpr std::int64_t Day = 1'700'000'000;
  VehicleRoutingProblemInstance instance;
  instance.NumPlansToCreate = options.couriers;
  instance.PickupServiceTime = 60;
  instance.DropServiceTime = 120;

  // The defaults give 20 * 1 + 0 + 2 * 500 = 1020. The loops below must advance node by exactly
  // this total, because it sizes the matrix and the demands.
  const std::int64_t nodeCount = options.couriers * (1 + options.previousPlanLength) +
                                 options.deliveriesInProgress + 2 * options.deliveriesNotStarted;
  std::vector<double> x(static_cast<std::size_t>(nodeCount));
  std::vector<double> y(static_cast<std::size_t>(nodeCount));
  for (std::int64_t n = 0; n < nodeCount; ++n) {
    x[static_cast<std::size_t>(n)] = static_cast<double>(random.between(0, 20'000'000)) / 1000.0;
    y[static_cast<std::size_t>(n)] = static_cast<double>(random.between(0, 20'000'000)) / 1000.0;
  }
  instance.CarDurationMatrix.assign(static_cast<std::size_t>(nodeCount),
                                    std::vector<double>(static_cast<std::size_t>(nodeCount), 0.0));
  for (std::size_t a = 0; a < x.size(); ++a) {
    for (std::size_t b = 0; b < x.size(); ++b) {
      // Nodes 3000 m and 4000 m apart along the two axes get 5000 / 10 = 500 seconds.
      instance.CarDurationMatrix[a][b] = std::hypot(x[a] - x[b], y[a] - y[b]) / 10.0;
    }
  }
  instance.NodeDemands.assign(static_cast<std::size_t>(nodeCount), 0);
  instance.CourierCapacities.assign(static_cast<std::size_t>(options.couriers), 0);
  instance.StartUtilizations.assign(static_cast<std::size_t>(options.couriers), 0);

  auto addWindow = [&](std::vector<WindowEntry>& list, Node node, std::int64_t from, std::int64_t length) {
    // Braces evaluate their elements from left to right, unlike call arguments, so the two draws
    // keep a fixed order.
    list.push_back(TimeWindowConstraint{node, random.chance(30), from, from + length, random.between(1, 3)});
  };

  Node node = 0;
  for (std::int64_t k = 0; k < options.couriers; ++k, ++node) {
    instance.Starts.push_back(node);
    if (options.withWindows)
      addWindow(instance.StartTimeWindows, node, Day + random.between(0, 3600), 12 * 3600);
  }
  // With length 0 the list stays empty instead of holding an empty plan per courier. With 20
  // couriers and length 3, courier 0 follows nodes 20 to 22 and courier 1 nodes 23 to 25.
  if (options.previousPlanLength > 0) {
    for (std::int64_t k = 0; k < options.couriers; ++k) {
      std::vector<Node>& previous = instance.PreviousPlans.emplace_back();
      for (std::int64_t p = 0; p < options.previousPlanLength; ++p) previous.push_back(node++);
    }
  }
  auto dropWindows = [&](Node drop) {
    if (!options.withWindows || random.chance(20)) return;
    const std::int64_t from = Day + random.between(0, 8 * 3600);
    addWindow(instance.NodeTimeWindows, drop, from, random.between(600, 3600));
    // The first window lasts at most 3600 s, so one starting 5400 s after it opens leaves a gap of
    // at least 1800 s.
    if (random.chance(15)) addWindow(instance.NodeTimeWindows, drop, from + 5400, 1800);
  };
  for (std::int64_t d = 0; d < options.deliveriesInProgress; ++d, ++node) {
    const std::int64_t courier = random.between(0, options.couriers - 1);
    const std::int64_t load = random.between(1, 3);
    instance.DeliveriesInProgress.push_back({courier, node});
    instance.DropNodes.push_back(node);
    instance.NodeDemands[static_cast<std::size_t>(node)] = -load;
    // The load is already on board, so it counts from the start and the drop's negative demand
    // releases it.
    instance.StartUtilizations[static_cast<std::size_t>(courier)] += load;
    dropWindows(node);
  }
  for (std::int64_t d = 0; d < options.deliveriesNotStarted; ++d, node += 2) {
    const std::int64_t load = random.between(1, 3);
    instance.DeliveriesNotStarted.push_back({node, node + 1});
    instance.PickupNodes.push_back(node);
    instance.DropNodes.push_back(node + 1);
    instance.NodeDemands[static_cast<std::size_t>(node)] = load;
    instance.NodeDemands[static_cast<std::size_t>(node + 1)] = -load;
    if (options.withWindows && random.chance(30)) {
      addWindow(instance.NodeTimeWindows, node, Day + random.between(0, 6 * 3600), 3600);
    }
    dropWindows(node + 1);
  }
  for (std::int64_t k = 0; k < options.couriers; ++k) {
    const auto at = static_cast<std::size_t>(k);
    // The spare room of at least 3 covers the largest single load, so each courier can take any
    // one delivery at its start.
    instance.CourierCapacities[at] = instance.StartUtilizations[at] + random.between(3, 8);
  }
  // The capacities are drawn last and regardless of this option, so switching them off leaves the
  // rest of the instance unchanged.
  if (!options.withCapacities) {
    instance.CourierCapacities.clear();
    instance.StartUtilizations.clear();
  }
  return instance;
}
