#include "planner/decisions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/worker_pool.h"
#include "base/wrapping.h"
#include "planner/best_trial.h"
#include "planner/trial_scoring.h"

namespace {

// Every trial of one delivery on one courier's plan, scored in the driver's
// order, through the literal walk or the engine: no bound shared across
// couriers, so each courier's best is exact.
class CourierTrials {
 public:
  CourierTrials(const VRP& vrp, const std::vector<Plan>& plans, const DecisionOptions& options)
      : vrp_(vrp), plans_(plans) {
    if (options.engine == ScoringEngine::Literal) return;
    const std::size_t threads =
        options.parallel.threads == 0 ? planningThreadsWanted() : options.parallel.threads;
    scoring_.emplace(vrp, plans.size(), options.engine == ScoringEngine::Fast, options.deadline, threads);
    scoring_->setParallelSearch(threads, options.parallel.fromTrials);
    for (std::size_t k = 0; k < plans.size(); ++k) scoring_->setPlan(k, plans[k]);
    if (threads > 1) window_.reach = WindowReach;
  }

  // The deliveries not started, in the order bests() will be asked for them.
  void expect(std::vector<DeliveryPair> deliveries) {
    window_.deliveries = std::move(deliveries);
    window_.first = window_.end = 0;
  }

  void planChanged(std::size_t courier) {
    if (scoring_) scoring_->setPlan(courier, plans_[courier]);
  }

  // Drops at 1..L, or pickups at 1..L with drops at i+1..L+1; stops at the first failing walk.
  [[nodiscard]] Failure score(std::size_t courier, const DeliveryPair& delivery, bool withPick,
                              std::vector<std::int64_t>& scores) {
    if (scoring_) {
      return withPick ? scoring_->scorePickupsAndDrops(courier, delivery[0], delivery[1], scores)
                      : scoring_->scoreDrops(courier, delivery[1], scores);
    }
    scores.clear();
    const Plan& plan = plans_[courier];
    const auto length = static_cast<std::int64_t>(plan.size());
    for (std::int64_t i = 1; i <= length; ++i) {
      for (std::int64_t j = withPick ? i + 1 : i; j <= (withPick ? length + 1 : i); ++j) {
        const Insertion trial = withPick ? Insertion{true, true, i, j, delivery[0], delivery[1]}
                                         : Insertion{false, true, 0, i, 0, delivery[1]};
        auto [pen, error] = vrp_.penalty(&plan, trial, static_cast<std::int64_t>(courier));
        if (error) return error;
        scores.push_back(pen);
      }
    }
    return {};
  }

  // Every courier's own best trial for the expected delivery at `index`, the
  // error of its first failing trial, and whether every trial breaches its capacity.
  void bests(std::size_t index, const std::vector<std::int64_t>& penalties, std::vector<BestTrial>& bests,
             std::vector<Failure>& errors, std::vector<bool>& overloaded, std::vector<std::int64_t>& scores) {
    const std::size_t couriers = plans_.size();
    const DeliveryPair& delivery = window_.deliveries[index];
    std::vector<bool> stale(couriers, false);
    if (!scoring_) {
      bests.assign(couriers, BestTrial{});
      errors.assign(couriers, Failure{});
    } else if (window_.reach <= 1) {
      scoring_->bestPickupAndDropOnEach(delivery[0], delivery[1], penalties, bests, errors);
    } else {
      fromWindow(index, penalties, bests, errors, stale);
    }
    overloaded.assign(couriers, false);
    for (std::size_t k = 0; k < couriers; ++k) {
      if (plans_[k].empty()) continue;
      if (stale[k])
        errors[k] = scoring_->bestPickupAndDropOn(k, delivery[0], delivery[1], penalties[k], bests[k]);
      // Only a best that breaches can have every trial breach: then all are scored to tell.
      if (scoring_ && (errors[k] || bests[k].penalty != OverloadPenalty)) continue;
      errors[k] = allTrials(k, delivery, penalties[k], bests[k], overloaded[k], scores);
    }
  }

