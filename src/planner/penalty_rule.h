#pragma once

// The penalty rule, each part defined once: `penalty` (beside the driver in
// planner/insertion_heuristics.h) applies it literally, and the engine's walk,
// its suffix hinges and pruning bounds, and the explanation build on these
// parts rather than restate them. Every operation wraps in two's complement.

#include <cstdint>

#include "base/wrapping.h"
#include "documents/VRP_instance.h"

// A window charges when it ends strictly before the service start; one
// ending at the service start charges nothing.
inline bool chargesWindow(std::int64_t toTime, std::int64_t serviceStart) { return toTime < serviceStart; }

// A charging window's lateness and its cost: the lateness times the weight.
inline std::int64_t windowLateness(std::int64_t toTime, std::int64_t serviceStart) {
  return wrappingSub(serviceStart, toTime);
}
inline std::int64_t latenessCost(std::int64_t lateness, std::int64_t weight) {
  return wrappingMul(lateness, weight);
}

// The time half of the score: half the time from the first node's service
// start to the last node's, truncated toward zero.
inline std::int64_t elapsedHalf(std::int64_t lastServiceStart, std::int64_t firstServiceStart) {
  return halve(wrappingSub(lastServiceStart, firstServiceStart));
}

// A plan's score without a breach: the summed window costs plus the time half.
inline std::int64_t planScore(std::int64_t lateness, std::int64_t halfElapsed) {
  return wrappingAdd(lateness, halfElapsed);
}

// A plan whose load room falls below zero at any node scores this instead,
// whatever its times: no plan without a breach is taken to score more.
inline constexpr std::int64_t OverloadPenalty = MaxTimestampValue;
