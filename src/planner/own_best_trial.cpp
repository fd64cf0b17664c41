// Each courier's own best, apart from the search for the winner, for
// callers that want every courier's best.
#include <algorithm>
#include <atomic>
#include <utility>

#include "planner/trial_scoring.h"
#include "planner/trial_shortcut.h"

namespace {

// considerRow for rows taken out of the driver's order: the row's first
// smallest difference replaces the best where it is smaller, or equal and
// its row comes first (each row is taken once).
void considerRowAnywhere(BestTrial& best, const std::int64_t* penalties, std::size_t count,
                         std::int64_t currentPenalty, std::size_t pickIdx) {
  BestTrial row;
  considerRow(row, penalties, count, currentPenalty, 0, pickIdx, pickIdx + 1);
  if (!row.recorded) return;
  if (best.recorded &&
      (row.penaltyDiff > best.penaltyDiff || (row.penaltyDiff == best.penaltyDiff && pickIdx > best.pickIdx)))
    return;
  best = row;
}

}  // namespace

// As scoreRows with no shared best, where pruning holds, but the rows least
// bound first: rows without a bound (the drop may shorten their walk) in
// order, then the bounded ones until a bound rules the rest out. A row
// before the best's in the driver's order may still tie it; one after must
// beat it. Trials within a row are cut on the same rule.
TrialScoring::PlanAnswer TrialScoring::scoreOwnBest(const PlanData& plan, const Trip& trip,
                                                    std::int64_t current, SearchScratch& scratch) const {
  TripLegs& legs = scratch.legs;
  if (!prepareLegs(plan, trip, legs) || !pruningHolds(plan, trip, legs, current))
    return scorePlan(plan, trip, current, nullptr, scratch);
  PlanAnswer answer;
  answer.version = plan.version;
  answer.penalty = current;
  ++scratch.shortcuts;
  const std::size_t length = plan.stops.size();
  const TrialTables kernelTables = tables();
  boundRows(plan, trip, legs, scratch);
  auto& order = scratch.rowOrder;
  order.clear();
  for (std::size_t i = 1; i <= length; ++i) order.emplace_back(legs.rowBounds[i - 1], i);
  // NoBound is the least value: those rows lead, in order.
  std::sort(order.begin(), order.end());
  std::vector<std::int64_t>& scores = scratch.scores;
  BestTrial& best = answer.best;
  std::size_t taken = 0;
  for (const auto& [rowBound, i] : order) {
    const bool bounded = rowBound != NoBound;
    TrialCutoff cutoff{.current = current};
    if (best.recorded) {
      if (bounded) {
        const std::int64_t difference = rowBound - current;  // true values, as pruning holds
        if (difference > best.penaltyDiff) {
          scratch.prunedRows += length - taken;
          break;
        }
        if (difference == best.penaltyDiff && i > best.pickIdx) {
          ++scratch.prunedRows;
          ++taken;
          continue;
        }
      }
      (i < best.pickIdx ? cutoff.ownAbove : cutoff.ownFrom) = best.penaltyDiff;
    }
    // A closed-form row costs about a clock read: the clock every 64 rows.
    if (taken++ % 64 == 0 && deadline_.passed()) {
      answer.error = deadlineFailure();
      return answer;
    }
    cutoff.restBounded = bounded;
    scores.resize(length + 1 - i);
    shortcutRow(plan, trip, legs, kernelTables, i, scores.data(), &cutoff);
    considerRowAnywhere(best, scores.data(), scores.size(), current, i);
  }
  return answer;
}

void TrialScoring::bestPickupAndDropOnEach(Node pickNode, Node dropNode,
                                           const std::vector<std::int64_t>& penalties,
                                           std::vector<BestTrial>& bests, std::vector<Failure>& errors) {
  std::vector<std::vector<BestTrial>> eachBests(1);
  std::vector<std::vector<Failure>> eachErrors(1);
  bests.swap(eachBests[0]);
  errors.swap(eachErrors[0]);
  bestPickupAndDropOnEachOf({DeliveryPair{pickNode, dropNode}}, penalties, eachBests, eachErrors);
  bests.swap(eachBests[0]);
  errors.swap(eachErrors[0]);
}

