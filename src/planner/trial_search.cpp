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
#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <optional>
#include <utility>

#include "planner/fast_scoring.h"
#include "planner/magnitudes.h"

namespace {

// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;

}  // namespace

namespace {

std::size_t chunkLength(std::size_t items, WorkerTeam* team);

// Lowers the members' shared best to `difference` where that is smaller.
void shareBest(std::atomic<std::int64_t>& best, std::int64_t difference) {
  std::int64_t known = best.load(std::memory_order_relaxed);
  while (difference < known && !best.compare_exchange_weak(known, difference, std::memory_order_relaxed)) {
  }
}

}  // namespace

bool TrialScoring::pruningHolds(const PlanData& plan, std::int64_t currentPenalty) const {
  if (!plan.nonNegativeWeights || !tripNonNegativeWeights_) return false;
  if (magnitude(currentPenalty) >= PruningLimit) return false;
  const std::uint64_t weights = saturatingAdd(plan.weightSum, tripWeightSum_);
  const std::uint64_t span =
      saturatingAdd(timeBound(plan, true), std::max(plan.toTimeMagnitude, tripToTimeMagnitude_));
  return saturatingMul(weights, span) < PruningLimit;
}

// At most the time score of the walk with the pickup alone at i; `state` is after the pickup.
std::int64_t TrialScoring::pickupOnlyBound(const PlanData& plan, const WalkState& state,
                                           std::size_t i) const {
  if (i == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[i];
  const std::int64_t arrival = state.eta + pick_.serviceTime + plan.fromPick[i];
  const std::int64_t slope = arrival >= suffix.ownArrival ? suffix.slopeAbove : suffix.slopeBelow;
  const std::int64_t lateness = suffix.ownLateness + slope * (arrival - suffix.ownArrival);
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return state.lateness + lateness + halve(lastStart - plan.startEta);
}

std::size_t TrialScoring::boundRows(PlanData& plan, std::int64_t currentPenalty, std::int64_t& smallest,
                                    SearchScratch& scratch) const {
  const std::size_t length = plan.stops.size();
  const Stop* stops = plan.stops.data();
  plan.rowBounds.resize(length);
  std::vector<std::uint8_t>& rowHolds = scratch.rowHolds;
  rowHolds.resize(length + 1);
  // Row i needs the drop not to shorten between the pickup and n(i), between
  // n(x) and n(x+1) for x = i..L-2, nor to cost below 0 after n(L-1).
  const std::int64_t pickToDrop = pickToDrop_.duration;
  bool tailHolds = length < 2 || stops[length - 1].serviceTime + plan.toDrop[length - 1] >= 0;
  rowHolds[length] = pick_.serviceTime + pickToDrop >= 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (i + 2 <= length) {
      tailHolds =
          tailHolds && plan.toDrop[i] + drop_.serviceTime + plan.fromDrop[i + 1] >= plan.legs[i].duration;
    }
    rowHolds[i] = tailHolds && pickToDrop + drop_.serviceTime + plan.fromDrop[i] >= plan.fromPick[i];
  }
  std::size_t bestRow = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    WalkState middle;
    std::int64_t rowBound = MaxTimestampValue;  // every trial of the row breaches
    if (throughPickup(plan, i, middle)) {
      rowBound = !rowHolds[i] ? NoBound : pickupOnlyBound(plan, middle, i);
      if (withCapacities_ && rowBound != NoBound) rowBound = std::min(rowBound, MaxTimestampValue);
    }
    plan.rowBounds[i - 1] = rowBound;
    if (rowBound != NoBound && (bestRow == 0 || rowBound - currentPenalty < smallest)) {
      smallest = rowBound - currentPenalty;
      bestRow = i;
    }
  }
  return bestRow;
}

