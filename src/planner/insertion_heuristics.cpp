/*
 * Builds delivery plans greedily: each delivery goes, in sorted order, to the position that scores
 * best against the plans as they stand, and nodes already placed are not reordered afterwards. The
 * input limits are checked first, then the model and the initial plans are made, then deliveries
 * in progress get their drop, and last the deliveries not started get pickup and drop together.
 * Trials are scored either by walking the plan through `penalty` or by the TrialScoring engine,
 * and both routes hand the driver a BestTrial. The driver keeps the plans, their penalties and the
 * engine's copy in step after every insertion, as the next delivery is scored against all three.
 */
#include "planner/insertion_heuristics.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "planner/trial_scoring.h"

// Leaves out pairs whose drop node is planned already, then orders the rest by rising key with 0
// at the end: keys 0, 30, 10, 30 come out as 10, 30, 30, 0. Two pairs with the same drop node are
// both kept.
std::vector<DeliveryPair> VRP::filterAndSortDeliveries(const std::vector<DeliveryPair>& deliveries) const {
  struct Keyed {
    std::int64_t key;  // maxFromTime of the drop node, worked out once
    DeliveryPair pair;
  };
  std::vector<Keyed> selected;
  selected.reserve(deliveries.size());
  // Once per drop node: many deliveries to a node with many windows would
  // otherwise walk its windows once each.
  std::unordered_map<Node, std::int64_t> keys;
  for (const DeliveryPair& pair : deliveries) {
    if (plannedNodes.find(pair[1]) != plannedNodes.end()) continue;
    // The 0 is only a placeholder: `added` is true for the first pair with this drop node, and the
    // next line then fills in the real key.
    auto [key, added] = keys.try_emplace(pair[1], 0);
    if (added) key->second = maxFromTime(pair[1]);
    selected.push_back({key->second, pair});
  }
  // Key 0 (no window start after time 0) goes last; stable, so equal keys keep input order.
  std::stable_sort(selected.begin(), selected.end(), [](const Keyed& p, const Keyed& q) {
    // A key of 0 is never less than another, not even another 0, which keeps this the strict
    // ordering that stable_sort requires.
    return p.key != 0 && (q.key == 0 || p.key < q.key);
  });
  std::vector<DeliveryPair> sorted;
  sorted.reserve(selected.size());
  for (const Keyed& keyed : selected) sorted.push_back(keyed.pair);
  return sorted;
}

namespace {

// Reports the first null entry by its index; the empty Failure at the end tests as false, which
// callers read as no error.
[[nodiscard]] Failure nullWindowEntry(std::string_view list, const std::vector<WindowEntry>& windows) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!windows[i]) return limitFailure(nullEntryText(list, i));
  }
  return {};
}

}  // namespace

// The first limit crossed is the one reported, so the order of the checks decides the error text
// when an instance breaks several.
Failure checkModelLimits(const VehicleRoutingProblemInstance& instance) {
  if (Failure error = nullWindowEntry("node_time_windows", instance.NodeTimeWindows)) return error;
  if (Failure error = nullWindowEntry("start_time_windows", instance.StartTimeWindows)) return error;
  const std::int64_t couriers = instance.NumPlansToCreate;
  // Must come before the cast to size_t below: -1 would turn into a huge fleet that no list could
  // exceed.
  if (couriers < 0) return limitFailure(negativePlanCountText(couriers));
  if (couriers > MaxPlansToCreate) return limitFailure(planCountAboveText(couriers, MaxPlansToCreate));
  const auto fleet = static_cast<std::size_t>(couriers);
  // Fewer starts than couriers are accepted: with 3 couriers, 0 to 3 starts pass and 4 fail.
  if (instance.Starts.size() > fleet)
    return limitFailure(startsBeyondFleetText(instance.Starts.size(), fleet));
  if (instance.PreviousPlans.size() > fleet)
    return limitFailure(previousPlansBeyondFleetText(instance.PreviousPlans.size(), fleet));
  return {};
}

