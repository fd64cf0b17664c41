#pragma once

#include <cstddef>
#include <cstdint>

#include "documents/VRP_instance.h"

// One trial insertion of a pickup node, a drop node or both into one plan.
// Indices count in the merged sequence; a field is ignored while its flag is
// false, so the all-zero value is "no insertion".
struct Insertion {
  bool pick = false;
  bool drop = false;
  std::int64_t pickIdx = 0;
  std::int64_t dropIdx = 0;
  Node pickNode = 0;
  Node dropNode = 0;
};

// What Next yields once the plan is used up: only a trial outside the contract
// (an index that position never meets, or both on one index) or a call past
// the end gets it. No real node is this negative-most value.
inline constexpr Node NoNode = INT64_MIN;

// A walk of a plan with a trial merged in, built on the fly: O(1) per step,
// no allocation, the plan never copied or changed.
// Invariants of a walk within the contract:
//   position == planIdx + hasPicked + hasDropped, 0 <= position <= planLen,
//   planLen == plan size + pick + drop.
struct PlanIterator {
  const Plan* plan = nullptr;  // not owned; must outlive the walk, unchanged
  Insertion insertion;
  std::int64_t planIdx = 0;   // next plan node to yield = plan nodes yielded
  std::int64_t position = 0;  // next merged position = nodes yielded
  bool hasPicked = false;
  bool hasDropped = false;
  std::int64_t planLen = 0;  // merged length, fixed when the walk is made

  bool HasNext() const { return position < planLen; }

  Node Next() {
    if (insertion.pick && position == insertion.pickIdx && !hasPicked) {
      hasPicked = true;
      ++position;
      return insertion.pickNode;
    }
    if (insertion.drop && position == insertion.dropIdx && !hasDropped) {
      hasDropped = true;
      ++position;
      return insertion.dropNode;
    }
    // position still advances past the end, so a broken trial's walk ends
    // after planLen calls instead of looping; planIdx keeps counting real nodes.
    ++position;
    if (static_cast<std::uint64_t>(planIdx) >= plan->size()) return NoNode;
    return (*plan)[static_cast<std::size_t>(planIdx++)];
  }
};

inline PlanIterator NewPlanIterator(const Plan& plan, Insertion insertion) {
  PlanIterator walk;
  walk.plan = &plan;
  walk.insertion = insertion;
  walk.planLen = static_cast<std::int64_t>(plan.size()) + (insertion.pick ? 1 : 0) + (insertion.drop ? 1 : 0);
  return walk;
}