Error TrialScoring::bestPickupAndDrop(Node pickNode, Node dropNode,
                                      const std::vector<std::int64_t>& penalties, BestTrial& best) {
  best = BestTrial{};
  prepareTrip(true, pickNode, dropNode);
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
  WorkerTeam* const team = teamFor(trials);
  const std::size_t members = team == nullptr ? 1 : team->size();
  if (scratch_.size() < members) scratch_.resize(members);

  SearchProbe probe;
  if (Error error = prepareSearch(penalties, team, probe)) return error;
  const std::optional<std::int64_t> bound = probeBound(probe, penalties, scratch_[0]);
  Error error = searchPlans(penalties, team, bound, best);
  for (SearchScratch& scratch : scratch_) {
    shortcuts_ += std::exchange(scratch.shortcuts, 0);
    replays_ += std::exchange(scratch.replays, 0);
    prunedRows_ += std::exchange(scratch.prunedRows, 0);
  }
  return error;
}

// Runs chunk(c, scratch) for c = 0 .. chunks-1, on the team's members where there is one.
template <typename Chunk>
void TrialScoring::forEachChunk(WorkerTeam* team, std::size_t chunks, Chunk& chunk) {
  if (team == nullptr) {
    for (std::size_t c = 0; c < chunks; ++c) chunk(c, scratch_[0]);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto member = [&](std::size_t index) {
    for (std::size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
         c = next.fetch_add(1, std::memory_order_relaxed))
      chunk(c, scratch_[index]);
  };
  team->run(member);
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

namespace {
// How many consecutive items a chunk takes: several chunks per member, so
// that plans of unequal length even out.
std::size_t chunkLength(std::size_t items, WorkerTeam* team) {
  if (team == nullptr) return std::max<std::size_t>(items, 1);
  return std::max<std::size_t>(1, items / (team->size() * 8));
}
}  // namespace

// First pass: each plan's legs and mode, and the bounds of its rows, once
// per shared plan, for the first courier that holds it. The probe is the
// row of smallest bound, the earliest on ties, as a walk in courier order finds.
Error TrialScoring::prepareSearch(const std::vector<std::int64_t>& penalties, WorkerTeam* team,
                                  SearchProbe& probe) {
  const std::size_t length = chunkLength(firstHolders_.size(), team);
  const std::size_t chunks = (firstHolders_.size() + length - 1) / length;
  std::vector<SearchProbe> probes(chunks);
  std::vector<Error> errors(chunks);
  auto chunk = [&](std::size_t c, SearchScratch& scratch) {
    const std::size_t end = std::min(firstHolders_.size(), (c + 1) * length);
    for (std::size_t h = c * length; h < end; ++h) {
      if (deadline_.passed()) {
        errors[c] = std::string(DeadlinePassedText);
        return;
      }
      const std::size_t k = firstHolders_[h];
      PlanData& plan = *planPool_[courierPlans_[k]];
      plan.mode = !prepareLegs(plan, true)           ? PlanData::Mode::Replay
                  : pruningHolds(plan, penalties[k]) ? PlanData::Mode::Pruned
                                                     : PlanData::Mode::Shortcut;
      if (plan.mode != PlanData::Mode::Pruned) continue;
      std::int64_t smallest = 0;
      const std::size_t row = boundRows(plan, penalties[k], smallest, scratch);
      if (row != 0 && (probes[c].row == 0 || smallest < probes[c].bound))
        probes[c] = SearchProbe{k, row, smallest};
    }
  };
  forEachChunk(team, chunks, chunk);
  for (std::size_t c = 0; c < chunks; ++c) {
    if (errors[c]) return errors[c];
    if (probes[c].row != 0 && (probe.row == 0 || probes[c].bound < probe.bound)) probe = probes[c];
  }
  return {};
}

// Second pass, in the driver's order: each chunk of couriers keeps its own
// best and its first failure; the chunks are then taken in order with the
// driver's tie rule, so the result is the one a single walk finds. Members
// share the smallest difference found so far, which prunes only rows that
// can neither beat nor tie it.
Error TrialScoring::searchPlans(const std::vector<std::int64_t>& penalties, WorkerTeam* team,
                                std::optional<std::int64_t> bound, BestTrial& best) {
  const std::size_t couriers = courierPlans_.size();
  const std::size_t length = chunkLength(couriers, team);
  const std::size_t chunks = (couriers + length - 1) / length;
  std::vector<BestTrial> bests(chunks);
  std::vector<Error> errors(chunks);
  std::atomic<std::int64_t> sharedBest{std::numeric_limits<std::int64_t>::max()};
  auto chunk = [&](std::size_t c, SearchScratch& scratch) {
    const std::size_t end = std::min(couriers, (c + 1) * length);
    for (std::size_t k = c * length; k < end; ++k) {
      if (courierPlans_[k] == NoPlan) continue;
      PlanData& plan = *planPool_[courierPlans_[k]];
      const bool shared = plan.searchCourier != k;
      // Every trial ties with the first holder's, which comes first.
      if (shared && penalties[plan.searchCourier] == penalties[k]) continue;
      if ((errors[c] = searchPlan(plan, k, penalties[k], shared, {bound, &sharedBest}, bests[c], scratch)))
        return;
      if (bests[c].recorded) shareBest(sharedBest, bests[c].penaltyDiff);
    }
  };
  forEachChunk(team, chunks, chunk);
  for (std::size_t c = 0; c < chunks; ++c) {
    if (errors[c]) return errors[c];
    if (bests[c].recorded && (!best.recorded || bests[c].penaltyDiff < best.penaltyDiff)) best = bests[c];
  }
  return {};
}

// The row with the smallest bound holds a trial whose difference the best
// cannot exceed: the smallest of that row's; rows bounded above it cannot
// hold the best.
std::optional<std::int64_t> TrialScoring::probeBound(const SearchProbe& probe,
                                                     const std::vector<std::int64_t>& penalties,
                                                     SearchScratch& scratch) const {
  if (probe.row == 0) return std::nullopt;
  const PlanData& plan = *planPool_[courierPlans_[probe.courier]];
  std::vector<std::int64_t>& scores = scratch.scores;
  scores.resize(plan.stops.size() + 1 - probe.row);
  shortcutRow(plan, probe.row, scores.data());
  std::optional<std::int64_t> bound;
  for (const std::int64_t score : scores) {
    const std::int64_t difference = wrappingSub(score, penalties[probe.courier]);
    if (!bound || difference < *bound) bound = difference;
  }
  return bound;
}

// Every trial of courier k's plan in the driver's order, into `best`.
Error TrialScoring::searchPlan(PlanData& plan, std::size_t k, std::int64_t current, bool shared,
                               SearchBounds bounds, BestTrial& best, SearchScratch& scratch) const {
  const std::size_t length = plan.stops.size();
  std::vector<std::int64_t>& scores = scratch.scores;
  if (plan.mode == PlanData::Mode::Replay) {
    ++scratch.replays;
    scores.clear();
    if (Error error = replayPickupsAndDrops(plan, scores)) return error;
    const std::int64_t* score = scores.data();
    for (std::size_t i = 1; i <= length; ++i) {
      for (std::size_t j = i + 1; j <= length + 1; ++j) considerTrial(best, *score++, current, k, i, j);
    }
    return {};
  }
  assert(plan.shortcut && "only a plan whose suffixes hold is scored in closed form");
  ++scratch.shortcuts;
  // The bounds were proven against the first holder's penalty.
  const bool pruned = plan.mode == PlanData::Mode::Pruned && !shared;
  for (std::size_t i = 1; i <= length; ++i) {
    // A closed-form row costs about a clock read: the clock every 64 rows.
    if (i % 64 == 1 && deadline_.passed()) return std::string(DeadlinePassedText);
    if (pruned && plan.rowBounds[i - 1] != NoBound) {
      // True values: no trial of the row has a smaller difference than this.
      const std::int64_t difference = plan.rowBounds[i - 1] - current;
      if ((bounds.probe && difference > *bounds.probe) || (best.recorded && difference >= best.penaltyDiff) ||
          difference > bounds.shared->load(std::memory_order_relaxed)) {
        ++scratch.prunedRows;
        continue;
      }
    }
    scores.resize(length + 1 - i);
    shortcutRow(plan, i, scores.data());
    for (std::size_t j = i + 1; j <= length + 1; ++j)
      considerTrial(best, scores[j - i - 1], current, k, i, j);
    if (best.recorded) shareBest(*bounds.shared, best.penaltyDiff);
  }
  return {};
}
