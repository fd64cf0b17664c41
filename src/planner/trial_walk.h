#pragma once

// One step of a scoring walk as the engine takes it: the values `penalty`
// reads at a node, looked up once, and the operations it applies, in its
// order, each wrapping in two's complement.

#include <cstdint>

#include "base/wrapping.h"
#include "planner/model.h"
#include "planner/penalty_rule.h"
#include "planner/utils.h"

// Why reading one leg of the duration matrix fails, if it does.
enum class LegStatus : std::uint8_t { Inside, RowOutside, ColumnOutside };

struct Leg {
  std::int64_t duration = 0;  // truncated toward zero; 0 unless Inside
  LegStatus status = LegStatus::Inside;
};

struct StopWindow {
  std::int64_t toTime = 0;
  std::int64_t weight = 0;
};

// What the walk reads at one node, looked up once per plan change (plan
// nodes) or per delivery (its pickup and drop).
struct Stop {
  Node node = 0;
  std::int64_t maxFromTime = 0;  // latest window start, >= 0
  std::int64_t serviceTime = 0;
  std::int64_t demand = 0;  // 0 without capacities, so the room never moves
  std::uint32_t windowsBegin = 0;
  std::uint32_t windowsEnd = 0;
  bool demandInside = true;  // false only with capacities, for a node beyond NodeDemands
};

// The working values of `penalty` between two nodes of a walk.
struct WalkState {
  std::int64_t eta = 0;       // after the wait: service start at the last node handled
  std::int64_t lateness = 0;  // wrapped sum
  std::int64_t room = 0;      // load room left; a breach is < 0
};

// Wait for the latest window start, then charge the windows ending strictly before service.
inline void arrive(WalkState& state, const Stop& stop, const StopWindow* windows) {
  state.eta = Max(state.eta, stop.maxFromTime);
  for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
    if (chargesWindow(windows[w].toTime, state.eta)) {
      state.lateness = wrappingAdd(
          state.lateness, latenessCost(windowLateness(windows[w].toTime, state.eta), windows[w].weight));
    }
  }
}

// True on a breach.
inline bool load(WalkState& state, const Stop& stop) {
  state.room = wrappingSub(state.room, stop.demand);
  return state.room < 0;
}

// Service at `from`, then the leg, each added on its own as the walk adds them.
inline void travel(WalkState& state, const Stop& from, std::int64_t duration) {
  state.eta = wrappingAdd(wrappingAdd(state.eta, from.serviceTime), duration);
}

inline std::int64_t finish(const WalkState& state, std::int64_t startEta) {
  return planScore(state.lateness, elapsedHalf(state.eta, startEta));
}

// Service at `from`, the leg, then arriving at and loading `stop`: the whole
// step between two nodes. True on a breach at `stop`.
inline bool enter(WalkState& state, const Stop& from, std::int64_t duration, const Stop& stop,
                  const StopWindow* windows) {
  travel(state, from, duration);
  arrive(state, stop, windows);
  return load(state, stop);
}
