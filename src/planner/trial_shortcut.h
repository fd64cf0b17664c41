#pragma once

// The shortcut: where no read of a plan's trials can fail and no time can
// overflow, each trial is its prefix state, the pickup and the middle walked
// once per row, the drop, and the suffix in closed form (the plan's
// suffixes and hinges). Functions of the plan's data, the trip, its legs
// and the engine's tables alone; they hold only for a plan whose
// `shortcut` is set and legs whose gather found every one inside.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "planner/plan_data.h"
#include "planner/trial_walk.h"

// Where pruning holds, what a lower bound of trials' scores must beat for
// them to be scored: rows bounded above it are skipped, and trials of the
// rows scored read their bound instead, which loses as they would.
// Differences above ownAbove or from ownFrom on cannot be the plan's best;
// those above sharedAbove (the members' shared best) leave the answer open
// below `floor`.
struct TrialCutoff {
  std::int64_t current = 0;
  std::int64_t ownAbove = std::numeric_limits<std::int64_t>::max();
  std::int64_t ownFrom = std::numeric_limits<std::int64_t>::max();
  std::int64_t sharedAbove = std::numeric_limits<std::int64_t>::max();
  std::int64_t floor = std::numeric_limits<std::int64_t>::max();
  bool restBounded = false;  // the drop never shortens the row's walk: its rest is bounded too

  // True where the plan's own trials show that trials scoring at least
  // `bound` cannot win: as rulesOut, without the shared best.
  bool ownRulesOut(std::int64_t bound) const {
    const std::int64_t difference = bound - current;  // true values, as pruning holds
    return difference > ownAbove || difference >= ownFrom;
  }
  // True where trials scoring at least `bound` can neither win nor tie.
  bool rulesOut(std::int64_t bound) {
    if (ownRulesOut(bound)) return true;
    const std::int64_t difference = bound - current;
    if (difference <= sharedAbove) return false;
    floor = std::min(floor, difference);
    return true;
  }
};

// State after the prefix n0..n(i-1) and the pickup; false on a breach there
// (a stop of the prefix is one where the shortcut holds). Inline: the
// bounding pass and every row take it.
inline bool throughPickup(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                          const TrialTables& tables, std::size_t i, WalkState& state) {
  if (i - 1 >= plan.prefixLength) return false;
  state = plan.prefix[i - 1];
  return !enter(state, plan.stops[i - 1], legs.toPick[i - 1], trip.pick, tables.windows);
}

// The L scores of a delivery under way, drop at i = 1..L, into `scores`.
void shortcutDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                   std::vector<std::int64_t>& scores);

// The L + 1 - i scores of the trials with the pickup at i, drop at j = i+1 .. L+1.
// With a cutoff (where pruning holds), the bounding pass ran on these legs and
// kept the walk to the pickup, and the trials it rules out are not searched for.
void shortcutRow(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                 std::size_t i, std::int64_t* out, TrialCutoff* cutoff = nullptr);

// Every row's scores, i = 1..L, each row's in drop order, into `scores`.
void shortcutPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                             const TrialTables& tables, std::vector<std::int64_t>& scores);
