#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/wrapping.h"
#include "documents/VRP_instance.h"
#include "planner/plan_iterator.h"
#include "planner/utils.h"

// The largest NumPlansToCreate planned: no fleet comes near it, and it keeps a
// tiny document from asking for gigabytes of empty plans.
inline constexpr std::int64_t MaxPlansToCreate = std::int64_t{1} << 20;

// True when i is a valid index of a sequence of `size` elements; negative i never is.
inline bool isIndexOf(std::int64_t i, std::size_t size) { return static_cast<std::uint64_t>(i) < size; }

// Texts for input beyond the model's limits, each naming the offending value.
// Cold: only bad input reaches them.
std::string courierOutsideText(std::string_view list, std::int64_t courier, std::size_t entries);
std::string nodeOutsideText(std::string_view list, Node node, std::size_t entries);
std::string nodeOutsideRowsText(Node node, std::size_t rows);
std::string nodeOutsideRowText(Node node, Node row, std::size_t entries);

// The largest FromTime of the windows, never below 0.
inline std::int64_t latestFromTime(const std::vector<const TimeWindowConstraint*>& windows) {
  std::int64_t latest = 0;
  for (const TimeWindowConstraint* window : windows) {
    if (window->FromTime > latest) latest = window->FromTime;
  }
  return latest;
}

// The problem model of one planning call: the instance and three lookups.
// Read-only once createVRP returns. timeWindowsLookup points into the window
// vectors of `instance`; moving a VRP moves those buffers along, so the
// pointers stay valid, while a copy would point into the source: copies are
// deleted.
struct VRP {
  VehicleRoutingProblemInstance instance;
  // Node -> its windows: NodeTimeWindows in document order, then StartTimeWindows. Never empty.
  std::unordered_map<Node, std::vector<const TimeWindowConstraint*>> timeWindowsLookup;
  // Pickup and drop nodes only; a drop node's time wins over a pickup's.
  std::unordered_map<Node, std::int64_t> serviceTimeLookup;
  // Nodes of Starts and of every PreviousPlans list; values are always true.
  std::unordered_map<Node, bool> plannedNodes;

  VRP() = default;
  VRP(const VRP&) = delete;
  VRP& operator=(const VRP&) = delete;
  VRP(VRP&&) = default;
  VRP& operator=(VRP&&) = default;

  // The node's latest window start, 0 without windows; worked out at every call.
  std::int64_t maxFromTime(Node node) const {
    const auto found = timeWindowsLookup.find(node);
    return found == timeWindowsLookup.end() ? 0 : latestFromTime(found->second);
  }

  // NumPlansToCreate plans, plan i for courier i: its start node, then its
  // previous plan when every courier has one. Bounded on input beyond the
  // limits (no plans for a negative count; extra starts and lists ignored).
  std::vector<Plan> parseInitialRoutes() const;

  // The pairs whose drop node is not planned, by the drop node's latest window
  // start ascending, key 0 last; equal keys keep their input order.
  std::vector<DeliveryPair> filterAndSortDeliveries(const std::vector<DeliveryPair>& deliveries) const;

  // The score of the plan with the trial merged in, for the courier: weighted
  // lateness plus half the elapsed time, MaxTimestampValue on a capacity
  // breach, 0 for a null or empty plan. An index beyond the data is an error,
  // found at the read itself. Allocates nothing unless it fails.
  Result<std::int64_t> penalty(const Plan* plan, Insertion insertion, std::int64_t courier) const;
};

// Builds the model around the instance; null window entries are skipped.
VRP createVRP(VehicleRoutingProblemInstance instance);

// The planner: the extended plans, or a one-line error text. Scores trials
// with the fastest exact engine.
Result<VehicleRoutingProblemSolution> InsertionHeuristics(VehicleRoutingProblemInstance instance);

// How the driver scores its trials; every engine gives the same result and
// error texts on every instance.
enum class ScoringEngine {
  Literal,  // one `penalty` walk of the whole plan per trial: the reference
  Replay,   // the walk resumed from stored prefix states, node by node
  Fast,     // where no read can fail: the suffix in closed form, and rows of
            // trials that provably lose skipped; elsewhere Replay
};

Result<VehicleRoutingProblemSolution> InsertionHeuristics(VehicleRoutingProblemInstance instance,
                                                          ScoringEngine engine);

// The reference scoring: walks the plan once, in place. Every operation on a
// score or time wraps in two's complement.
inline Result<std::int64_t> VRP::penalty(const Plan* plan, Insertion insertion, std::int64_t courier) const {
  if (plan == nullptr || plan->empty()) return {0, {}};
  PlanIterator walk = NewPlanIterator(*plan, insertion);
  if (!walk.HasNext()) return {0, {}};

  const bool withCapacities = !instance.CourierCapacities.empty();
  std::int64_t capacity = MaxTimestampValue;  // room left; a breach is < 0
  if (withCapacities) {
    if (!isIndexOf(courier, instance.CourierCapacities.size())) {
      return failure<std::int64_t>(
          courierOutsideText("courier_capacities", courier, instance.CourierCapacities.size()));
    }
    if (!isIndexOf(courier, instance.StartUtilizations.size())) {
      return failure<std::int64_t>(
          courierOutsideText("start_utilizations", courier, instance.StartUtilizations.size()));
    }
    const auto at = static_cast<std::size_t>(courier);
    capacity = wrappingSub(instance.CourierCapacities[at], instance.StartUtilizations[at]);
  }

  std::int64_t penalty = 0;
  Node currNode = walk.Next();
  const std::int64_t startEta = maxFromTime(currNode);
  std::int64_t eta = startEta;
  for (;;) {
    const auto windows = timeWindowsLookup.find(currNode);
    if (windows != timeWindowsLookup.end()) {
      eta = Max(eta, latestFromTime(windows->second));  // wait for the latest start
      for (const TimeWindowConstraint* window : windows->second) {
        if (window->ToTime < eta) {
          penalty = wrappingAdd(penalty, wrappingMul(wrappingSub(eta, window->ToTime), window->Weight));
        }
      }
    } else {
      eta = Max(eta, 0);  // without windows the latest start is 0: a negative eta waits for it
    }

    if (withCapacities) {
      if (!isIndexOf(currNode, instance.NodeDemands.size())) {
        return failure<std::int64_t>(nodeOutsideText("node_demands", currNode, instance.NodeDemands.size()));
      }
      capacity = wrappingSub(capacity, instance.NodeDemands[static_cast<std::size_t>(currNode)]);
      if (capacity < 0) return {MaxTimestampValue, {}};
    }

    if (!walk.HasNext()) return {wrappingAdd(penalty, halve(wrappingSub(eta, startEta))), {}};

    const Node nextNode = walk.Next();
    const auto service = serviceTimeLookup.find(currNode);
    const std::int64_t wt = service == serviceTimeLookup.end() ? 0 : service->second;
    const auto& matrix = instance.CarDurationMatrix;
    if (!isIndexOf(currNode, matrix.size())) {
      return failure<std::int64_t>(nodeOutsideRowsText(currNode, matrix.size()));
    }
    const auto& row = matrix[static_cast<std::size_t>(currNode)];
    if (!isIndexOf(nextNode, row.size())) {
      return failure<std::int64_t>(nodeOutsideRowText(nextNode, currNode, row.size()));
    }
    // Each leg is truncated on its own, before it is added.
    const std::int64_t tt = truncateDuration(row[static_cast<std::size_t>(nextNode)]);
    eta = wrappingAdd(wrappingAdd(eta, wt), tt);
    currNode = nextNode;
  }
}
