/*
 * Replays the scoring walk over a plan and keeps each intermediate value, so that a score can be
 * traced to its stops. explainPlan carries two running values from node to node, the clock and the
 * load room. For each node it has judgeStop work out the wait and the window costs, and closeScore
 * turns the sums into the score once the walk ends. Reads that go out of range end the walk with
 * an error instead of a partial explanation.
 */
#include "explain/plan_explanation.h"

#include <utility>

#include "base/wrapping.h"
#include "planner/penalty_rule.h"
#include "planner/utils.h"

namespace {

// The wait and the windows of the node at `eta`, as the scoring walk judges them.
StopExplanation judgeStop(const VRP& vrp, Node node, std::int64_t eta) {
  StopExplanation stop;
  stop.node = node;
  stop.arrival = eta;
  stop.serviceStart = Max(eta, vrp.maxFromTime(node));  // wait for the latest start
  stop.wait = wrappingSub(stop.serviceStart, stop.arrival);
  const auto service = vrp.serviceTimeLookup.find(node);
  stop.serviceTime = service == vrp.serviceTimeLookup.end() ? 0 : service->second;
  const auto windows = vrp.timeWindowsLookup.find(node);
  // A node without windows keeps the defaults: not late, cost 0.
  if (windows == vrp.timeWindowsLookup.end()) return stop;
  stop.windows.reserve(windows->second.size());
  for (const TimeWindowConstraint* window : windows->second) {
    WindowLateness judged{*window, false, 0, 0};
    // Each late window is charged separately. With service starting at 130, an end of 120 and
    // weight 3 give lateness 10 and cost 30, while an end of 130 is still on time.
    if (chargesWindow(window->ToTime, stop.serviceStart)) {
      judged.late = true;
      judged.lateness = windowLateness(window->ToTime, stop.serviceStart);
      judged.cost = latenessCost(judged.lateness, window->Weight);
      stop.late = true;
      stop.latenessCost = wrappingAdd(stop.latenessCost, judged.cost);
    }
    stop.windows.push_back(judged);
  }
  return stop;
}

// Needs at least one stop, which explainPlan ensures by returning early for an empty plan.
void closeScore(PlanExplanation& explanation) {
  const std::int64_t lastStart = explanation.stops.back().serviceStart;
  explanation.elapsed = wrappingSub(lastStart, explanation.startEta);
  explanation.halfElapsed = elapsedHalf(lastStart, explanation.startEta);
  explanation.score = explanation.capacityBreached
                          ? OverloadPenalty
                          : planScore(explanation.weightedLateness, explanation.halfElapsed);
}

}  // namespace

Result<PlanExplanation> explainPlan(const VRP& vrp, const Plan& plan, std::int64_t courier) {
  PlanExplanation explanation;
  explanation.courier = courier;
  if (plan.empty()) return {std::move(explanation), {}};
  PlanIterator walk = NewPlanIterator(plan, Insertion{});

  // The same reads, in the same order, as the scoring walk: courier first.
  const VehicleRoutingProblemInstance& instance = vrp.instance;
  explanation.withCapacities = !instance.CourierCapacities.empty();
  // Runs before the capacity lookup below, which does not check the courier index itself.
  auto [room, roomError] = startRoom(instance, courier);
  if (roomError) return failure<PlanExplanation>(std::move(*roomError));
  if (explanation.withCapacities)
    explanation.capacity = instance.CourierCapacities[static_cast<std::size_t>(courier)];
  explanation.startRoom = room;

  Node currNode = walk.Next();
  // Starting at the node's latest window start means that the first stop never waits.
  explanation.startEta = vrp.maxFromTime(currNode);
  std::int64_t eta = explanation.startEta;
  explanation.stops.reserve(plan.size());
  for (;;) {
    StopExplanation& stop = explanation.stops.emplace_back(judgeStop(vrp, currNode, eta));
    eta = stop.serviceStart;
    explanation.weightedLateness = wrappingAdd(explanation.weightedLateness, stop.latenessCost);

    if (explanation.withCapacities) {
      if (!isIndexOf(currNode, instance.NodeDemands.size())) {
        return failure<PlanExplanation>(
            nodeOutsideText("node_demands", currNode, instance.NodeDemands.size()));
      }
      // The first node's demand counts too. From room 5, demands 3 and 4 leave 2, then -2, a
      // breach; exactly 0 still fits.
      room = wrappingSub(room, instance.NodeDemands[static_cast<std::size_t>(currNode)]);
      stop.roomAfter = room;
      if (room < 0) {
        explanation.capacityBreached = true;
        // The scoring walk stops here; the rest of the plan is never read.
        while (walk.HasNext()) explanation.unscoredNodes.push_back(walk.Next());
        // Leaving before the travel step keeps `leaves` false and `travel` 0 at the breach stop.
        break;
      }
    }

    if (!walk.HasNext()) break;

    const Node nextNode = walk.Next();
    const auto& matrix = instance.CarDurationMatrix;
    // Checked only when a next node follows, so a single-node plan never touches the matrix.
    if (!isIndexOf(currNode, matrix.size())) {
      return failure<PlanExplanation>(nodeOutsideRowsText(currNode, matrix.size()));
    }
    const auto& row = matrix[static_cast<std::size_t>(currNode)];
    if (!isIndexOf(nextNode, row.size())) {
      return failure<PlanExplanation>(nodeOutsideRowText(nextNode, currNode, row.size()));
    }
    stop.leaves = true;
    stop.travel = truncateDuration(row[static_cast<std::size_t>(nextNode)]);  // each leg on its own
    // Service start 130, service 20 and travel 7 make the next arrival 157.
    eta = wrappingAdd(wrappingAdd(eta, stop.serviceTime), stop.travel);
    currNode = nextNode;
  }
  closeScore(explanation);
  return {std::move(explanation), {}};
}

Result<std::vector<PlanExplanation>> explainPlans(const VRP& vrp, const std::vector<Plan>& plans) {
  std::vector<PlanExplanation> explanations;
  explanations.reserve(plans.size());
  for (std::size_t k = 0; k < plans.size(); ++k) {
    auto [explanation, error] = explainPlan(vrp, plans[k], static_cast<std::int64_t>(k));
    if (error) return failure<std::vector<PlanExplanation>>(std::move(*error));
    explanations.push_back(std::move(explanation));
  }
  return {std::move(explanations), {}};
}

std::int64_t scoreSum(const std::vector<PlanExplanation>& plans) {
  std::int64_t sum = 0;
  for (const PlanExplanation& plan : plans) sum = wrappingAdd(sum, plan.score);
  return sum;
}

// Restores the plan's order, so entry i matches stops[i] for every stop reached. Plan 0, 4, 7, 9
// breached at 4 joins stops 0, 4 with 7, 9.
std::vector<Node> planNodes(const PlanExplanation& plan) {
  std::vector<Node> nodes;
  nodes.reserve(plan.stops.size() + plan.unscoredNodes.size());
  for (const StopExplanation& stop : plan.stops) nodes.push_back(stop.node);
  nodes.insert(nodes.end(), plan.unscoredNodes.begin(), plan.unscoredNodes.end());
  return nodes;
}
