// The replay: every trial walked node by node from its prefix state, every
// read checked where `penalty` reads it, so that it is exact on any input,
// failures and their order included.
#include "planner/trial_scoring.h"

// The leg, then the node's demand, as the walk reads them; then the step.
Failure TrialScoring::replayStep(WalkState& state, const Stop& from, Leg leg, const Stop& stop,
                                 bool& breach) const {
  if (leg.status != LegStatus::Inside) return legError(from.node, stop.node, leg.status);
  if (!stop.demandInside) return demandError(stop.node);
  breach = enter(state, from, leg.duration, stop, windows_.data());
  return {};
}

Failure TrialScoring::replaySuffix(const PlanData& plan, WalkState state, const Stop& from, Leg entry,
                                   std::size_t k, std::int64_t& score) const {
  const Stop* previous = &from;
  Leg leg = entry;
  for (std::size_t p = k; p < plan.stops.size(); ++p) {
    bool breach = false;
    if (Failure error = replayStep(state, *previous, leg, plan.stops[p], breach)) return error;
    if (breach) {
      score = OverloadPenalty;
      return {};
    }
    previous = &plan.stops[p];
    if (p + 1 < plan.stops.size()) leg = plan.legs[p];
  }
  score = finish(state, plan.startEta);
  return {};
}

Failure TrialScoring::replayDropThenSuffix(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                           WalkState state, const Stop& last, Leg legToDrop, std::size_t next,
                                           std::int64_t& score) const {
  bool breach = false;
  if (Failure error = replayStep(state, last, legToDrop, trip.drop, breach)) return error;
  if (breach) {
    score = OverloadPenalty;
    return {};
  }
  if (next == plan.stops.size()) {
    score = finish(state, plan.startEta);
    return {};
  }
  return replaySuffix(plan, state, trip.drop, legs.checkedFromDrop[next], next, score);
}

Failure TrialScoring::replayDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                  std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  for (std::size_t i = 1; i <= length; ++i) {
    if (deadline_.passed()) return deadlineFailure();
    if (i - 1 >= plan.prefixLength) {
      if (!plan.prefixBreach) return plan.prefixError;
      scores.push_back(OverloadPenalty);
      continue;
    }
    std::int64_t score = 0;
    if (Failure error = replayDropThenSuffix(plan, trip, legs, plan.prefix[i - 1], plan.stops[i - 1],
                                             legs.checkedToDrop[i - 1], i, score))
      return error;
    scores.push_back(score);
  }
  return {};
}

Failure TrialScoring::replayPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                            std::vector<std::int64_t>& scores) const {
  for (std::size_t i = 1; i <= plan.stops.size(); ++i) {
    if (deadline_.passed()) return deadlineFailure();
    if (Failure error = replayRow(plan, trip, legs, i, scores)) return error;
  }
  return {};
}

// The trials with the pickup at i, drop at j = i+1 .. L+1: the middle grows
// by node x = j-2 for each later drop.
Failure TrialScoring::replayRow(const PlanData& plan, const Trip& trip, const TripLegs& legs, std::size_t i,
                                std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  if (i - 1 >= plan.prefixLength) {
    if (!plan.prefixBreach) return plan.prefixError;
    scores.insert(scores.end(), length + 1 - i, OverloadPenalty);
    return {};
  }
  WalkState middle = plan.prefix[i - 1];
  bool breach = false;
  if (Failure error = replayStep(middle, plan.stops[i - 1], legs.checkedToPick[i - 1], trip.pick, breach))
    return error;
  if (breach) {
    scores.insert(scores.end(), length + 1 - i, OverloadPenalty);
    return {};
  }
  std::int64_t score = 0;
  if (Failure error = replayDropThenSuffix(plan, trip, legs, middle, trip.pick, trip.pickToDrop, i, score))
    return error;
  scores.push_back(score);
  const Stop* last = &trip.pick;
  Leg leg = i < length ? legs.checkedFromPick[i] : Leg{};
  for (std::size_t x = i; x < length; ++x) {
    if (Failure error = replayStep(middle, *last, leg, plan.stops[x], breach)) return error;
    if (breach) {
      scores.insert(scores.end(), length - x, OverloadPenalty);
      return {};
    }
    if (Failure error = replayDropThenSuffix(plan, trip, legs, middle, plan.stops[x], legs.checkedToDrop[x],
                                             x + 1, score))
      return error;
    scores.push_back(score);
    last = &plan.stops[x];
    if (x + 1 < length) leg = plan.legs[x];
  }
  return {};
}
