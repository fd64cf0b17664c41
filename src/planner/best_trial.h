#pragma once

// The driver's tie rule, in one place for every engine.

#include <algorithm>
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

// considerTrial over the trials (pickIdx, firstDrop), (pickIdx, firstDrop + 1),
// ... of one row in that order: only the row's first smallest difference can
// be recorded, so it alone is considered.
inline void considerRow(BestTrial& best, const std::int64_t* penalties, std::size_t count,
                        std::int64_t currentPenalty, std::size_t planIdx, std::size_t pickIdx,
                        std::size_t firstDrop) {
  if (count == 0) return;
  std::size_t at = 0;
  std::int64_t smallest = wrappingSub(penalties[0], currentPenalty);
  for (std::size_t k = 1; k < count; ++k) {
    const std::int64_t difference = wrappingSub(penalties[k], currentPenalty);
    at = difference < smallest ? k : at;
    smallest = std::min(smallest, difference);
  }
  considerTrial(best, penalties[at], currentPenalty, planIdx, pickIdx, firstDrop + at);
}
