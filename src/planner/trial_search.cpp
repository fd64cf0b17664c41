// The driver's search for a delivery not started over every plan: plans
// that equal an earlier courier's are skipped (their trials all tie with
// it), and rows of trials that provably lose are pruned.
//
// With no negative weight, lateness grows with time at every node. If the
// drop never shortens the walk where it stands (for every pair a, b it may
// stand between: c(a, drop) + c(drop, b) >= c(a, b), c being service plus
// leg) and the leg into a final drop is not negative, each trial's walk
// reaches every node no earlier than the walk with the pickup alone, so that
// walk's time score (lateness plus half the elapsed time, loads aside) is at
// most every trial's of its row; with loads tested a trial scores that or
// MaxTimestampValue, so the smaller of the two is. The suffix's lateness is
// convex in the arrival, so the line through the plan's own arrival with the
// slope on the side of the pickup's arrival lies below it: an O(1) bound.
// Bounds prune only where every value is far from overflow, so differences
// compare as true values.
#include <algorithm>
#include <cassert>
#include <optional>

#include "planner/fast_scoring.h"
#include "planner/magnitudes.h"

namespace {

// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;

}  // namespace

bool TrialScoring::pruningHolds(const PlanData& plan, std::int64_t currentPenalty) const {
  if (!plan.nonNegativeWeights || !tripNonNegativeWeights_) return false;
  if (magnitude(currentPenalty) >= PruningLimit) return false;
  const std::uint64_t weights = saturatingAdd(plan.weightSum, tripWeightSum_);
  const std::uint64_t span =
      saturatingAdd(timeBound(plan, true), std::max(plan.toTimeMagnitude, tripToTimeMagnitude_));
  return saturatingMul(weights, span) < PruningLimit;
}

// At most the time score of the walk with the pickup alone at i; `state` is after the pickup.
std::int64_t TrialScoring::pickupOnlyBound(const PlanData& plan, const WalkState& state,
                                           std::size_t i) const {
  if (i == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[i];
  const std::int64_t arrival = state.eta + pick_.serviceTime + plan.fromPick[i];
  const std::int64_t slope = arrival >= suffix.ownArrival ? suffix.slopeAbove : suffix.slopeBelow;
  const std::int64_t lateness = suffix.ownLateness + slope * (arrival - suffix.ownArrival);
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return state.lateness + lateness + halve(lastStart - plan.startEta);
}

std::size_t TrialScoring::boundRows(PlanData& plan, std::int64_t currentPenalty, std::int64_t& smallest) {
  const std::size_t length = plan.stops.size();
  const Stop* stops = plan.stops.data();
  plan.rowBounds.resize(length);
  rowHolds_.resize(length + 1);
  // Row i needs the drop not to shorten between the pickup and n(i), between
  // n(x) and n(x+1) for x = i..L-2, nor to cost below 0 after n(L-1).
  const std::int64_t pickToDrop = pickToDrop_.duration;
  bool tailHolds = length < 2 || stops[length - 1].serviceTime + plan.toDrop[length - 1] >= 0;
  rowHolds_[length] = pick_.serviceTime + pickToDrop >= 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (i + 2 <= length) {
      tailHolds =
          tailHolds && plan.toDrop[i] + drop_.serviceTime + plan.fromDrop[i + 1] >= plan.legs[i].duration;
    }
    rowHolds_[i] = tailHolds && pickToDrop + drop_.serviceTime + plan.fromDrop[i] >= plan.fromPick[i];
  }
  std::size_t bestRow = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    WalkState middle;
    std::int64_t rowBound = MaxTimestampValue;  // every trial of the row breaches
    if (throughPickup(plan, i, middle)) {
      rowBound = !rowHolds_[i] ? NoBound : pickupOnlyBound(plan, middle, i);
      if (withCapacities_ && rowBound != NoBound) rowBound = std::min(rowBound, MaxTimestampValue);
    }
    plan.rowBounds[i - 1] = rowBound;
    if (rowBound != NoBound && (bestRow == 0 || rowBound - currentPenalty < smallest)) {
      smallest = rowBound - currentPenalty;
      bestRow = i;
    }
  }
  return bestRow;
}

