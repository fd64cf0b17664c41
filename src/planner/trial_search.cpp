// The driver's search for a delivery not started over every plan: plans
// that equal an earlier courier's are skipped (their trials all tie with
// it), and rows of trials that provably lose are pruned.
//
// With no negative weight, lateness grows with time at every node. If the
// drop never shortens the walk where it stands (for every pair a, b it may
// stand between: c(a, drop) + c(drop, b) >= c(a, b), c being service plus
// leg) and the leg into a final drop is not negative, each trial's walk
// reaches every node no earlier than the walk with the pickup alone, so that
// walk's time score (lateness plus half the elapsed time, loads aside) is at
// most every trial's of its row; with loads tested a trial scores that or
// MaxTimestampValue, so the smaller of the two is. The suffix's lateness is
// convex in the arrival, so the line through the plan's own arrival with the
// slope on the side of the pickup's arrival lies below it: an O(1) bound.
// Bounds prune only where every value is far from overflow, so differences
// compare as true values.
//
// Each plan is scored on its own into an answer: its best trial, unless rows
// were skipped against other plans' trials (the members' shared smallest
// difference), which leaves it open below the smallest bound skipped. The
// driver's best is then taken over the answers in courier order: rows left
// open can neither beat nor tie it where their bound lies above it, and an
// answer open at or below it is scored again in full. On the pool the next
// few deliveries are scored at once against the plans as they stand; when a
// delivery's turn comes, the plans changed since are scored again, and the
// answers left open against a plan that changed are checked as above.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "planner/fast_scoring.h"
#include "planner/magnitudes.h"

namespace {

// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;

// Upcoming deliveries scored at once at most, and answers held at most.
constexpr std::size_t MaxLookahead = 16;
constexpr std::size_t MaxAheadAnswers = std::size_t{1} << 16;

constexpr std::int64_t NoDifference = std::numeric_limits<std::int64_t>::max();

// A delivery's shared best, alone in its cache line: members of other deliveries never wait on it.
struct alignas(64) SharedBest {
  std::atomic<std::int64_t> value{std::numeric_limits<std::int64_t>::max()};
};

// Lowers the members' shared best to `difference` where that is smaller.
void shareBest(std::atomic<std::int64_t>& best, std::int64_t difference) {
  std::int64_t known = best.load(std::memory_order_relaxed);
  while (difference < known && !best.compare_exchange_weak(known, difference, std::memory_order_relaxed)) {
  }
}

// How many consecutive items a chunk takes: several chunks per member, so
// that plans of unequal length even out.
std::size_t chunkLength(std::size_t items, std::size_t members) {
  if (members <= 1) return std::max<std::size_t>(items, 1);
  return std::max<std::size_t>(1, items / (members * 8));
}

}  // namespace

bool TrialScoring::pruningHolds(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                std::int64_t currentPenalty) const {
  if (!plan.nonNegativeWeights || !trip.nonNegativeWeights) return false;
  if (magnitude(currentPenalty) >= PruningLimit) return false;
  const std::uint64_t weights = saturatingAdd(plan.weightSum, trip.weightSum);
  const std::uint64_t span =
      saturatingAdd(timeBound(plan, trip, legs), std::max(plan.toTimeMagnitude, trip.toTimeMagnitude));
  return saturatingMul(weights, span) < PruningLimit;
}

// At most the time score of the walk with the pickup alone at i; `state` is after the pickup.
std::int64_t TrialScoring::pickupOnlyBound(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                           const WalkState& state, std::size_t i) const {
  if (i == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[i];
  const std::int64_t arrival = state.eta + trip.pick.serviceTime + legs.fromPick[i];
  const std::int64_t slope = arrival >= suffix.ownArrival ? suffix.slopeAbove : suffix.slopeBelow;
  const std::int64_t lateness = suffix.ownLateness + slope * (arrival - suffix.ownArrival);
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return state.lateness + lateness + halve(lastStart - plan.startEta);
}

std::size_t TrialScoring::boundRows(const PlanData& plan, const Trip& trip, TripLegs& legs,
                                    SearchScratch& scratch) const {
  const std::size_t length = plan.stops.size();
  const Stop* stops = plan.stops.data();
  legs.rowBounds.resize(length);
  legs.afterPickup.resize(length);
  legs.pickupReached.resize(length);
  std::vector<std::uint8_t>& rowHolds = scratch.rowHolds;
  rowHolds.resize(length + 1);
  // Row i needs the drop not to shorten between the pickup and n(i), between
  // n(x) and n(x+1) for x = i..L-2, nor to cost below 0 after n(L-1).
  const std::int64_t pickToDrop = trip.pickToDrop.duration;
  const std::int64_t dropService = trip.drop.serviceTime;
  bool tailHolds = length < 2 || stops[length - 1].serviceTime + legs.toDrop[length - 1] >= 0;
  rowHolds[length] = trip.pick.serviceTime + pickToDrop >= 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (i + 2 <= length) {
      tailHolds = tailHolds && legs.toDrop[i] + dropService + legs.fromDrop[i + 1] >= plan.legs[i].duration;
    }
    rowHolds[i] = tailHolds && pickToDrop + dropService + legs.fromDrop[i] >= legs.fromPick[i];
  }
  std::size_t bestRow = 0;
  std::int64_t smallest = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    WalkState& middle = legs.afterPickup[i - 1];
    std::int64_t rowBound = MaxTimestampValue;  // every trial of the row breaches
    legs.pickupReached[i - 1] = throughPickup(plan, trip, legs, i, middle);
    if (legs.pickupReached[i - 1]) {
      rowBound = !rowHolds[i] ? NoBound : pickupOnlyBound(plan, trip, legs, middle, i);
      if (withCapacities_ && rowBound != NoBound) rowBound = std::min(rowBound, MaxTimestampValue);
    }
    legs.rowBounds[i - 1] = rowBound;
    if (rowBound != NoBound && (bestRow == 0 || rowBound < smallest)) {
      smallest = rowBound;
      bestRow = i;
    }
  }
  return bestRow;
}