namespace {

// Scoring step of a delivery under way: every drop position 1..L of its courier's plan.
[[nodiscard]] Result<BestTrial, Failure> bestDropCandidate(const VRP& vrp, const Plan& plan,
                                                           std::size_t courier, Node dropNode,
                                                           std::int64_t currentPenalty,
                                                           const Deadline& deadline) {
  BestTrial best;
  const auto length = static_cast<std::int64_t>(plan.size());
  // An empty plan has no position to try, so the loop records nothing.
  for (std::int64_t i = 1; i <= length; ++i) {
    if (deadline.passed()) return failure<BestTrial>(deadlineFailure());
    const Insertion trial{false, true, 0, i, 0, dropNode};
    auto [pen, error] = vrp.penalty(&plan, trial, static_cast<std::int64_t>(courier));
    if (error) return failure<BestTrial>(std::move(error));
    considerTrial(best, pen, currentPenalty, courier, 0, static_cast<std::size_t>(i));
  }
  return {best, {}};
}

// Scoring step of a delivery not started: every plan, pickup at 1..L, drop
// after it at i+1..L+1, in that nesting order.
[[nodiscard]] Result<BestTrial, Failure> bestPickupAndDropCandidate(
    const VRP& vrp, const std::vector<Plan>& plans, const std::vector<std::int64_t>& penalties,
    const DeliveryPair& delivery, const Deadline& deadline) {
  BestTrial best;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const auto length = static_cast<std::int64_t>(plans[k].size());
    for (std::int64_t i = 1; i <= length; ++i) {
      if (deadline.passed()) return failure<BestTrial>(deadlineFailure());
      // The drop position counts with the pickup already in the plan, hence the upper end of L+1.
      // A plan of 2 nodes gives the pairs (1,2), (1,3) and (2,3).
      for (std::int64_t j = i + 1; j <= length + 1; ++j) {
        const Insertion trial{true, true, i, j, delivery[0], delivery[1]};
        auto [pen, error] = vrp.penalty(&plans[k], trial, static_cast<std::int64_t>(k));
        if (error) return failure<BestTrial>(std::move(error));
        considerTrial(best, pen, penalties[k], k, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      }
    }
  }
  return {best, {}};
}

// The scoring steps through the engine: the same trials in the same order,
// so the same candidate wins and the same error ends the run.
[[nodiscard]] Result<BestTrial, Failure> bestDropCandidate(TrialScoring& scoring,
                                                           std::vector<std::int64_t>& scores,
                                                           std::size_t courier, Node dropNode,
                                                           std::int64_t currentPenalty) {
  BestTrial best;
  if (Failure error = scoring.scoreDrops(courier, dropNode, scores))
    return failure<BestTrial>(std::move(error));
  // The score at index t belongs to drop position t+1, since position 0 is the start node's.
  for (std::size_t t = 0; t < scores.size(); ++t)
    considerTrial(best, scores[t], currentPenalty, courier, 0, t + 1);
  return {best, {}};
}

[[nodiscard]] Result<BestTrial, Failure> bestPickupAndDropCandidate(
    TrialScoring& scoring, const std::vector<std::int64_t>& penalties, const DeliveryPair& delivery) {
  BestTrial best;
  if (Failure error = scoring.bestPickupAndDrop(delivery[0], delivery[1], penalties, best))
    return failure<BestTrial>(std::move(error));
  return {best, {}};
}

}  // namespace

Result<VehicleRoutingProblemSolution, Failure> InsertionHeuristics(VehicleRoutingProblemInstance instance) {
  return InsertionHeuristics(std::move(instance), ScoringEngine::Fast);
}

