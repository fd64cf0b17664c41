#pragma once

#include <cstddef>
#include <cstdint>

#include "base/deadline.h"
#include "base/error.h"
#include "base/wrapping.h"
#include "documents/VRP_instance.h"
#include "planner/model.h"
#include "planner/penalty_rule.h"
#include "planner/plan_iterator.h"
#include "planner/utils.h"

// The planner: the extended plans, or a failure: its kind and one-line text. Scores trials
// with the fastest exact engine.
[[nodiscard]] Result<VehicleRoutingProblemSolution, Failure> InsertionHeuristics(
    VehicleRoutingProblemInstance instance);

// How the driver scores its trials; every engine gives the same result and
// error texts on every instance.
enum class ScoringEngine {
  Literal,  // one `penalty` walk of the whole plan per trial: the reference
  Replay,   // the walk resumed from stored prefix states, node by node
  Fast,     // where no read can fail: the suffix in closed form, and rows of
            // trials that provably lose skipped; elsewhere Replay
};

// How a run may spread the search of one delivery over the pool's workers;
// the result is the same whatever it does.
struct ParallelSearch {
  std::size_t threads = 0;  // 0: the INSERTION_HEURISTICS_THREADS setting, else the machine's cores
  // Searches of fewer trials, upcoming deliveries scored at once counted in, stay on the caller's thread.
  std::size_t fromTrials = std::size_t{1} << 13;
  std::size_t lookahead = 0;     // upcoming deliveries scored at once on the pool; 0: as many as pay
  std::size_t taskSlots = 0;     // tasks posted and not yet answered at most; 0: as many as they need
  std::size_t plansPerTask = 0;  // plans a delivery's first tasks score each; 0: eight
};

// With a deadline the run stops with DeadlinePassedText once it has passed,
// checked between deliveries and between rows of trials.
[[nodiscard]] Result<VehicleRoutingProblemSolution, Failure> InsertionHeuristics(
    VehicleRoutingProblemInstance instance, ScoringEngine engine,
    const Deadline& deadline = Deadline::never(), const ParallelSearch& parallel = {});

// The limits a run crosses before it plans anything, in the order in which
// building the model and the initial plans would cross them.
[[nodiscard]] Failure checkModelLimits(const VehicleRoutingProblemInstance& instance);

// The reference scoring: walks the plan once, in place. Every operation on a
// score or time wraps in two's complement.
inline Result<std::int64_t, Failure> VRP::penalty(const Plan* plan, Insertion insertion,
                                                  std::int64_t courier) const {
  if (plan == nullptr || plan->empty()) return {0, {}};
  PlanIterator walk = NewPlanIterator(*plan, insertion);
  if (!walk.HasNext()) return {0, {}};

  const bool withCapacities = !instance.CourierCapacities.empty();
  auto [capacity, roomError] = startRoom(instance, courier);  // room left; a breach is < 0
  if (roomError) return failure<std::int64_t>(std::move(roomError));

  std::int64_t penalty = 0;
  Node currNode = walk.Next();
  const std::int64_t startEta = maxFromTime(currNode);
  std::int64_t eta = startEta;
  for (;;) {
    const auto windows = timeWindowsLookup.find(currNode);
    if (windows != timeWindowsLookup.end()) {
      eta = Max(eta, latestFromTime(windows->second));  // wait for the latest start
      for (const TimeWindowConstraint* window : windows->second) {
        if (chargesWindow(window->ToTime, eta)) {
          penalty = wrappingAdd(penalty, latenessCost(windowLateness(window->ToTime, eta), window->Weight));
        }
      }
    } else {
      eta = Max(eta, 0);  // without windows the latest start is 0: a negative eta waits for it
    }

    if (withCapacities) {
      if (!isIndexOf(currNode, instance.NodeDemands.size())) {
        return failure<std::int64_t>(
            limitFailure(nodeOutsideText("node_demands", currNode, instance.NodeDemands.size())));
      }
      capacity = wrappingSub(capacity, instance.NodeDemands[static_cast<std::size_t>(currNode)]);
      if (capacity < 0) return {OverloadPenalty, {}};
    }

    if (!walk.HasNext()) return {planScore(penalty, elapsedHalf(eta, startEta)), {}};

    const Node nextNode = walk.Next();
    const auto service = serviceTimeLookup.find(currNode);
    const std::int64_t wt = service == serviceTimeLookup.end() ? 0 : service->second;
    const auto& matrix = instance.CarDurationMatrix;
    if (!isIndexOf(currNode, matrix.size())) {
      return failure<std::int64_t>(limitFailure(nodeOutsideRowsText(currNode, matrix.size())));
    }
    const auto& row = matrix[static_cast<std::size_t>(currNode)];
    if (!isIndexOf(nextNode, row.size())) {
      return failure<std::int64_t>(limitFailure(nodeOutsideRowText(nextNode, currNode, row.size())));
    }
    // Each leg is truncated on its own, before it is added.
    const std::int64_t tt = truncateDuration(row[static_cast<std::size_t>(nextNode)]);
    eta = wrappingAdd(wrappingAdd(eta, wt), tt);
    currNode = nextNode;
  }
}
