/*
 * Scores trial insertions by resuming a plan's saved walk at the stop before the insertion and
 * stepping through everything after it. The two entry points loop over the insertion index i and
 * append scores in trial order, so a score's position in the list identifies its trial. Walk
 * states are passed down by value, which lets one saved state serve many trials. A breach settles
 * a trial at OverloadPenalty and scoring goes on, whereas a failed read or a passed deadline ends
 * the whole call, leaving the scores appended so far in place.
 */
#include "planner/trial_replay.h"

#include <cstddef>

#include "planner/messages.h"

Failure legFailure(const VehicleRoutingProblemInstance& instance, Node from, Node to, LegStatus status) {
  const auto& matrix = instance.CarDurationMatrix;
  // Must come first: the line below indexes the matrix by `from`, which is valid only once the row
  // is known to exist.
  if (status == LegStatus::RowOutside) return limitFailure(nodeOutsideRowsText(from, matrix.size()));
  return limitFailure(nodeOutsideRowText(to, from, matrix[static_cast<std::size_t>(from)].size()));
}

Failure demandFailure(const VehicleRoutingProblemInstance& instance, Node node) {
  return limitFailure(nodeOutsideText("node_demands", node, instance.NodeDemands.size()));
}

namespace {

// The leg, then the node's demand, as the walk reads them; then the step.
Failure replayStep(const TrialTables& tables, WalkState& state, const Stop& from, Leg leg, const Stop& stop,
                   bool& breach) {
  if (leg.status != LegStatus::Inside) return legFailure(*tables.instance, from.node, stop.node, leg.status);
  if (!stop.demandInside) return demandFailure(*tables.instance, stop.node);
  breach = enter(state, from, leg.duration, stop, tables.windows);
  return {};
}

// Walks from `from` over `entry` into stops[k] and on to the plan's end.
Failure replaySuffix(const PlanData& plan, const TrialTables& tables, WalkState state, const Stop& from,
                     Leg entry, std::size_t k, std::int64_t& score) {
  const Stop* previous = &from;
  Leg leg = entry;
  for (std::size_t p = k; p < plan.stops.size(); ++p) {
    bool breach = false;
    if (Failure error = replayStep(tables, state, *previous, leg, plan.stops[p], breach)) return error;
    if (breach) {
      // The penalty replaces any lateness gathered so far, and the walk ends here, so an
      // unreadable leg further on is not reported.
      score = OverloadPenalty;
      return {};
    }
    previous = &plan.stops[p];
    // There is one leg fewer than stops, so the last stop has none to load.
    if (p + 1 < plan.stops.size()) leg = plan.legs[p];
  }
  score = finish(state, plan.startEta);
  return {};
}

// The drop after `last`, then the plan from stops[next] on (none when next == L).
Failure replayDropThenSuffix(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                             const TrialTables& tables, WalkState state, const Stop& last, Leg legToDrop,
                             std::size_t next, std::int64_t& score) {
  bool breach = false;
  if (Failure error = replayStep(tables, state, last, legToDrop, trip.drop, breach)) return error;
  if (breach) {
    score = OverloadPenalty;
    return {};
  }
  // With the drop last there is no onward leg, and checkedFromDrop[next] would be past the end.
  if (next == plan.stops.size()) {
    score = finish(state, plan.startEta);
    return {};
  }
  return replaySuffix(plan, tables, state, trip.drop, legs.checkedFromDrop[next], next, score);
}

// The trials with the pickup at i, drop at j = i+1 .. L+1: the middle grows
// by node x = j-2 for each later drop.
Failure replayRow(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                  std::size_t i, std::vector<std::int64_t>& scores) {
  const std::size_t length = plan.stops.size();
  if (i - 1 >= plan.prefixLength) {
    if (!plan.prefixBreach) return plan.prefixError;
    // Every drop position of this row shares the breached prefix. With L = 4 and i = 2 that is j =
    // 3, 4, 5, so 4 + 1 - 2 = 3 penalties.
    scores.insert(scores.end(), length + 1 - i, OverloadPenalty);
    return {};
  }
  // A copy, since the row advances it while later rows still need the saved state.
  WalkState middle = plan.prefix[i - 1];
  bool breach = false;
  if (Failure error =
          replayStep(tables, middle, plan.stops[i - 1], legs.checkedToPick[i - 1], trip.pick, breach))
    return error;
  if (breach) {
    scores.insert(scores.end(), length + 1 - i, OverloadPenalty);
    return {};
  }
  std::int64_t score = 0;
  if (Failure error =
          replayDropThenSuffix(plan, trip, legs, tables, middle, trip.pick, trip.pickToDrop, i, score))
    return error;
  scores.push_back(score);
  const Stop* last = &trip.pick;
  // At i == L no plan node follows the pickup; the empty leg is never read because the loop below
  // does not run.
  Leg leg = i < length ? legs.checkedFromPick[i] : Leg{};
  for (std::size_t x = i; x < length; ++x) {
    if (Failure error = replayStep(tables, middle, *last, leg, plan.stops[x], breach)) return error;
    if (breach) {
      // Drops before x are already scored. With L = 4, i = 2 and a breach at x = 3, j = 3 and 4
      // are done and 4 - 3 = 1 remains.
      scores.insert(scores.end(), length - x, OverloadPenalty);
      return {};
    }
    if (Failure error = replayDropThenSuffix(plan, trip, legs, tables, middle, plan.stops[x],
                                             legs.checkedToDrop[x], x + 1, score))
      return error;
    scores.push_back(score);
    last = &plan.stops[x];
    if (x + 1 < length) leg = plan.legs[x];
  }
  return {};
}

}  // namespace

Failure replayDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                    std::vector<std::int64_t>& scores) {
  const std::size_t length = plan.stops.size();
  for (std::size_t i = 1; i <= length; ++i) {
    if (tables.deadline->passed()) return deadlineFailure();
    if (i - 1 >= plan.prefixLength) {
      if (!plan.prefixBreach) return plan.prefixError;
      // One trial per i here, so one penalty keeps the list aligned.
      scores.push_back(OverloadPenalty);
      continue;
    }
    std::int64_t score = 0;
    if (Failure error = replayDropThenSuffix(plan, trip, legs, tables, plan.prefix[i - 1], plan.stops[i - 1],
                                             legs.checkedToDrop[i - 1], i, score))
      return error;
    scores.push_back(score);
  }
  return {};
}

Failure replayPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                              const TrialTables& tables, std::vector<std::int64_t>& scores) {
  for (std::size_t i = 1; i <= plan.stops.size(); ++i) {
    // Checked once per row, so up to L trials run between two checks.
    if (tables.deadline->passed()) return deadlineFailure();
    if (Failure error = replayRow(plan, trip, legs, tables, i, scores)) return error;
  }
  return {};
}
