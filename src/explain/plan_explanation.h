#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"
#include "planner/model.h"

// The walk that `penalty` makes over one plan, with every working value kept:
// what a dispatcher needs to see why a plan scores what it scores. Built by
// the same steps in the same order, so its score is penalty's score.

// One window of a stop, judged at the stop's service start.
struct WindowLateness {
  TimeWindowConstraint window;  // a copy: an explanation outlives its model
  bool late = false;            // ToTime < service start, strictly
  std::int64_t lateness = 0;    // service start - ToTime when late, else 0; wrapped
  std::int64_t cost = 0;        // lateness * Weight, wrapped
};

// One node of the walk. Times are Unix seconds like the windows, wrapped.
struct StopExplanation {
  Node node = 0;
  std::int64_t arrival = 0;                    // before the wait; the clock start at the first node
  std::int64_t wait = 0;                       // serviceStart - arrival
  std::int64_t serviceStart = 0;               // arrival raised to the node's latest window start
  std::vector<WindowLateness> windows;         // the node's windows in lookup order
  bool late = false;                           // some window is late
  std::int64_t latenessCost = 0;               // the windows' costs summed, wrapped
  std::int64_t serviceTime = 0;                // the node's; it counts only when the walk leaves
  bool leaves = false;                         // a next node follows, so serviceTime and travel count
  std::int64_t travel = 0;                     // truncated duration to the next node; 0 at the last
  std::int64_t roomAfter = MaxTimestampValue;  // load room after this node; a breach is < 0
};

// A whole plan: the stops the walk reached and the score's parts.
struct PlanExplanation {
  std::int64_t courier = 0;
  bool withCapacities = false;
  std::int64_t capacity = 0;                   // CourierCapacities[courier], with capacities
  std::int64_t startRoom = MaxTimestampValue;  // capacity - StartUtilizations[courier]
  std::vector<StopExplanation> stops;          // up to and including the breach node
  std::vector<Node> unscoredNodes;             // after a breach: nodes the walk never reached
  bool capacityBreached = false;               // the last stop is where room fell below 0
  std::int64_t startEta = 0;                   // maxFromTime of the first node
  // The parts run over the stops reached; after a breach they are what the
  // walk had summed there, and the score is MaxTimestampValue regardless.
  std::int64_t weightedLateness = 0;  // wrapped
  std::int64_t elapsed = 0;           // last stop's service start - startEta
  std::int64_t halfElapsed = 0;       // elapsed / 2, truncated toward zero
  std::int64_t score = 0;             // penalty's score of the plan
};

// Walks the plan for the courier as `penalty` does, without a trial. An empty
// plan gives no stops and score 0; an index beyond the data fails with
// penalty's own text at the same read.
[[nodiscard]] Result<PlanExplanation> explainPlan(const VRP& vrp, const Plan& plan, std::int64_t courier);

// Every plan, plan k for courier k; fails at the first plan that fails.
[[nodiscard]] Result<std::vector<PlanExplanation>> explainPlans(const VRP& vrp,
                                                                const std::vector<Plan>& plans);

// The plan's nodes: the stops reached, then those after a breach.
std::vector<Node> planNodes(const PlanExplanation& plan);

// The scores summed with wrap-around, as a host adding them in int64 would.
std::int64_t scoreSum(const std::vector<PlanExplanation>& plans);