TrialScoring::PlanAnswer TrialScoring::scorePlan(const PlanData& plan, const Trip& trip, std::int64_t current,
                                                 std::atomic<std::int64_t>* shared,
                                                 SearchScratch& scratch) const {
  PlanAnswer answer;
  answer.version = plan.version;
  answer.penalty = current;
  answer.error = scoreRows(plan, trip, current, shared, scratch, answer);
  return answer;
}

// Every trial of the plan in the driver's order, into answer.best (plan index 0).
Error TrialScoring::scoreRows(const PlanData& plan, const Trip& trip, std::int64_t current,
                              std::atomic<std::int64_t>* shared, SearchScratch& scratch,
                              PlanAnswer& answer) const {
  const std::size_t length = plan.stops.size();
  TripLegs& legs = scratch.legs;
  std::vector<std::int64_t>& scores = scratch.scores;
  BestTrial& best = answer.best;
  if (!prepareLegs(plan, trip, legs)) {
    ++scratch.replays;
    scores.clear();
    if (Error error = replayPickupsAndDrops(plan, trip, legs, scores)) return error;
    const std::int64_t* score = scores.data();
    for (std::size_t i = 1; i <= length; ++i) {
      considerRow(best, score, length + 1 - i, current, 0, i, i + 1);
      score += length + 1 - i;
    }
    if (shared != nullptr && best.recorded) shareBest(*shared, best.penaltyDiff);
    return {};
  }
  assert(plan.shortcut && "only a plan whose suffixes hold is scored in closed form");
  ++scratch.shortcuts;
  const bool pruned = pruningHolds(plan, trip, legs, current);
  // The row of least bound holds a trial the plan's best cannot exceed: the
  // smallest of its row's. Rows bounded above that cannot hold the best.
  std::size_t probeRow = 0;
  std::int64_t probe = NoDifference;
  if (pruned) {
    probeRow = boundRows(plan, trip, legs, scratch);
    if (probeRow != 0) {
      scratch.probeScores.resize(length + 1 - probeRow);
      shortcutRow(plan, trip, legs, probeRow, scratch.probeScores.data(), true);
      for (const std::int64_t score : scratch.probeScores)
        probe = std::min(probe, wrappingSub(score, current));
      if (shared != nullptr) shareBest(*shared, probe);
    }
  }
  for (std::size_t i = 1; i <= length; ++i) {
    // A closed-form row costs about a clock read: the clock every 64 rows.
    if (i % 64 == 1 && deadline_.passed()) return std::string(DeadlinePassedText);
    const std::int64_t* rowScores = scratch.probeScores.data();
    if (i != probeRow) {
      if (pruned && legs.rowBounds[i - 1] != NoBound) {
        // True values: no trial of the row has a smaller difference than this.
        const std::int64_t difference = legs.rowBounds[i - 1] - current;
        if (difference > probe || (best.recorded && difference >= best.penaltyDiff)) {
          ++scratch.prunedRows;
          continue;
        }
        if (shared != nullptr && difference > shared->load(std::memory_order_relaxed)) {
          ++scratch.prunedRows;
          answer.floor = std::min(answer.floor, difference);
          continue;
        }
      }
      scores.resize(length + 1 - i);
      shortcutRow(plan, trip, legs, i, scores.data(), pruned);
      rowScores = scores.data();
    }
    const std::int64_t before = best.recorded ? best.penaltyDiff : NoDifference;
    considerRow(best, rowScores, length + 1 - i, current, 0, i, i + 1);
    if (shared != nullptr && best.recorded && best.penaltyDiff < before) shareBest(*shared, best.penaltyDiff);
  }
  return {};
}