Error TrialScoring::bestPickupAndDrop(Node pickNode, Node dropNode,
                                      const std::vector<std::int64_t>& penalties, BestTrial& best) {
  best = BestTrial{};
  prepareTrip(true, pickNode, dropNode);
  SearchProbe probe;
  if (Error error = prepareSearch(penalties, probe)) return error;
  const std::optional<std::int64_t> bound = probeBound(probe, penalties);
  // Second pass, in the driver's order.
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanData& plan = *planPool_[courierPlans_[k]];
    const bool shared = plan.searchCourier != k;
    // Every trial ties with the first holder's, which comes first.
    if (shared && penalties[plan.searchCourier] == penalties[k]) continue;
    if (Error error = searchPlan(plan, k, penalties[k], shared, bound, best)) return error;
  }
  return {};
}

// First pass: each plan's legs and mode, and the bounds of its rows, once
// per shared plan, for the first courier that holds it.
Error TrialScoring::prepareSearch(const std::vector<std::int64_t>& penalties, SearchProbe& probe) {
  const std::uint64_t pass = ++searchPasses_;
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanData& plan = *planPool_[courierPlans_[k]];
    if (plan.searchPass == pass) continue;
    if (deadline_.passed()) return std::string(DeadlinePassedText);
    plan.searchPass = pass;
    plan.searchCourier = k;
    plan.mode = !prepareLegs(plan, true)           ? PlanData::Mode::Replay
                : pruningHolds(plan, penalties[k]) ? PlanData::Mode::Pruned
                                                   : PlanData::Mode::Shortcut;
    if (plan.mode != PlanData::Mode::Pruned) continue;
    std::int64_t smallest = 0;
    const std::size_t row = boundRows(plan, penalties[k], smallest);
    if (row != 0 && (probe.row == 0 || smallest < probe.bound)) probe = SearchProbe{k, row, smallest};
  }
  return {};
}

// The row with the smallest bound holds a trial whose difference the best
// cannot exceed: the smallest of that row's; rows bounded above it cannot
// hold the best.
std::optional<std::int64_t> TrialScoring::probeBound(const SearchProbe& probe,
                                                     const std::vector<std::int64_t>& penalties) {
  if (probe.row == 0) return std::nullopt;
  const PlanData& plan = *planPool_[courierPlans_[probe.courier]];
  scores_.resize(plan.stops.size() + 1 - probe.row);
  shortcutRow(plan, probe.row, scores_.data());
  std::optional<std::int64_t> bound;
  for (const std::int64_t score : scores_) {
    const std::int64_t difference = wrappingSub(score, penalties[probe.courier]);
    if (!bound || difference < *bound) bound = difference;
  }
  return bound;
}

// Every trial of courier k's plan in the driver's order, into `best`.
Error TrialScoring::searchPlan(PlanData& plan, std::size_t k, std::int64_t current, bool shared,
                               std::optional<std::int64_t> bound, BestTrial& best) {
  const std::size_t length = plan.stops.size();
  if (plan.mode == PlanData::Mode::Replay) {
    ++replays_;
    scores_.clear();
    if (Error error = replayPickupsAndDrops(plan, scores_)) return error;
    const std::int64_t* score = scores_.data();
    for (std::size_t i = 1; i <= length; ++i) {
      for (std::size_t j = i + 1; j <= length + 1; ++j) considerTrial(best, *score++, current, k, i, j);
    }
    return {};
  }
  assert(plan.shortcut && "only a plan whose suffixes hold is scored in closed form");
  ++shortcuts_;
  // The bounds were proven against the first holder's penalty.
  const bool pruned = plan.mode == PlanData::Mode::Pruned && !shared;
  for (std::size_t i = 1; i <= length; ++i) {
    if (deadline_.passed()) return std::string(DeadlinePassedText);
    if (pruned && plan.rowBounds[i - 1] != NoBound) {
      // True values: no trial of the row has a smaller difference than this.
      const std::int64_t difference = plan.rowBounds[i - 1] - current;
      if ((bound && difference > *bound) || (best.recorded && difference >= best.penaltyDiff)) {
        ++prunedRows_;
        continue;
      }
    }
    scores_.resize(length + 1 - i);
    shortcutRow(plan, i, scores_.data());
    for (std::size_t j = i + 1; j <= length + 1; ++j)
      considerTrial(best, scores_[j - i - 1], current, k, i, j);
  }
  return {};
}