 private:
  [[nodiscard]] Failure allTrials(std::size_t courier, const DeliveryPair& delivery, std::int64_t current,
                                  BestTrial& best, std::vector<bool>::reference overloaded,
                                  std::vector<std::int64_t>& scores) {
    best = BestTrial{};
    if (Failure error = score(courier, delivery, true, scores)) return error;
    const std::size_t length = plans_[courier].size();
    bool breaches = !scores.empty();
    std::size_t t = 0;
    for (std::size_t i = 1; i <= length; ++i) {
      for (std::size_t j = i + 1; j <= length + 1; ++j, ++t) {
        considerTrial(best, scores[t], current, courier, i, j);
        breaches = breaches && scores[t] == OverloadPenalty;
      }
    }
    overloaded = breaches;
    return {};
  }

  // On the pool the couriers' bests for the next deliveries are scored at
  // once against the plans as they stand: a delivery changes one plan, so
  // each courier's answer holds for later deliveries as long as its plan
  // does. `stale` marks the couriers whose plan has changed since: those the
  // caller scores again.
  void fromWindow(std::size_t index, const std::vector<std::int64_t>& penalties,
                  std::vector<BestTrial>& bests, std::vector<Failure>& errors, std::vector<bool>& stale) {
    Window& window = window_;
    if (index < window.first || index >= window.end) {
      window.first = index;
      window.end = std::min(window.deliveries.size(), index + window.reach);
      const std::vector<DeliveryPair> ahead(
          window.deliveries.begin() + static_cast<std::ptrdiff_t>(index),
          window.deliveries.begin() + static_cast<std::ptrdiff_t>(window.end));
      scoring_->bestPickupAndDropOnEachOf(ahead, penalties, window.bests, window.errors);
      window.versions.resize(plans_.size());
      for (std::size_t k = 0; k < plans_.size(); ++k) window.versions[k] = scoring_->planVersion(k);
      window.penalties = penalties;
    }
    const std::size_t offset = index - window.first;
    bests.swap(window.bests[offset]);
    errors.swap(window.errors[offset]);
    for (std::size_t k = 0; k < plans_.size(); ++k) {
      stale[k] = scoring_->planVersion(k) != window.versions[k] || penalties[k] != window.penalties[k];
    }
  }

  // Deliveries scored at once on the pool: enough to keep the members busy,
  // few enough that the plans changed meanwhile, scored again, stay few.
  static constexpr std::size_t WindowReach = 12;
  struct Window {
    std::size_t reach = 1;  // 1: each delivery on its own
    std::vector<DeliveryPair> deliveries;
    std::size_t first = 0, end = 0;
    std::vector<std::vector<BestTrial>> bests;
    std::vector<std::vector<Failure>> errors;
    std::vector<std::uint64_t> versions;  // each courier's plan as scored
    std::vector<std::int64_t> penalties;
  };

  const VRP& vrp_;
  const std::vector<Plan>& plans_;
  std::optional<TrialScoring> scoring_;
  Window window_;
};

// What orders an alternative, held apart so that sorting moves 24 bytes:
// trials first by difference, then courier, then positions (index follows
// them where the courier is the same), then the couriers without a trial.
struct AlternativeKey {
  bool noTrial;
  std::int64_t difference;
  std::size_t courier;
  std::uint32_t index;
};

bool keyFirst(const AlternativeKey& a, const AlternativeKey& b) {
  if (a.noTrial != b.noTrial) return !a.noTrial;
  if (!a.noTrial && a.difference != b.difference) return a.difference < b.difference;
  if (a.courier != b.courier) return a.courier < b.courier;
  return a.index < b.index;
}

// Sorts the keys as far as the cap keeps them (the first at least, for the
// margin against the best listed trial) and takes the margin; returns how
// many are kept.
std::size_t sortKeys(Decision& decision, std::size_t cap, std::vector<AlternativeKey>& keys) {
  const std::size_t kept = std::min(keys.size(), std::max<std::size_t>(cap, 1));
  if (kept == keys.size()) {
    std::sort(keys.begin(), keys.end(), keyFirst);
  } else {
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(), keyFirst);
  }
  if (decision.placed && !keys.empty() && !keys.front().noTrial) {
    decision.margin = wrappingSub(keys.front().difference, decision.difference);
  }
  return std::min(cap, keys.size());
}