// A team for a search of this many trials, where one pays: below the
// threshold a call stays on the caller's thread.
WorkerTeam* TrialScoring::teamFor(std::size_t trials) {
  if (threadsWanted_ <= 1 || trials < parallelTrials_) return nullptr;
  if (!team_ || team_->size() == 1) {
    team_.reset();
    team_.emplace(threadsWanted_);  // idle workers only: none when every one is busy
  }
  if (team_->size() == 1) return nullptr;
  ++parallelSearches_;
  return &*team_;
}

void TrialScoring::expectDeliveries(std::vector<DeliveryPair> deliveries) {
  expected_ = std::move(deliveries);
  nextExpected_ = 0;
  aheadCount_ = 0;
}

// Scores the delivery of `trip` (the next expected one, where it is) and,
// with a team, the expected ones after it, against every plan as it stands.
void TrialScoring::scoreAhead(const Trip& trip, bool expected, const std::vector<std::int64_t>& penalties,
                              std::size_t trials) {
  const std::size_t holders = firstHolders_.size();
  const std::size_t first = expected ? nextExpected_ - 1 : 0;
  // About as many deliveries as keep the members busy while each plan
  // changed in between is scored again on the caller's thread; the pool
  // only where they hold enough trials.
  std::size_t count = 1;
  if (expected && threadsWanted_ > 1) {
    const std::size_t members = team_ ? team_->size() : threadsWanted_;
    count = lookahead_ != 0 ? lookahead_ : std::clamp<std::size_t>(2 * holders / members, 1, MaxLookahead);
    count =
        std::min({count, expected_.size() - first,
                  std::max<std::size_t>(1, MaxAheadAnswers / std::max<std::size_t>(planPool_.size(), 1))});
  }
  WorkerTeam* const team = teamFor(count * trials);
  if (team == nullptr) count = 1;
  const std::size_t members = team == nullptr ? 1 : team->size();
  aheadFirst_ = first;
  aheadCount_ = expected ? count : 0;  // out of turn: answers for this search only
  aheadPlans_ = planPool_.size();
  aheadTrips_.resize(count);
  aheadTrips_[0] = trip;
  for (std::size_t d = 1; d < count; ++d) {
    const DeliveryPair& delivery = expected_[aheadFirst_ + d];
    aheadTrips_[d] = makeTrip(true, delivery[0], delivery[1]);
  }
  aheadAnswers_.assign(count * aheadPlans_, PlanAnswer{});
  if (scratch_.size() < members) scratch_.resize(members);
  const auto shared = std::make_unique<SharedBest[]>(count);

  // Tasks t = d * holders + h: delivery d on the h-th plan, in courier order.
  const std::size_t tasks = count * holders;
  const std::size_t length = chunkLength(tasks, members);
  const std::size_t chunks = (tasks + length - 1) / length;
  auto chunk = [&](std::size_t c, SearchScratch& scratch) {
    const std::size_t end = std::min(tasks, (c + 1) * length);
    for (std::size_t t = c * length; t < end; ++t) {
      const std::size_t d = t / holders;
      const std::size_t k = firstHolders_[t % holders];
      const std::uint32_t id = courierPlans_[k];
      aheadAnswers_[d * aheadPlans_ + id] =
          scorePlan(*planPool_[id], aheadTrips_[d], penalties[k], &shared[d].value, scratch);
    }
  };
  if (team == nullptr) {
    for (std::size_t c = 0; c < chunks; ++c) chunk(c, scratch_[0]);
  } else {
    std::atomic<std::size_t> next{0};
    auto member = [&](std::size_t index) {
      for (std::size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
           c = next.fetch_add(1, std::memory_order_relaxed))
        chunk(c, scratch_[index]);
    };
    team->run(member);
  }
}

// The answer scored ahead of delivery d for this plan as it stands, against
// this penalty; null where there is none.
TrialScoring::PlanAnswer* TrialScoring::answerAhead(std::size_t d, std::uint32_t planId,
                                                    std::int64_t penalty) {
  if (planId >= aheadPlans_) return nullptr;
  PlanAnswer& answer = aheadAnswers_[d * aheadPlans_ + planId];
  if (answer.version != planPool_[planId]->version || answer.penalty != penalty) return nullptr;
  return &answer;
}

void TrialScoring::takeCounts() {
  for (SearchScratch& scratch : scratch_) {
    shortcuts_ += std::exchange(scratch.shortcuts, 0);
    replays_ += std::exchange(scratch.replays, 0);
    prunedRows_ += std::exchange(scratch.prunedRows, 0);
  }
}