Result<VehicleRoutingProblemSolution, Failure> InsertionHeuristics(VehicleRoutingProblemInstance instance,
                                                                   ScoringEngine engine,
                                                                   const Deadline& deadline,
                                                                   const ParallelSearch& parallel) {
  using Solution = VehicleRoutingProblemSolution;
  // Has to run before the instance is moved into the model; from there on it is read through
  // `vrp.instance`.
  if (Failure error = checkModelLimits(instance)) return failure<Solution>(std::move(error));

  const VRP vrp = createVRP(std::move(instance));
  std::vector<Plan> plans = vrp.parseInitialRoutes();

  // Entry k is the penalty of `plans[k]` as it stands, the base its trials are compared with, so
  // the two must change together.
  std::vector<std::int64_t> penalties(plans.size());
  for (std::size_t k = 0; k < plans.size(); ++k) {
    // Looks at the deadline at k = 0, 1024, 2048 and so on, rather than for every plan.
    if (deadline.isSet() && k % 1024 == 0 && deadline.passed()) return failure<Solution>(deadlineFailure());
    auto [pen, error] = vrp.penalty(&plans[k], Insertion{}, static_cast<std::int64_t>(k));
    if (error) return failure<Solution>(std::move(error));
    penalties[k] = pen;
  }

  // The engine's data is built on the first delivery to place, then kept up
  // to date with every plan that changes.
  std::optional<TrialScoring> scoring;
  std::vector<std::int64_t> scores;
  // Gives null for the Literal engine, which sends the callers to the plain walk. Otherwise the
  // engine is made on the first call from the plans of that moment; a run with nothing to place
  // never makes it.
  auto engineScoring = [&]() -> TrialScoring* {
    if (engine == ScoringEngine::Literal) return nullptr;
    if (!scoring) {
      const std::size_t threads = parallel.threads == 0 ? planningThreadsWanted() : parallel.threads;
      scoring.emplace(vrp, plans.size(), engine == ScoringEngine::Fast, deadline, threads);
      scoring->setParallelSearch(threads, parallel.fromTrials, parallel.lookahead, parallel.taskSlots,
                                 parallel.plansPerTask);
      for (std::size_t k = 0; k < plans.size(); ++k) scoring->setPlan(k, plans[k]);
    }
    return &*scoring;
  };

  for (const DeliveryPair& delivery : vrp.filterAndSortDeliveries(vrp.instance.DeliveriesInProgress)) {
    // For a delivery in progress the first element is a courier's index, not a node, and it must
    // be checked before the cast and the lookups below. A pair filtered out above is not checked
    // at all.
    if (!isIndexOf(delivery[0], plans.size())) {
      return failure<Solution>(limitFailure(inProgressCourierOutsideText(delivery, plans.size())));
    }
    if (deadline.passed()) return failure<Solution>(deadlineFailure());
    const auto courier = static_cast<std::size_t>(delivery[0]);
    TrialScoring* const fast = engineScoring();
    auto [best, error] =
        fast ? bestDropCandidate(*fast, scores, courier, delivery[1], penalties[courier])
             : bestDropCandidate(vrp, plans[courier], courier, delivery[1], penalties[courier], deadline);
    if (error) return failure<Solution>(std::move(error));
    if (!best.recorded)
      return failure<Solution>(Failure(FailureKind::NoAssignment, std::string(NoAssignmentInProgressText)));
    assert(best.dropIdx >= 1 && best.dropIdx <= plans[courier].size() && "the start node never moves");
    // Position 1 puts the drop right behind the start, and a position equal to the plan's size
    // appends it.
    plans[courier] = Insert(plans[courier], delivery[1], static_cast<std::int64_t>(best.dropIdx));
    penalties[courier] = best.penalty;
    // Without this the engine would score the next delivery against the plan before the insertion.
    if (fast) fast->setPlan(courier, plans[courier]);
  }

  const std::vector<DeliveryPair> notStarted = vrp.filterAndSortDeliveries(vrp.instance.DeliveriesNotStarted);
  if (!notStarted.empty()) {
    // The engine may score upcoming deliveries ahead, so it is given the very list, in the same
    // order, that the loop below places.
    if (TrialScoring* const fast = engineScoring()) fast->expectDeliveries(notStarted);
  }
  for (const DeliveryPair& delivery : notStarted) {
    if (deadline.passed()) return failure<Solution>(deadlineFailure());
    TrialScoring* const fast = engineScoring();
    auto [best, error] = fast ? bestPickupAndDropCandidate(*fast, penalties, delivery)
                              : bestPickupAndDropCandidate(vrp, plans, penalties, delivery, deadline);
    if (error) return failure<Solution>(std::move(error));
    if (!best.recorded)
      return failure<Solution>(Failure(FailureKind::NoAssignment, std::string(NoAssignmentNotStartedText)));
    Plan& plan = plans[best.planIdx];
    assert(best.pickIdx >= 1 && best.pickIdx < best.dropIdx && best.dropIdx <= plan.size() + 1 &&
           "the pickup goes behind the start and before its drop");
    // The pickup goes in first because the drop's position counts it: nodes S, A with pickup at 1
    // and drop at 3 become S, P, A and then S, P, A, D.
    plan = Insert(Insert(plan, delivery[0], static_cast<std::int64_t>(best.pickIdx)), delivery[1],
                  static_cast<std::int64_t>(best.dropIdx));
    penalties[best.planIdx] = best.penalty;
    if (fast) fast->setPlan(best.planIdx, plan);
  }

  // Plans stay in courier order, and a courier who was given nothing keeps the initial plan.
  Solution solution;
  solution.Plans = std::move(plans);
  return {std::move(solution), {}};
}
