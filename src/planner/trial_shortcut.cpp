#include "planner/trial_shortcut.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The drop positions of one row, scored in batches: the middle is walked
// once and each position's state up to its suffix noted, then the suffixes'
// hinge searches run side by side, one level of all of them at a time, so
// that their reads overlap instead of waiting on each other. A trial's walk
// that reached `last` takes the drop next, then the plan from stops[next]
// on (none when next == L) in closed form.
class DropBatch {
 public:
  DropBatch(const Suffix* suffixes, const Hinge* hinges, const std::int64_t* fromDrop, std::size_t length,
            std::int64_t startEta, const Stop& drop, const StopWindow* windows, TrialCutoff* cutoff = nullptr)
      : suffixes_(suffixes),
        hinges_(hinges),
        fromDrop_(fromDrop),
        length_(length),
        startEta_(startEta),
        drop_(drop),
        windows_(windows),
        cutoff_(cutoff) {}
  DropBatch(const DropBatch&) = delete;
  DropBatch& operator=(const DropBatch&) = delete;
  ~DropBatch() { flush(); }

  // The trial whose walk reached `last` in `state`, with the drop next and
  // then the plan from stops[next] on; its score lands in *out by flush().
  void add(std::int64_t* out, WalkState state, const Stop& last, std::int64_t legToDrop, std::size_t next) {
    if (enter(state, last, legToDrop, drop_, windows_)) {
      *out = OverloadPenalty;
      return;
    }
    if (next == length_) {
      *out = finish(state, startEta_);
      return;
    }
    const Suffix& suffix = suffixes_[next];
    if (state.room < suffix.maxLoad) {
      *out = OverloadPenalty;
      return;
    }
    const std::int64_t arrival = state.eta + drop_.serviceTime + fromDrop_[next];
    const std::int64_t tail = halfElapsedThrough(suffix, arrival, startEta_);
    if (cutoff_ != nullptr) {
      const std::int64_t bound = state.lateness + tangentLateness(suffix, arrival) + tail;
      if (cutoff_->rulesOut(bound)) {
        *out = bound;
        return;
      }
    }
    Pending& pending = pending_[count_++];
    pending = {out, state.lateness, arrival, tail, &suffix};
    if (count_ == Capacity) flush();
  }

  // Where the row's walk has taken up `last` in `state` and goes on to
  // stops[next] (next < L), and the drop never shortens the walk where it
  // stands: true where no trial with its drop further on can pass the
  // cutoff. Their `count` scores then read the bound. Each of them reaches
  // every node no earlier than the walk with the pickup alone, so scores
  // at least that walk's, or OverloadPenalty on a breach where
  // `breaches` (capacities are tested).
  bool cutRest(std::int64_t* out, std::size_t count, const WalkState& state, const Stop& last,
               std::int64_t leg, std::size_t next, bool breaches) const {
    std::int64_t bound =
        suffixScoreBound(suffixes_[next], state.lateness, state.eta + last.serviceTime + leg, startEta_);
    if (breaches) bound = std::min(bound, OverloadPenalty);
    if (!cutoff_->rulesOut(bound)) return false;
    std::fill_n(out, count, bound);
    return true;
  }

  void flush() {
    const Hinge* first[Capacity];
    std::size_t size[Capacity];
    std::size_t largest = 0;
    for (std::size_t p = 0; p < count_; ++p) {
      first[p] = hinges_ + pending_[p].suffix->hingesBegin;
      size[p] = pending_[p].suffix->hingesEnd - pending_[p].suffix->hingesBegin + 1;
      largest = std::max(largest, size[p]);
    }
    // As hingeAt, in lock step: a search already down to one hinge halves
    // by nothing, and ceil(n / 2) keeps the largest the last to finish.
    while (largest > 1) {
      for (std::size_t p = 0; p < count_; ++p) halveHinges(first[p], size[p], pending_[p].arrival);
      largest -= largest / 2;
    }
    for (std::size_t p = 0; p < count_; ++p) {
      const Pending& pending = pending_[p];
      const std::int64_t lateness =
          latenessAtHinge(*pending.suffix, *settleHinge(first[p], pending.arrival), pending.arrival);
      *pending.out = wrappingAdd(wrappingAdd(pending.lateness, lateness), pending.tail);
    }
    count_ = 0;
  }

