// The shortcut: where no read of a plan's trials can fail and no time can
// overflow, each trial is its prefix state, the pickup and the middle walked
// once per row, the drop, and the suffix in closed form. A stop of the
// prefix is then always a breach.
#include <algorithm>

#include "planner/fast_scoring.h"

// The score of a trial whose walk reached `last` in `state`, with the drop
// next and then the plan from stops[next] on (none when next == L).
std::int64_t TrialScoring::dropThenSuffix(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                          WalkState state, const Stop& last, std::int64_t legToDrop,
                                          std::size_t next) const {
  if (enter(state, last, legToDrop, trip.drop, windows_.data())) return MaxTimestampValue;
  if (next == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[next];
  if (state.room < suffix.maxLoad) return MaxTimestampValue;
  const std::int64_t arrival = state.eta + trip.drop.serviceTime + legs.fromDrop[next];
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return wrappingAdd(wrappingAdd(state.lateness, suffixLateness(suffix, plan.hinges.data(), arrival)),
                     halve(lastStart - plan.startEta));
}

// State after the prefix n0..n(i-1) and the pickup; false on a breach there.
bool TrialScoring::throughPickup(const PlanData& plan, const Trip& trip, const TripLegs& legs, std::size_t i,
                                 WalkState& state) const {
  if (i - 1 >= plan.prefixLength) return false;
  state = plan.prefix[i - 1];
  return !enter(state, plan.stops[i - 1], legs.toPick[i - 1], trip.pick, windows_.data());
}

void TrialScoring::shortcutDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                 std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  scores.resize(length);
  for (std::size_t i = 1; i <= length; ++i) {
    scores[i - 1] = i - 1 >= plan.prefixLength
                        ? MaxTimestampValue
                        : dropThenSuffix(plan, trip, legs, plan.prefix[i - 1], plan.stops[i - 1],
                                         legs.toDrop[i - 1], i);
  }
}

void TrialScoring::shortcutRow(const PlanData& plan, const Trip& trip, const TripLegs& legs, std::size_t i,
                               std::int64_t* out) const {
  const std::size_t length = plan.stops.size();
  WalkState middle;
  if (!throughPickup(plan, trip, legs, i, middle)) {
    std::fill_n(out, length + 1 - i, MaxTimestampValue);
    return;
  }
  const Stop* stops = plan.stops.data();
  const StopWindow* planWindows = windows_.data();
  *out++ = dropThenSuffix(plan, trip, legs, middle, trip.pick, trip.pickToDrop.duration, i);
  // The middle takes up node x = j-2 for the trials j = i+2 .. L+1.
  const Stop* last = &trip.pick;
  std::int64_t leg = i < length ? legs.fromPick[i] : 0;
  for (std::size_t x = i; x < length; ++x) {
    if (enter(middle, *last, leg, stops[x], planWindows)) {
      std::fill_n(out, length - x, MaxTimestampValue);
      return;
    }
    *out++ = dropThenSuffix(plan, trip, legs, middle, stops[x], legs.toDrop[x], x + 1);
    last = &stops[x];
    if (x + 1 < length) leg = plan.legs[x].duration;
  }
}

void TrialScoring::shortcutPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                           std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  scores.resize(length * (length + 1) / 2);
  std::int64_t* out = scores.data();
  for (std::size_t i = 1; i <= length; ++i) {
    shortcutRow(plan, trip, legs, i, out);
    out += length + 1 - i;
  }
}
