// Each courier's own best, apart from the search for the winner, for
// callers that want every courier's best.
#include <algorithm>
#include <atomic>
#include <utility>

#include "planner/trial_scoring.h"

void TrialScoring::bestPickupAndDropOnEach(Node pickNode, Node dropNode,
                                           const std::vector<std::int64_t>& penalties,
                                           std::vector<BestTrial>& bests, std::vector<Failure>& errors) {
  awaitBuilds();
  const std::size_t couriers = courierPlans_.size();
  bests.assign(couriers, BestTrial{});
  errors.assign(couriers, Failure{});
  const Trip trip = makeTrip(true, pickNode, dropNode);
  // Each plan once, for its first holder: an equal plan with an equal room scores the same.
  std::vector<std::size_t> holders;
  std::vector<bool> taken(planPool_.size(), false);
  std::size_t trials = 0;
  for (std::size_t k = 0; k < couriers; ++k) {
    const std::uint32_t id = courierPlans_[k];
    if (id == NoPlan || taken[id]) continue;
    taken[id] = true;
    holders.push_back(k);
    const std::size_t length = planPool_[id]->stops.size();
    trials += length * (length + 1) / 2;
  }
  std::vector<PlanAnswer> answers(planPool_.size());
  WorkerTeam* const team = teamFor(trials);
  const std::size_t members = team == nullptr ? 1 : team->size();
  if (scratch_.size() < members) scratch_.resize(members);
  auto score = [&](std::size_t h, SearchScratch& scratch) {
    const std::size_t k = holders[h];
    const std::uint32_t id = courierPlans_[k];
    answers[id] = scorePlan(*planPool_[id], trip, penalties[k], nullptr, scratch);
  };
  if (team == nullptr) {
    for (std::size_t h = 0; h < holders.size(); ++h) score(h, scratch_[0]);
  } else {
    std::atomic<std::size_t> next{0};
    auto member = [&](std::size_t index) {
      for (std::size_t h = next.fetch_add(1, std::memory_order_relaxed); h < holders.size();
           h = next.fetch_add(1, std::memory_order_relaxed))
        score(h, scratch_[index]);
    };
    team->run(member);
  }
  for (std::size_t k = 0; k < couriers; ++k) {
    const std::uint32_t id = courierPlans_[k];
    if (id == NoPlan) continue;
    errors[k] = answers[id].error;
    if (errors[k]) continue;
    bests[k] = answers[id].best;
    bests[k].planIdx = k;
  }
}
