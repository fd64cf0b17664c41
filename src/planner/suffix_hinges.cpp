#include "planner/suffix_hinges.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

// Suffix k from suffix k+1: with c the service and leg time from node k to
// k+1, a hinge at b of suffix k+1 sits at max(maxFromTime(k), b - c) for
// suffix k (the wait at node k absorbs earlier arrivals), which keeps the
// order, so one pass merges node k's own windows in. O(L + W log W) per suffix.
bool SuffixBuilder::build(std::span<const Stop> stops, std::span<const Leg> legs, const StopWindow* windows,
                          std::vector<Suffix>& suffixes, std::vector<Hinge>& hinges, const SuffixTail& tail) {
  const std::size_t length = stops.size();
  suffixes.assign(length, Suffix{});
  hinges.clear();
  if (length < 2) return true;

  std::int64_t windowSum = 0;    // sum of W * (ToTime - shift to the window's node), wrapped
  std::int64_t weightTotal = 0;  // sum of W, wrapped
  std::int64_t shift = 0;
  std::int64_t lastBreakpoint = 0;
  std::int64_t maxLoad = 0;
  terms_.clear();
  std::size_t next = length - 1;  // the suffix to build next
  if (tail.count > 0 && tail.count < length && tail.count < tail.suffixes.size()) {
    // The tail's suffixes were built first, so their hinges lead the list;
    // the sentinel of the earliest holds the running sums, and its hinges
    // the terms (those of weight 0 add nothing to any later hinge).
    const std::size_t first = length - tail.count;
    const std::size_t from = tail.suffixes.size() - tail.count;
    const Suffix& boundary = tail.suffixes[from];
    hinges.assign(tail.hinges.begin(), tail.hinges.begin() + boundary.hingesEnd + 1);
    std::copy(tail.suffixes.begin() + static_cast<std::ptrdiff_t>(from), tail.suffixes.end(),
              suffixes.begin() + static_cast<std::ptrdiff_t>(first));
    const Hinge& sentinel = hinges[boundary.hingesEnd];
    weightTotal = sentinel.weightBefore;
    windowSum = wrappingSub(sentinel.weightedBefore, boundary.latenessBase);
    shift = boundary.shift;
    lastBreakpoint = boundary.lastBreakpoint;
    maxLoad = boundary.maxLoad;
    for (std::uint32_t h = boundary.hingesBegin; h < boundary.hingesEnd; ++h)
      terms_.push_back(
          {hinges[h].breakpoint, wrappingSub(hinges[h + 1].weightBefore, hinges[h].weightBefore)});
    next = first - 1;
  }
  for (std::size_t k = next; k >= 1; --k) {
    const Stop& stop = stops[k];
    next_.clear();
    if (k == length - 1) {
      lastBreakpoint = stop.maxFromTime;
      maxLoad = stop.demand;
    } else {
      const std::int64_t step = wrappingAdd(stop.serviceTime, legs[k].duration);
      shiftTerms(stop.maxFromTime, step);
      windowSum = wrappingSub(windowSum, wrappingMul(step, weightTotal));
      shift += step;
      lastBreakpoint = Max(stop.maxFromTime, lastBreakpoint - step);
      maxLoad = stop.demand + Max(0, maxLoad);
    }
    mergeWindows(stop, windows, windowSum, weightTotal);

    Suffix& suffix = suffixes[k];
    suffix.shift = shift;
    suffix.lastBreakpoint = lastBreakpoint;
    suffix.maxLoad = maxLoad;
    suffix.hingesBegin = static_cast<std::uint32_t>(hinges.size());
    std::int64_t weightBefore = 0;
    std::int64_t weightedBefore = 0;
    for (const HingeTerm& term : next_) {
      if (term.weight == 0) continue;  // weights that cancel out
      hinges.push_back({term.breakpoint, weightBefore, weightedBefore});
      weightBefore = wrappingAdd(weightBefore, term.weight);
      weightedBefore = wrappingAdd(weightedBefore, wrappingMul(term.weight, term.breakpoint));
    }
    suffix.hingesEnd = static_cast<std::uint32_t>(hinges.size());
    assert(std::is_sorted(hinges.begin() + suffix.hingesBegin, hinges.end(),
                          [](const Hinge& a, const Hinge& b) { return a.breakpoint <= b.breakpoint; }) &&
           "a suffix's breakpoints strictly ascend");
    hinges.push_back({std::numeric_limits<std::int64_t>::max(), weightBefore, weightedBefore});
    suffix.latenessBase = wrappingSub(weightedBefore, windowSum);
    std::swap(terms_, next_);
    if (hinges.size() > HingeBudget) {
      suffixes.clear();
      hinges.clear();
      return false;
    }
  }
  return true;
}