 private:
  static constexpr std::size_t Capacity = 16;
  struct Pending {
    std::int64_t* out;
    std::int64_t lateness;  // of the walk up to the drop
    std::int64_t arrival;   // at the suffix's first node
    std::int64_t tail;      // half the elapsed time to the last service
    const Suffix* suffix;
  };

  const Suffix* suffixes_;
  const Hinge* hinges_;
  const std::int64_t* fromDrop_;
  std::size_t length_;
  std::int64_t startEta_;
  const Stop& drop_;
  const StopWindow* windows_;
  TrialCutoff* cutoff_;
  Pending pending_[Capacity];
  std::size_t count_ = 0;
};

}  // namespace

void shortcutDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                   std::vector<std::int64_t>& scores) {
  const std::size_t length = plan.stops.size();
  scores.resize(length);
  DropBatch drops(plan.suffixes.data(), plan.hinges.data(), legs.fromDrop.data(), length, plan.startEta,
                  trip.drop, tables.windows);
  for (std::size_t i = 1; i <= length; ++i) {
    if (i - 1 >= plan.prefixLength) {
      scores[i - 1] = OverloadPenalty;
    } else {
      drops.add(&scores[i - 1], plan.prefix[i - 1], plan.stops[i - 1], legs.toDrop[i - 1], i);
    }
  }
}

void shortcutRow(const PlanData& plan, const Trip& trip, const TripLegs& legs, const TrialTables& tables,
                 std::size_t i, std::int64_t* out, TrialCutoff* cutoff) {
  const std::size_t length = plan.stops.size();
  const bool bounded = cutoff != nullptr;
  WalkState middle;
  const bool reached =
      bounded ? legs.pickupReached[i - 1] != 0 : throughPickup(plan, trip, legs, tables, i, middle);
  if (bounded && reached) middle = legs.afterPickup[i - 1];
  if (!reached) {
    std::fill_n(out, length + 1 - i, OverloadPenalty);
    return;
  }
  const Stop* stops = plan.stops.data();
  const StopWindow* planWindows = tables.windows;
  DropBatch drops(plan.suffixes.data(), plan.hinges.data(), legs.fromDrop.data(), length, plan.startEta,
                  trip.drop, planWindows, cutoff);
  const bool cutRest = cutoff != nullptr && cutoff->restBounded;
  drops.add(out++, middle, trip.pick, trip.pickToDrop.duration, i);
  // The middle takes up node x = j-2 for the trials j = i+2 .. L+1.
  const Stop* last = &trip.pick;
  std::int64_t leg = i < length ? legs.fromPick[i] : 0;
  for (std::size_t x = i; x < length; ++x) {
    if (enter(middle, *last, leg, stops[x], planWindows)) {
      std::fill_n(out, length - x, OverloadPenalty);
      return;
    }
    drops.add(out++, middle, stops[x], legs.toDrop[x], x + 1);
    last = &stops[x];
    if (x + 1 < length) {
      leg = plan.legs[x].duration;
      if (cutRest && drops.cutRest(out, length - x - 1, middle, *last, leg, x + 1, tables.withCapacities))
        return;
    }
  }
}

void shortcutPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                             const TrialTables& tables, std::vector<std::int64_t>& scores) {
  const std::size_t length = plan.stops.size();
  scores.resize(length * (length + 1) / 2);
  std::int64_t* out = scores.data();
  for (std::size_t i = 1; i <= length; ++i) {
    shortcutRow(plan, trip, legs, tables, i, out);
    out += length + 1 - i;
  }
}