void TrialScoring::bestPickupAndDropOnEachOf(const std::vector<DeliveryPair>& deliveries,
                                             const std::vector<std::int64_t>& penalties,
                                             std::vector<std::vector<BestTrial>>& bests,
                                             std::vector<std::vector<Failure>>& errors) {
  awaitBuilds();
  const std::size_t couriers = courierPlans_.size();
  const std::size_t count = deliveries.size();
  bests.resize(count);
  errors.resize(count);
  // Every trip before any scoring: describing a node met late may move the tables the scorings read.
  std::vector<Trip> trips;
  trips.reserve(count);
  for (const DeliveryPair& delivery : deliveries) trips.push_back(makeTrip(true, delivery[0], delivery[1]));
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
  for (std::size_t d = 0; d < count; ++d) {
    bests[d].assign(couriers, BestTrial{});
    errors[d].assign(couriers, Failure{});
  }
  // One item a plan and delivery, a delivery's plans side by side; each
  // writes its holder's answer, which the plan's other couriers copy after.
  const std::size_t items = holders.size() * count;
  WorkerTeam* const team = teamFor(trials * count);
  const std::size_t members = team == nullptr ? 1 : team->size();
  if (scratch_.size() < members) scratch_.resize(members);
  auto score = [&](std::size_t item, SearchScratch& scratch) {
    const std::size_t d = item / holders.size();
    const std::size_t k = holders[item % holders.size()];
    const std::uint32_t id = courierPlans_[k];
    PlanAnswer answer = scoreOwnBest(*planPool_[id], trips[d], penalties[k], scratch);
    if (answer.error) {
      errors[d][k] = std::move(answer.error);
    } else {
      bests[d][k] = answer.best;
    }
  };
  if (team == nullptr) {
    for (std::size_t item = 0; item < items; ++item) score(item, scratch_[0]);
  } else {
    // Runs of items, several a member, so that members seldom meet on the counter.
    const std::size_t run = std::max<std::size_t>(1, items / (members * 8));
    std::atomic<std::size_t> next{0};
    auto member = [&](std::size_t index) {
      for (std::size_t first = next.fetch_add(run, std::memory_order_relaxed); first < items;
           first = next.fetch_add(run, std::memory_order_relaxed)) {
        for (std::size_t item = first; item < std::min(items, first + run); ++item)
          score(item, scratch_[index]);
      }
    };
    team->run(member);
  }
  std::vector<std::size_t> holderOf(planPool_.size());
  for (const std::size_t k : holders) holderOf[courierPlans_[k]] = k;
  for (std::size_t d = 0; d < count; ++d) {
    for (std::size_t k = 0; k < couriers; ++k) {
      const std::uint32_t id = courierPlans_[k];
      if (id == NoPlan) continue;
      const std::size_t holder = holderOf[id];
      if (holder != k) {
        errors[d][k] = errors[d][holder];
        bests[d][k] = bests[d][holder];
      }
      bests[d][k].planIdx = k;
    }
  }
}

std::uint64_t TrialScoring::planVersion(std::size_t courier) const {
  const std::uint32_t id = courierPlans_[courier];
  return id == NoPlan ? 0 : planPool_[id]->version;
}

Failure TrialScoring::bestPickupAndDropOn(std::size_t courier, Node pickNode, Node dropNode,
                                          std::int64_t penalty, BestTrial& best) {
  awaitBuilds();
  best = BestTrial{};
  const std::uint32_t id = courierPlans_[courier];
  if (id == NoPlan) return {};
  if (scratch_.empty()) scratch_.resize(1);
  PlanAnswer answer = scoreOwnBest(*planPool_[id], makeTrip(true, pickNode, dropNode), penalty, scratch_[0]);
  if (answer.error) return std::move(answer.error);
  best = answer.best;
  best.planIdx = courier;
  return {};
}
