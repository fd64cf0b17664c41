#pragma once

// A plan's suffixes in closed form: the plan from node k to its end as a
// function of the arrival a at node k. Service at suffix node m starts at
// shift(m) + max(a, b(m)), so each window there costs W * (max(a, b) +
// shift - ToTime): a hinge in a. The suffix's lateness is base + a * (weights
// of the hinges below a) - (their weights times breakpoints), found with one
// binary search. Products and sums are taken mod 2^64, as the wrapping walk
// takes them, so any order gives the same bits; only comparisons need true
// values, which the callers' magnitude bound (MagnitudeLimit) ensures.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/wrapping.h"
#include "planner/trial_walk.h"
#include "planner/utils.h"

// Every arrival, service start, breakpoint and room of a shortcut walk stays
// below this in magnitude, so sums of two never overflow and comparisons see
// true values. A window ending at or after it is never late.
inline constexpr std::uint64_t MagnitudeLimit = std::uint64_t{1} << 62;

// One breakpoint of a suffix's lateness, with the sums of the hinges before it
// (breakpoints strictly ascending; a sentinel at INT64_MAX carries the totals).
struct Hinge {
  std::int64_t breakpoint = 0;
  std::int64_t weightBefore = 0;    // sum of W, wrapped
  std::int64_t weightedBefore = 0;  // sum of W * breakpoint, wrapped
};

// The plan from node k to its end, as a function of the arrival a at node k.
struct Suffix {
  std::int64_t latenessBase = 0;    // lateness(a) = base + a * weightBefore - weightedBefore
  std::int64_t shift = 0;           // sum of service and leg times from node k to the last node
  std::int64_t lastBreakpoint = 0;  // service at the last node starts at shift + max(a, this)
  std::int64_t maxLoad = 0;         // largest running demand sum from node k: a breach when room < it
  std::uint32_t hingesBegin = 0;
  std::uint32_t hingesEnd = 0;  // the sentinel's index
  // At the plan's own arrival at node k (where the prefix reaches it): the
  // lateness and its slopes just below and just above, for lower bounds.
  std::int64_t ownArrival = 0;
  std::int64_t ownLateness = 0;
  std::int64_t slopeBelow = 0;
  std::int64_t slopeAbove = 0;
};

// One halving of the search for the first hinge not below the arrival among
// `count` from `first`; with one left it moves nothing.
inline void halveHinges(const Hinge*& first, std::size_t& count, std::int64_t arrival) {
  const std::size_t half = count / 2;
  first += first[half].breakpoint < arrival ? half : 0;
  count -= half;
}

// The search's last step, once one hinge is left.
inline const Hinge* settleHinge(const Hinge* first, std::int64_t arrival) {
  return first + static_cast<std::size_t>(first->breakpoint < arrival);
}

// First hinge whose breakpoint is not below a; the sentinel stops the search.
inline const Hinge* hingeAt(const Hinge* first, std::size_t count, std::int64_t arrival) {
  while (count > 1) halveHinges(first, count, arrival);
  return settleHinge(first, arrival);
}

// The suffix's lateness at `arrival`, `hinge` being the one hingeAt finds there.
inline std::int64_t latenessAtHinge(const Suffix& suffix, const Hinge& hinge, std::int64_t arrival) {
  return wrappingSub(wrappingAdd(suffix.latenessBase, wrappingMul(arrival, hinge.weightBefore)),
                     hinge.weightedBefore);
}

inline std::int64_t suffixLateness(const Suffix& suffix, const Hinge* hinges, std::int64_t arrival) {
  return latenessAtHinge(
      suffix, *hingeAt(hinges + suffix.hingesBegin, suffix.hingesEnd - suffix.hingesBegin + 1, arrival),
      arrival);
}

// Where no weight is negative, at most the suffix's lateness at `arrival`:
// its tangent at the plan's own arrival, below it as the lateness is convex.
inline std::int64_t tangentLateness(const Suffix& suffix, std::int64_t arrival) {
  const std::int64_t slope = arrival >= suffix.ownArrival ? suffix.slopeAbove : suffix.slopeBelow;
  return suffix.ownLateness + slope * (arrival - suffix.ownArrival);
}

// Half the time from `startEta` to the service at the suffix's last node.
inline std::int64_t halfElapsedThrough(const Suffix& suffix, std::int64_t arrival, std::int64_t startEta) {
  return elapsedHalf(suffix.shift + Max(arrival, suffix.lastBreakpoint), startEta);
}

// At most the time score of a walk that reaches the suffix's first node at
// `arrival` with `lateness` so far: its lateness by the tangent, then its elapsed time.
inline std::int64_t suffixScoreBound(const Suffix& suffix, std::int64_t lateness, std::int64_t arrival,
                                     std::int64_t startEta) {
  return lateness + tangentLateness(suffix, arrival) + halfElapsedThrough(suffix, arrival, startEta);
}

// The suffixes of a plan whose last `count` nodes (never its first) the plan
// being built ends with too: built from those very nodes, they are the same.
struct SuffixTail {
  std::span<const Suffix> suffixes;
  std::span<const Hinge> hinges;
  std::size_t count = 0;
};

// Builds the suffixes of one plan from its stops and legs, a pure function
// of them; its scratch is kept between plans only to save allocations.
class SuffixBuilder {
 public:
  // Hinges of one plan's suffixes at most (1.5 MB): up to L^2 / 2 where few
  // waits bind; a plan of some hundred nodes fits, longer ones are replayed.
  static constexpr std::size_t HingeBudget = std::size_t{1} << 16;

  // suffixes[k] for k = 1..L-1 with their hinges; every leg must be inside
  // and every time within MagnitudeLimit. False, with both cleared, when the
  // hinges would pass HingeBudget.
  // The suffixes of `tail` are taken over, and the build goes on from there.
  [[nodiscard]] bool build(std::span<const Stop> stops, std::span<const Leg> legs, const StopWindow* windows,
                           std::vector<Suffix>& suffixes, std::vector<Hinge>& hinges,
                           const SuffixTail& tail = {});

 private:
  struct HingeTerm {
    std::int64_t breakpoint;
    std::int64_t weight;
  };
  // The terms of suffix k+1 moved back over the step to node k, whose wait absorbs earlier arrivals.
  void shiftTerms(std::int64_t maxFromTime, std::int64_t step);
  // Node k's own windows merged in; returns their sums for the base.
  void mergeWindows(const Stop& stop, const StopWindow* windows, std::int64_t& windowSum,
                    std::int64_t& weightTotal);

  std::vector<HingeTerm> terms_;  // of the suffix last built
  std::vector<HingeTerm> next_;
  std::vector<HingeTerm> windowTerms_;
};

// The suffixes' lateness at the plan's own arrival at each node (where its
// prefix reaches it) and the slopes just below and above, for lower bounds.
void settleOwnArrivals(std::span<const Stop> stops, std::span<const Leg> legs,
                       std::span<const WalkState> prefix, std::vector<Suffix>& suffixes,
                       const std::vector<Hinge>& hinges);
