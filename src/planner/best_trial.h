#pragma once

// The driver's tie rule, in one place for every engine.

#include <cstddef>
#include <cstdint>

#include "base/wrapping.h"

// The best trial of one delivery so far, kept as the driver keeps it: the
// first trial is recorded, a later one replaces it only with a strictly
// smaller difference, so ties go to the earliest trial.
struct BestTrial {
  bool recorded = false;
  std::int64_t penaltyDiff = 0;  // wrapped
  std::int64_t penalty = 0;
  std::size_t planIdx = 0;
  std::size_t pickIdx = 0;
  std::size_t dropIdx = 0;
};

inline void considerTrial(BestTrial& best, std::int64_t penalty, std::int64_t currentPenalty,
                          std::size_t planIdx, std::size_t pickIdx, std::size_t dropIdx) {
  const std::int64_t penaltyDiff = wrappingSub(penalty, currentPenalty);
  if (best.recorded && penaltyDiff >= best.penaltyDiff) return;
  best = BestTrial{true, penaltyDiff, penalty, planIdx, pickIdx, dropIdx};
}