void SuffixBuilder::shiftTerms(std::int64_t maxFromTime, std::int64_t step) {
  for (const HingeTerm& term : terms_) {
    const std::int64_t breakpoint = Max(maxFromTime, term.breakpoint - step);
    if (!next_.empty() && next_.back().breakpoint == breakpoint) {
      next_.back().weight = wrappingAdd(next_.back().weight, term.weight);
    } else {
      next_.push_back({breakpoint, term.weight});
    }
  }
}

// Sorted, then merged: O(W log W + H), where inserting the windows one by
// one would cost O(W * H) on a node with many.
void SuffixBuilder::mergeWindows(const Stop& stop, const StopWindow* windows, std::int64_t& windowSum,
                                 std::int64_t& weightTotal) {
  windowTerms_.clear();
  for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
    const StopWindow& window = windows[w];
    // Costs nothing, or never late: service starts below MagnitudeLimit.
    if (window.weight == 0 || window.toTime >= static_cast<std::int64_t>(MagnitudeLimit)) continue;
    windowTerms_.push_back({Max(stop.maxFromTime, window.toTime), window.weight});
    windowSum = wrappingAdd(windowSum, wrappingMul(window.weight, window.toTime));
    weightTotal = wrappingAdd(weightTotal, window.weight);
  }
  if (windowTerms_.empty()) return;
  std::sort(windowTerms_.begin(), windowTerms_.end(),
            [](const HingeTerm& a, const HingeTerm& b) { return a.breakpoint < b.breakpoint; });
  terms_.clear();  // taken up into next_ already: free for the merge
  auto take = [&](const HingeTerm& term) {
    if (!terms_.empty() && terms_.back().breakpoint == term.breakpoint) {
      terms_.back().weight = wrappingAdd(terms_.back().weight, term.weight);
    } else {
      terms_.push_back(term);
    }
  };
  auto shifted = next_.begin();
  for (const HingeTerm& term : windowTerms_) {
    for (; shifted != next_.end() && shifted->breakpoint <= term.breakpoint; ++shifted) take(*shifted);
    take(term);
  }
  for (; shifted != next_.end(); ++shifted) take(*shifted);
  std::swap(terms_, next_);
}

// With no negative weight the lateness is convex, so each slope gives a line below it.
void settleOwnArrivals(std::span<const Stop> stops, std::span<const Leg> legs,
                       std::span<const WalkState> prefix, std::vector<Suffix>& suffixes,
                       const std::vector<Hinge>& hinges) {
  for (std::size_t k = 1; k < suffixes.size() && k - 1 < prefix.size(); ++k) {
    Suffix& suffix = suffixes[k];
    const std::int64_t arrival = prefix[k - 1].eta + stops[k - 1].serviceTime + legs[k - 1].duration;
    const Hinge* hinge =
        hingeAt(hinges.data() + suffix.hingesBegin, suffix.hingesEnd - suffix.hingesBegin + 1, arrival);
    suffix.ownArrival = arrival;
    suffix.ownLateness = latenessAtHinge(suffix, *hinge, arrival);
    suffix.slopeBelow = hinge->weightBefore;
    suffix.slopeAbove = hinge->breakpoint == arrival ? hinge[1].weightBefore : hinge->weightBefore;
  }
}