// The same for alternatives made already: sorts, takes the margin, then caps.
void settleAlternatives(Decision& decision, std::size_t cap, std::vector<AlternativeKey>& keys) {
  std::vector<Alternative>& alternatives = decision.alternatives;
  keys.clear();
  for (std::size_t a = 0; a < alternatives.size(); ++a) {
    const Alternative& alternative = alternatives[a];
    keys.push_back({alternative.reason.has_value(), alternative.reason ? 0 : alternative.difference,
                    alternative.courier, static_cast<std::uint32_t>(a)});
  }
  const std::size_t kept = sortKeys(decision, cap, keys);
  std::vector<Alternative> ordered;
  ordered.reserve(kept);
  for (std::size_t a = 0; a < kept; ++a) ordered.push_back(std::move(alternatives[keys[a].index]));
  alternatives = std::move(ordered);
}

// How a delivery left each other courier, for its alternatives to be made
// from: on the pool they are made for every delivery at once, after the run.
enum class Listed : std::uint8_t { Not, Trial, EmptyPlan, OverCapacity, WalkFails };
struct CourierOutcome {
  Listed listed = Listed::Not;
  std::size_t pickIdx = 0;
  std::size_t dropIdx = 0;
  std::int64_t difference = 0;
  const std::string* text = nullptr;  // WalkFails: the failure's, alive while the alternatives are made
};

// Keys and sorts the listed couriers, takes the margin, then makes the kept
// alternatives in their order.
void makeAlternatives(Decision& decision, std::size_t cap, const std::vector<CourierOutcome>& couriers,
                      std::vector<AlternativeKey>& keys) {
  keys.clear();
  for (std::size_t k = 0; k < couriers.size(); ++k) {
    const CourierOutcome& outcome = couriers[k];
    if (outcome.listed == Listed::Not) continue;
    const bool trial = outcome.listed == Listed::Trial;
    keys.push_back({!trial, trial ? outcome.difference : 0, k, static_cast<std::uint32_t>(k)});
  }
  const std::size_t kept = sortKeys(decision, cap, keys);
  decision.alternatives.reserve(kept);
  for (std::size_t a = 0; a < kept; ++a) {
    const std::size_t k = keys[a].courier;
    const CourierOutcome& outcome = couriers[k];
    switch (outcome.listed) {
      case Listed::Trial:
        decision.alternatives.push_back({k, {}, {outcome.pickIdx, outcome.dropIdx}, outcome.difference, {}});
        break;
      case Listed::EmptyPlan:
        decision.alternatives.push_back({k, NoTrialReason::EmptyPlan, {}, 0, {}});
        break;
      case Listed::OverCapacity:
        decision.alternatives.push_back({k, NoTrialReason::OverCapacity, {}, 0, {}});
        break;
      case Listed::WalkFails:
        decision.alternatives.push_back({k, NoTrialReason::WalkFails, {}, 0, *outcome.text});
        break;
      case Listed::Not:
        break;
    }
  }
}

// The alternatives of the decisions placed, made once the run is over: on a
// team of the pool where one is given and there are enough to share.
struct DeferredAlternatives {
  std::size_t decision = 0;
  std::vector<CourierOutcome> couriers;
};

void makeDeferredAlternatives(std::vector<Decision>& decisions, std::vector<DeferredAlternatives>& deferred,
                              std::size_t cap, std::size_t threads) {
  constexpr std::size_t PerMember = 16;  // decisions a member takes at once
  std::optional<WorkerTeam> team;
  if (threads > 1 && deferred.size() >= 2 * PerMember) team.emplace(threads);
  const std::size_t members = team ? team->size() : 1;
  std::vector<std::vector<AlternativeKey>> keys(members);
  std::atomic<std::size_t> next{0};
  auto member = [&](std::size_t index) {
    for (std::size_t first = next.fetch_add(PerMember, std::memory_order_relaxed); first < deferred.size();
         first = next.fetch_add(PerMember, std::memory_order_relaxed)) {
      for (std::size_t d = first; d < std::min(deferred.size(), first + PerMember); ++d) {
        makeAlternatives(decisions[deferred[d].decision], cap, deferred[d].couriers, keys[index]);
        deferred[d].couriers = {};
      }
    }
  };
  if (team && team->size() > 1) {
    team->run(member);
  } else {
    member(0);
  }
  deferred.clear();
}

