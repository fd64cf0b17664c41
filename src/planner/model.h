#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"
#include "planner/messages.h"
#include "planner/plan_iterator.h"

// The problem model and what every other planner unit needs from it: the
// limits (their texts are in planner/messages.h). It sits below the driver, the fast engine and the
// explanation, so that none of them includes another.

// The largest NumPlansToCreate planned: no fleet comes near it, and it keeps a
// tiny document from asking for gigabytes of empty plans.
inline constexpr std::int64_t MaxPlansToCreate = std::int64_t{1} << 20;

// True when i is a valid index of a sequence of `size` elements; negative i never is.
inline bool isIndexOf(std::int64_t i, std::size_t size) { return static_cast<std::uint64_t>(i) < size; }

// The load room courier k starts with: its capacity less its load at the
// start, wrapped; MaxTimestampValue without capacities, when no list is read.
// A courier outside either list is an error naming that list, capacities
// first, as every walk reads them.
[[nodiscard]] Result<std::int64_t, Failure> startRoom(const VehicleRoutingProblemInstance& instance,
                                                      std::int64_t courier);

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
  // start ascending, key 0 last; equal keys keep their input order. Defined
  // with the driver.
  std::vector<DeliveryPair> filterAndSortDeliveries(const std::vector<DeliveryPair>& deliveries) const;

  // The score of the plan with the trial merged in, for the courier: weighted
  // lateness plus half the elapsed time, MaxTimestampValue on a capacity
  // breach, 0 for a null or empty plan. An index beyond the data is an error,
  // found at the read itself. Allocates nothing unless it fails. Defined
  // inline in planner/insertion_heuristics.h, beside the driver.
  [[nodiscard]] Result<std::int64_t, Failure> penalty(const Plan* plan, Insertion insertion,
                                                      std::int64_t courier) const;
};

// Builds the model around the instance; null window entries are skipped.
VRP createVRP(VehicleRoutingProblemInstance instance);
