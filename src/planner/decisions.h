#pragma once

// Why each delivery went where it did: the driver's run again, with every
// courier's best trial kept beside the one chosen. The choices are the
// driver's own (same order, same trials, same tie rule), so applying them in
// order with Insert gives the planner's plans.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "documents/VRP_instance.h"
#include "planner/insertion_heuristics.h"

enum class DeliveryKind : std::uint8_t { InProgress, NotStarted };

// Why a courier offers no trial worth listing.
enum class NoTrialReason : std::uint8_t {
  EmptyPlan,     // no node to place behind
  OverCapacity,  // every trial breaches the courier's capacity
  WalkFails,     // a trial's walk reads beyond the data; the text says where
};

// Where a trial puts a delivery: [drop] for one under way, [pickup, drop]
// otherwise, as Insertion counts them. Held in place: a run lists one per
// courier and delivery.
class Positions {
 public:
  Positions() = default;
  Positions(std::size_t drop) : at_{drop, 0}, size_(1) {}
  Positions(std::size_t pickup, std::size_t drop) : at_{pickup, drop}, size_(2) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::size_t* begin() const { return at_.data(); }
  const std::size_t* end() const { return at_.data() + size_; }
  std::size_t operator[](std::size_t index) const { return at_[index]; }
  std::size_t back() const { return at_[size_ - 1]; }

  friend bool operator==(const Positions&, const Positions&) = default;
  friend std::strong_ordering operator<=>(const Positions& a, const Positions& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<std::size_t, 2> at_{};
  std::uint8_t size_ = 0;
};

// Another courier's best trial (the earliest on ties), or why it has none;
// for a delivery under way another drop position on its own courier.
struct Alternative {
  std::size_t courier = 0;
  std::optional<NoTrialReason> reason;  // set: no positions, no difference
  Positions positions;
  std::int64_t difference = 0;  // wrapped, as the driver compares it
  std::string text;             // WalkFails: the failure's text
};

struct Decision {
  std::size_t order = 0;  // place in the driver's order, under way first
  DeliveryKind kind = DeliveryKind::NotStarted;
  DeliveryPair delivery{};
  std::int64_t sortKey = 0;  // the drop node's latest window start; 0: none, sorted last
  // False only for the delivery that ended the run without a place: then
  // courier, positions and difference mean nothing.
  bool placed = true;
  std::size_t courier = 0;
  Positions positions;
  std::int64_t difference = 0;
  std::vector<Alternative> alternatives;  // trials best first (difference, then courier), then the reasons
  std::optional<std::int64_t> margin;     // best listed trial's difference less the choice's
};

// A delivery the driver skips because its drop node already stands in a plan.
enum class PlannedAt : std::uint8_t { Start, PreviousPlan };
struct SetAside {
  DeliveryKind kind = DeliveryKind::NotStarted;
  DeliveryPair delivery{};
  PlannedAt where = PlannedAt::Start;
  std::size_t courier = 0;  // whose start or previous plan holds the drop node
};

struct PlanDecisions {
  std::vector<Decision> decisions;
  std::vector<SetAside> setAside;  // in the order the driver meets them
  std::vector<Plan> plans;         // the plans the decisions make
  Failure ending;                  // set where the run ends as the planner's ends, with its failure
};

struct DecisionOptions {
  ScoringEngine engine = ScoringEngine::Fast;
  // Alternatives kept per decision, the best ones; the margin is taken before the cap.
  std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max();
  Deadline deadline = Deadline::never();
  // On a team of the pool (`threads` and `fromTrials` as for the planner's
  // search) the couriers' bests for the next few deliveries are scored at
  // once and the alternatives made after the run; the decisions are the same.
  ParallelSearch parallel;
};

// The driver's run with its decisions. Where the planner fails, `ending`
// holds its failure and the decisions stop there: the last one unplaced
// where a delivery found no place or a trial's walk failed.
[[nodiscard]] PlanDecisions planDecisions(VehicleRoutingProblemInstance instance,
                                          const DecisionOptions& options = {});