Error TrialScoring::bestPickupAndDrop(Node pickNode, Node dropNode,
                                      const std::vector<std::int64_t>& penalties, BestTrial& best) {
  best = BestTrial{};
  // The next expected delivery, or one asked for out of turn, which ends the expectations.
  const bool expected =
      nextExpected_ < expected_.size() && expected_[nextExpected_] == DeliveryPair{pickNode, dropNode};
  if (expected) {
    ++nextExpected_;
  } else {
    expectDeliveries({});
  }
  const std::size_t index = nextExpected_ > 0 ? nextExpected_ - 1 : 0;
  const bool ahead = expected && aheadCount_ > 0 && index >= aheadFirst_ && index < aheadFirst_ + aheadCount_;

  // Which courier first holds each plan, and the trials there are to score.
  const std::uint64_t pass = ++searchPasses_;
  firstHolders_.clear();
  std::size_t trials = 0;
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanData& plan = *planPool_[courierPlans_[k]];
    if (plan.searchPass == pass) continue;
    plan.searchPass = pass;
    plan.searchCourier = k;
    firstHolders_.push_back(k);
    trials += plan.stops.size() * (plan.stops.size() + 1) / 2;
  }
  if (!ahead) scoreAhead(makeTrip(true, pickNode, dropNode), expected, penalties, trials);
  const std::size_t d = index - aheadFirst_;
  const Trip& trip = aheadTrips_[d];

  // Each courier's answer: the first holder's of each plan; a later holder
  // of an equal penalty ties with it throughout and is left out.
  struct Entry {
    std::size_t courier;
    PlanAnswer answer;
  };
  std::vector<Entry> entries;
  entries.reserve(firstHolders_.size());
  std::vector<std::size_t> missing;
  std::int64_t settledBest = NoDifference;
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    const std::uint32_t id = courierPlans_[k];
    const PlanData& plan = *planPool_[id];
    if (plan.searchCourier != k && penalties[plan.searchCourier] == penalties[k]) continue;
    entries.push_back({k, PlanAnswer{}});
    PlanAnswer* found = plan.searchCourier == k ? answerAhead(d, id, penalties[k]) : nullptr;
    if (found == nullptr) {
      missing.push_back(entries.size() - 1);
      continue;
    }
    entries.back().answer = std::move(*found);  // each plan's answer is taken once
    const PlanAnswer& answer = entries.back().answer;
    if (answer.settled() && answer.best.recorded)
      settledBest = std::min(settledBest, answer.best.penaltyDiff);
  }
  // Plans changed since they were scored ahead: scored now, against the best settled so far.
  std::atomic<std::int64_t> shared{settledBest};
  for (const std::size_t e : missing) {
    const std::size_t k = entries[e].courier;
    entries[e].answer = scorePlan(*planPool_[courierPlans_[k]], trip, penalties[k], &shared, scratch_[0]);
    ++rescored_;
  }
  takeCounts();
  for (const Entry& entry : entries) {
    if (entry.answer.error) return entry.answer.error;
  }
  // Answers left open at or below the best settled one are scored in full.
  std::int64_t bestKnown = NoDifference;
  bool anyKnown = false;
  for (const Entry& entry : entries) {
    if (entry.answer.settled() && entry.answer.best.recorded) {
      bestKnown =
          anyKnown ? std::min(bestKnown, entry.answer.best.penaltyDiff) : entry.answer.best.penaltyDiff;
      anyKnown = true;
    }
  }
  for (Entry& entry : entries) {
    if (entry.answer.settled() || (anyKnown && entry.answer.floor > bestKnown)) continue;
    std::atomic<std::int64_t> known{anyKnown ? bestKnown : NoDifference};
    entry.answer = scorePlan(*planPool_[courierPlans_[entry.courier]], trip, penalties[entry.courier], &known,
                             scratch_[0]);
    ++rescored_;
    takeCounts();
    if (entry.answer.error) return entry.answer.error;
    if (entry.answer.settled() && entry.answer.best.recorded &&
        (!anyKnown || entry.answer.best.penaltyDiff < bestKnown)) {
      bestKnown = entry.answer.best.penaltyDiff;
      anyKnown = true;
    }
  }
  // The driver's best over the settled answers in courier order; those left
  // open lie above it throughout.
  for (const Entry& entry : entries) {
    const PlanAnswer& answer = entry.answer;
    if (!answer.settled() || !answer.best.recorded) continue;
    if (best.recorded && answer.best.penaltyDiff >= best.penaltyDiff) continue;
    best = answer.best;
    best.planIdx = entry.courier;
  }
  return {};
}