SetAside setAsideAt(const VehicleRoutingProblemInstance& instance, DeliveryKind kind,
                    const DeliveryPair& delivery) {
  const Node drop = delivery[1];
  for (std::size_t k = 0; k < instance.Starts.size(); ++k) {
    if (instance.Starts[k] == drop) return {kind, delivery, PlannedAt::Start, k};
  }
  for (std::size_t k = 0; k < instance.PreviousPlans.size(); ++k) {
    const auto& plan = instance.PreviousPlans[k];
    if (std::find(plan.begin(), plan.end(), drop) != plan.end())
      return {kind, delivery, PlannedAt::PreviousPlan, k};
  }
  return {kind, delivery, PlannedAt::Start, 0};  // not reached: the drop node is planned
}

void recordSetAside(const VRP& vrp, DeliveryKind kind, const std::vector<DeliveryPair>& deliveries,
                    std::vector<SetAside>& setAside) {
  for (const DeliveryPair& delivery : deliveries) {
    if (vrp.plannedNodes.find(delivery[1]) != vrp.plannedNodes.end())
      setAside.push_back(setAsideAt(vrp.instance, kind, delivery));
  }
}

}  // namespace

PlanDecisions planDecisions(VehicleRoutingProblemInstance instance, const DecisionOptions& options) {
  PlanDecisions result;
  if ((result.ending = checkModelLimits(instance))) return result;

  const VRP vrp = createVRP(std::move(instance));
  std::vector<Plan>& plans = result.plans;
  plans = vrp.parseInitialRoutes();
  std::vector<std::int64_t> penalties(plans.size());
  for (std::size_t k = 0; k < plans.size(); ++k) {
    auto [pen, error] = vrp.penalty(&plans[k], Insertion{}, static_cast<std::int64_t>(k));
    if ((result.ending = std::move(error))) return result;
    penalties[k] = pen;
  }

  std::optional<CourierTrials> trials;
  std::vector<std::int64_t> scores;
  auto courierTrials = [&]() -> CourierTrials& {
    if (!trials) trials.emplace(vrp, plans, options);
    return *trials;
  };
  auto newDecision = [&](DeliveryKind kind, const DeliveryPair& delivery) -> Decision& {
    Decision& decision = result.decisions.emplace_back();
    decision.order = result.decisions.size() - 1;
    decision.kind = kind;
    decision.delivery = delivery;
    decision.sortKey = vrp.maxFromTime(delivery[1]);
    return decision;
  };
  std::vector<AlternativeKey> keys;
  auto unplaced = [&](Decision& decision, Failure failure) {
    decision.placed = false;
    settleAlternatives(decision, options.maxAlternatives, keys);
    result.ending = std::move(failure);
  };

  recordSetAside(vrp, DeliveryKind::InProgress, vrp.instance.DeliveriesInProgress, result.setAside);
  for (const DeliveryPair& delivery : vrp.filterAndSortDeliveries(vrp.instance.DeliveriesInProgress)) {
    if (!isIndexOf(delivery[0], plans.size())) {
      result.ending = limitFailure(inProgressCourierOutsideText(delivery, plans.size()));
      return result;
    }
    if (options.deadline.passed()) {
      result.ending = deadlineFailure();
      return result;
    }
    const auto courier = static_cast<std::size_t>(delivery[0]);
    Decision& decision = newDecision(DeliveryKind::InProgress, delivery);
    decision.courier = courier;
    if (plans[courier].empty()) {
      decision.alternatives.push_back({courier, NoTrialReason::EmptyPlan, {}, 0, {}});
      unplaced(decision, Failure(FailureKind::NoAssignment, std::string(NoAssignmentInProgressText)));
      return result;
    }
    if (Failure error = courierTrials().score(courier, delivery, false, scores)) {
      decision.alternatives.push_back({courier, NoTrialReason::WalkFails, {}, 0, std::string(*error)});
      unplaced(decision, std::move(error));
      return result;
    }
    BestTrial best;
    for (std::size_t t = 0; t < scores.size(); ++t)
      considerTrial(best, scores[t], penalties[courier], courier, 0, t + 1);
    decision.positions = Positions(best.dropIdx);
    decision.difference = best.penaltyDiff;
    for (std::size_t t = 0; t < scores.size(); ++t) {
      if (t + 1 == best.dropIdx) continue;
      decision.alternatives.push_back({courier, {}, {t + 1}, wrappingSub(scores[t], penalties[courier]), {}});
    }
    settleAlternatives(decision, options.maxAlternatives, keys);
    plans[courier] = Insert(plans[courier], delivery[1], static_cast<std::int64_t>(best.dropIdx));
    penalties[courier] = best.penalty;
    courierTrials().planChanged(courier);
  }

  std::vector<BestTrial> courierBest;
  std::vector<Failure> errors;
  std::vector<bool> overloaded;
  recordSetAside(vrp, DeliveryKind::NotStarted, vrp.instance.DeliveriesNotStarted, result.setAside);
  const std::vector<DeliveryPair> notStarted = vrp.filterAndSortDeliveries(vrp.instance.DeliveriesNotStarted);
  if (!notStarted.empty()) courierTrials().expect(notStarted);
  std::vector<DeferredAlternatives> deferred;
  const std::size_t threads =
      options.parallel.threads == 0 ? planningThreadsWanted() : options.parallel.threads;
  auto finish = [&] {
    makeDeferredAlternatives(result.decisions, deferred, options.maxAlternatives, threads);
  };
  for (std::size_t index = 0; index < notStarted.size(); ++index) {
    const DeliveryPair& delivery = notStarted[index];
    if (options.deadline.passed()) {
      result.ending = deadlineFailure();
      finish();
      return result;
    }
    Decision& decision = newDecision(DeliveryKind::NotStarted, delivery);
    BestTrial best;
    courierTrials().bests(index, penalties, courierBest, errors, overloaded, scores);
    Failure firstError;
    for (std::size_t k = 0; k < plans.size(); ++k) {
      if (plans[k].empty()) continue;
      if (errors[k]) {
        if (!firstError) firstError = errors[k];
      } else if (courierBest[k].recorded) {
        // The couriers' bests in courier order under the same rule: the driver's best.
        considerTrial(best, courierBest[k].penalty, penalties[k], k, courierBest[k].pickIdx,
                      courierBest[k].dropIdx);
      }
    }
    decision.placed = best.recorded && !firstError;
    if (decision.placed) {
      decision.courier = best.planIdx;
      decision.positions = Positions(best.pickIdx, best.dropIdx);
      decision.difference = best.penaltyDiff;
    }
    std::vector<CourierOutcome> outcomes(plans.size());
    for (std::size_t k = 0; k < plans.size(); ++k) {
      CourierOutcome& outcome = outcomes[k];
      if (decision.placed && k == best.planIdx) continue;
      if (plans[k].empty()) {
        outcome.listed = Listed::EmptyPlan;
      } else if (errors[k]) {
        outcome.listed = Listed::WalkFails;
        outcome.text = &*errors[k];
      } else if (overloaded[k]) {
        outcome.listed = Listed::OverCapacity;
      } else if (courierBest[k].recorded) {
        outcome = {Listed::Trial, courierBest[k].pickIdx, courierBest[k].dropIdx, courierBest[k].penaltyDiff,
                   nullptr};
      }
    }
    if (!decision.placed) {
      makeAlternatives(decision, options.maxAlternatives, outcomes, keys);
      result.ending = firstError
                          ? std::move(firstError)
                          : Failure(FailureKind::NoAssignment, std::string(NoAssignmentNotStartedText));
      finish();
      return result;
    }
    deferred.push_back({result.decisions.size() - 1, std::move(outcomes)});
    const Positions& chosen = decision.positions;
    Plan& plan = plans[best.planIdx];
    plan = Insert(Insert(plan, delivery[0], static_cast<std::int64_t>(chosen[0])), delivery[1],
                  static_cast<std::int64_t>(chosen[1]));
    penalties[best.planIdx] = best.penalty;
    courierTrials().planChanged(best.planIdx);
  }
  finish();
  return result;
}
