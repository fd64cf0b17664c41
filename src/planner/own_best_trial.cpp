// One plan's own best, apart from the search over every plan, for callers
// that want each courier's best and not just the winner.
#include <utility>

#include "planner/trial_scoring.h"

Failure TrialScoring::bestPickupAndDropOn(std::size_t courier, Node pickNode, Node dropNode,
                                          std::int64_t currentPenalty, BestTrial& best) {
  awaitBuilds();
  best = BestTrial{};
  if (courierPlans_[courier] == NoPlan) return {};
  const PlanData& plan = *planPool_[courierPlans_[courier]];
  const Trip trip = makeTrip(true, pickNode, dropNode);
  SearchScratch& scratch = scratch_[0];
  PlanAnswer answer = scorePlan(plan, trip, currentPenalty, nullptr, scratch);
  if (answer.error) return std::move(answer.error);
  best = answer.best;
  best.planIdx = courier;
  return {};
}
