/*
 * Builds the model that planning reads and derives the starting state from it. createVRP takes
 * over the instance before filling the lookups, because the window pointers must refer to buffers
 * the model keeps. parseInitialRoutes then lays out one plan per courier, while startRoom needs
 * only the instance and returns a Failure for a courier outside its lists.
 */
#include "planner/model.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "base/wrapping.h"
#include "planner/utils.h"

namespace {

void fileWindows(VRP& vrp, const std::vector<WindowEntry>& windows) {
  for (const WindowEntry& entry : windows) {
    if (!entry) continue;  // beyond the model; the driver refuses it before planning
    // The pointer refers to the value inside the entry, so the window vectors must not grow or be
    // replaced afterwards.
    vrp.timeWindowsLookup[entry->Node].push_back(&*entry);
  }
}

}  // namespace

VRP createVRP(VehicleRoutingProblemInstance instance) {
  VRP vrp;
  vrp.instance = std::move(instance);
  // The pointers go into vrp.instance's own buffers, which a move of vrp keeps.
  fileWindows(vrp, vrp.instance.NodeTimeWindows);
  fileWindows(vrp, vrp.instance.StartTimeWindows);

  for (const Node node : vrp.instance.PickupNodes)
    vrp.serviceTimeLookup[node] = vrp.instance.PickupServiceTime;
  // Must follow the pickup loop, as assignment overwrites: a node in both lists with times 300 and
  // 120 keeps 120.
  for (const Node node : vrp.instance.DropNodes) vrp.serviceTimeLookup[node] = vrp.instance.DropServiceTime;

  for (const Node node : vrp.instance.Starts) vrp.plannedNodes[node] = true;
  for (const auto& previousPlan : vrp.instance.PreviousPlans) {
    for (const Node node : previousPlan) vrp.plannedNodes[node] = true;
  }
  return vrp;
}

std::vector<Plan> VRP::parseInitialRoutes() const {
  // Clamped before the cast, since -1 would turn into a huge unsigned count.
  const auto count = static_cast<std::size_t>(Max(instance.NumPlansToCreate, 0));
  std::vector<Plan> plans(count);
  for (std::size_t i = 0; i < instance.Starts.size() && i < count; ++i)
    plans[i].push_back(instance.Starts[i]);
  // Previous plans are taken up only when every courier has one.
  if (instance.PreviousPlans.size() >= count) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto& previousPlan = instance.PreviousPlans[i];
      // Appended after the start: start 4 and previous plan {7, 9} give {4, 7, 9}.
      plans[i].insert(plans[i].end(), previousPlan.begin(), previousPlan.end());
    }
  }
  return plans;
}

Result<std::int64_t, Failure> startRoom(const VehicleRoutingProblemInstance& instance, std::int64_t courier) {
  if (instance.CourierCapacities.empty()) return {MaxTimestampValue, {}};
  if (!isIndexOf(courier, instance.CourierCapacities.size()))
    return failure<std::int64_t>(
        limitFailure(courierOutsideText("courier_capacities", courier, instance.CourierCapacities.size())));
  if (!isIndexOf(courier, instance.StartUtilizations.size()))
    return failure<std::int64_t>(
        limitFailure(courierOutsideText("start_utilizations", courier, instance.StartUtilizations.size())));
  const auto at = static_cast<std::size_t>(courier);
  // Capacity 10 with 12 loaded gives -2, returned as a value and not as an error.
  return {wrappingSub(instance.CourierCapacities[at], instance.StartUtilizations[at]), {}};
}
