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
// OverloadPenalty, so the smaller of the two is. The suffix's lateness is
// convex in the arrival, so the line through the plan's own arrival with the
// slope on the side of the pickup's arrival lies below it: an O(1) bound.
// Bounds prune only where every value is far from overflow, so differences
// compare as true values. Within the rows scored, a trial whose lower bound
// (its walk to the drop, then its suffix's tangent) cannot win is not
// searched for, and a row stops where the walk with the pickup alone, from
// the node it has reached, bounds every trial left in it.
//
// Each plan is scored on its own into an answer: its best trial, unless rows
// were skipped against other plans' trials (the members' shared smallest
// difference), which leaves it open below the smallest bound skipped. The
// driver's best is then taken over the answers in courier order: rows left
// open can neither beat nor tie it where their bound lies above it, and an
// answer open at or below it is scored again in full.
//
// On the pool, a window of expected deliveries is scored ahead by the
// look-ahead scheduler (planner/lookahead_scheduler.h), which collects each
// turn's answers the same way; the reduction is this file's in both cases.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "planner/lookahead_scheduler.h"
#include "planner/magnitudes.h"
#include "planner/trial_scoring.h"

namespace {

// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;

constexpr std::int64_t NoDifference = std::numeric_limits<std::int64_t>::max();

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
  return suffixScoreBound(plan.suffixes[i], state.lateness,
                          state.eta + trip.pick.serviceTime + legs.fromPick[i], plan.startEta);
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
  const TrialTables kernelTables = tables();
  for (std::size_t i = 1; i <= length; ++i) {
    WalkState& middle = legs.afterPickup[i - 1];
    std::int64_t rowBound = OverloadPenalty;  // every trial of the row breaches
    legs.pickupReached[i - 1] = throughPickup(plan, trip, legs, kernelTables, i, middle);
    if (legs.pickupReached[i - 1]) {
      rowBound = !rowHolds[i] ? NoBound : pickupOnlyBound(plan, trip, legs, middle, i);
      if (withCapacities_ && rowBound != NoBound) rowBound = std::min(rowBound, OverloadPenalty);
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
Failure TrialScoring::scoreRows(const PlanData& plan, const Trip& trip, std::int64_t current,
                                std::atomic<std::int64_t>* shared, SearchScratch& scratch,
                                PlanAnswer& answer) const {
  const std::size_t length = plan.stops.size();
  TripLegs& legs = scratch.legs;
  std::vector<std::int64_t>& scores = scratch.scores;
  BestTrial& best = answer.best;
  const TrialTables kernelTables = tables();
  if (!prepareLegs(plan, trip, legs)) {
    ++scratch.replays;
    scores.clear();
    if (Failure error = replayPickupsAndDrops(plan, trip, legs, kernelTables, scores)) return error;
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
  TrialCutoff cutoff{.current = current};
  TrialCutoff* const trialCutoff = pruned ? &cutoff : nullptr;
  if (pruned) {
    probeRow = boundRows(plan, trip, legs, scratch);
    if (probeRow != 0) {
      scratch.probeScores.resize(length + 1 - probeRow);
      if (shared != nullptr) cutoff.sharedAbove = shared->load(std::memory_order_relaxed);
      cutoff.restBounded = true;
      shortcutRow(plan, trip, legs, kernelTables, probeRow, scratch.probeScores.data(), trialCutoff);
      for (const std::int64_t score : scratch.probeScores)
        probe = std::min(probe, wrappingSub(score, current));
      if (shared != nullptr) shareBest(*shared, probe);
      cutoff.ownAbove = probe;
    }
  }
  for (std::size_t i = 1; i <= length; ++i) {
    // A closed-form row costs about a clock read: the clock every 64 rows.
    if (i % 64 == 1 && deadline_.passed()) return deadlineFailure();
    const std::int64_t* rowScores = scratch.probeScores.data();
    if (i != probeRow) {
      if (pruned) {
        cutoff.ownFrom = best.recorded ? best.penaltyDiff : NoDifference;
        cutoff.restBounded = legs.rowBounds[i - 1] != NoBound;
        // No trial of the row scores less than its bound. Where the plan's
        // own trials rule it out, the shared best (a line other members
        // write) is not read.
        const std::int64_t rowBound = legs.rowBounds[i - 1];
        const bool ownOut = cutoff.restBounded && cutoff.ownRulesOut(rowBound);
        if (!ownOut && shared != nullptr) cutoff.sharedAbove = shared->load(std::memory_order_relaxed);
        if (ownOut || (cutoff.restBounded && cutoff.rulesOut(rowBound))) {
          ++scratch.prunedRows;
          continue;
        }
      }
      scores.resize(length + 1 - i);
      shortcutRow(plan, trip, legs, kernelTables, i, scores.data(), trialCutoff);
      rowScores = scores.data();
    }
    const std::int64_t before = best.recorded ? best.penaltyDiff : NoDifference;
    considerRow(best, rowScores, length + 1 - i, current, 0, i, i + 1);
    if (shared != nullptr && best.recorded && best.penaltyDiff < before) shareBest(*shared, best.penaltyDiff);
  }
  answer.floor = std::min(answer.floor, cutoff.floor);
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

void TrialScoring::SchedulerDeleter::operator()(LookaheadScheduler* scheduler) const { delete scheduler; }

bool TrialScoring::windowRunning() const { return ahead_ && ahead_->running(); }

void TrialScoring::retireInWindow(std::uint32_t planId) { ahead_->retire(planId); }

void TrialScoring::stopAhead() {
  if (ahead_) ahead_->stop();
}

void TrialScoring::awaitBuilds() {
  if (ahead_) ahead_->awaitBuilds();
}

bool TrialScoring::postBuild(PlanData& plan, const SuffixTail& tail) {
  return ahead_->postBuild(plan, previous_.data, tail);
}

bool TrialScoring::adoptLikelyPlan(std::size_t courier, const Plan& nodes) {
  return ahead_ && ahead_->adoptLikelyPlan(courier, nodes);
}

void TrialScoring::dropLikelyPlan() {
  if (ahead_) ahead_->dropLikelyPlan();
}

TrialScoring::~TrialScoring() {
  try {
    stopAhead();
  } catch (...) {  // a member's failure that no search is left to report
  }
}

void TrialScoring::expectDeliveries(std::vector<DeliveryPair> deliveries) {
  stopAhead();
  expected_ = std::move(deliveries);
  nextExpected_ = 0;
}

// Scores the trip's delivery against every plan as it stands.
void TrialScoring::scoreNow(const Trip& trip, const std::vector<std::int64_t>& penalties,
                            std::size_t trials) {
  WorkerTeam* const team = teamFor(trials);
  const std::size_t members = team == nullptr ? 1 : team->size();
  nowTrip_ = trip;
  nowAnswers_.assign(planPool_.size(), PlanAnswer{});
  if (scratch_.size() < members) scratch_.resize(members);
  SharedBest shared;

  const std::size_t holders = firstHolders_.size();
  const std::size_t length = chunkLength(holders, members);
  const std::size_t chunks = (holders + length - 1) / length;
  auto chunk = [&](std::size_t c, SearchScratch& scratch) {
    const std::size_t end = std::min(holders, (c + 1) * length);
    for (std::size_t h = c * length; h < end; ++h) {
      const std::size_t k = firstHolders_[h];
      const std::uint32_t id = courierPlans_[k];
      nowAnswers_[id] = scorePlan(*planPool_[id], nowTrip_, penalties[k], &shared.value, scratch);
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

// The answer scored at once for this plan as it stands, against this penalty; null where there is none.
TrialScoring::PlanAnswer* TrialScoring::answerNow(std::uint32_t planId, std::int64_t penalty) {
  if (planId >= nowAnswers_.size()) return nullptr;
  PlanAnswer& answer = nowAnswers_[planId];
  if (answer.version != planPool_[planId]->version || answer.penalty != penalty) return nullptr;
  return &answer;
}

void TrialScoring::takeCounts() {
  // While a window runs its other members still count.
  const std::size_t done = windowRunning() ? 1 : scratch_.size();
  for (std::size_t m = 0; m < done; ++m) {
    SearchScratch& scratch = scratch_[m];
    shortcuts_ += std::exchange(scratch.shortcuts, 0);
    replays_ += std::exchange(scratch.replays, 0);
    prunedRows_ += std::exchange(scratch.prunedRows, 0);
  }
}

Failure TrialScoring::bestPickupAndDrop(Node pickNode, Node dropNode,
                                        const std::vector<std::int64_t>& penalties, BestTrial& best) {
  best = BestTrial{};
  dropLikelyPlan();  // the last turn's, where the driver set no plan since
  // The next expected delivery, or one asked for out of turn, which ends the expectations.
  const bool expected =
      nextExpected_ < expected_.size() && expected_[nextExpected_] == DeliveryPair{pickNode, dropNode};
  if (expected) {
    ++nextExpected_;
  } else {
    expectDeliveries({});
  }
  const std::size_t index = nextExpected_ > 0 ? nextExpected_ - 1 : 0;
  // A window runs through the expected deliveries to the last: any other ended it above.
  bool windowed = windowRunning();

  // Which courier first holds each plan, and the trials there are to score.
  const std::uint64_t pass = ++searchPasses_;
  firstHolders_.clear();
  std::size_t trials = 0;
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanMarks& marks = planMarks_[courierPlans_[k]];
    if (marks.searchPass == pass) continue;
    marks.searchPass = pass;
    marks.searchCourier = k;
    firstHolders_.push_back(k);
    if (windowed) continue;  // a window has its team: no trials to count
    const std::size_t length = planPool_[courierPlans_[k]]->stops.size();
    trials += length * (length + 1) / 2;
  }
  if (!windowed && expected && threadsWanted_ > 1) {
    // About as many deliveries ahead as keep the members busy while the
    // caller places each one, and no further than a delivery per member,
    // whose plans change meanwhile; the pool only where they hold enough trials.
    const std::size_t members = team_ ? team_->size() : threadsWanted_;
    using Scheduler = LookaheadScheduler;
    std::size_t reach = lookahead_ != 0
                            ? lookahead_
                            : std::clamp<std::size_t>(2 * firstHolders_.size() / members, 1,
                                                      std::min(Scheduler::DefaultLookahead, members));
    reach = std::min(
        {reach, Scheduler::MaxLookahead, expected_.size() - index,
         std::max<std::size_t>(1, Scheduler::TaskSlots / std::max<std::size_t>(courierPlans_.size(), 1))});
    if (WorkerTeam* const team = teamFor(reach * trials)) {
      if (!ahead_) ahead_.reset(new LookaheadScheduler(*this));
      ahead_->start(index, reach, *team);
      windowed = true;
    }
  }

  // First every courier's answer is collected, then reduced to the delivery's best.
  std::vector<CourierAnswer> answers;
  answers.reserve(firstHolders_.size());
  const Trip* trip = &nowTrip_;
  if (windowed) {
    trip = &ahead_->takeTurn(index, pickNode, dropNode, penalties, answers);
  } else {
    scoreNow(makeTrip(true, pickNode, dropNode), penalties, trials);
    collectNow(penalties, answers);
  }
  takeCounts();
  return reduceAnswers(answers, *trip, penalties, best);
}

void TrialScoring::collectNow(const std::vector<std::int64_t>& penalties,
                              std::vector<CourierAnswer>& answers) {
  // Each courier's answer: the first holder's of each plan; a later holder
  // of an equal penalty ties with it throughout and is left out.
  std::vector<std::size_t> missing;  // answers scored here
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    const std::uint32_t id = courierPlans_[k];
    const std::size_t holder = planMarks_[id].searchCourier;
    if (holder != k && penalties[holder] == penalties[k]) continue;
    answers.push_back({k, TakenAnswer{}});
    const PlanAnswer* found = holder == k ? answerNow(id, penalties[k]) : nullptr;
    if (found == nullptr) {
      missing.push_back(answers.size() - 1);
      continue;
    }
    answers.back().answer = TakenAnswer(*found);
  }
  // Plans scored against another penalty: scored now, against the best settled so far.
  const CourierAnswer* const known = bestSettled(answers);
  std::atomic<std::int64_t> shared{known != nullptr ? known->answer.best.penaltyDiff : NoDifference};
  for (const std::size_t e : missing) {
    const std::size_t k = answers[e].courier;
    answers[e].answer =
        TakenAnswer(scorePlan(*planPool_[courierPlans_[k]], nowTrip_, penalties[k], &shared, scratch_[0]));
    ++rescored_;
  }
}

const TrialScoring::CourierAnswer* TrialScoring::bestSettled(const std::vector<CourierAnswer>& answers) {
  const CourierAnswer* best = nullptr;
  for (const CourierAnswer& entry : answers) {
    const TakenAnswer& answer = entry.answer;
    if (answer.settled() && answer.best.recorded &&
        (best == nullptr || answer.best.penaltyDiff < best->answer.best.penaltyDiff))
      best = &entry;
  }
  return best;
}

Failure TrialScoring::reduceAnswers(std::vector<CourierAnswer>& answers, const Trip& trip,
                                    const std::vector<std::int64_t>& penalties, BestTrial& best) {
  for (const CourierAnswer& entry : answers) {
    if (entry.answer.error) return entry.answer.error;
  }
  // Answers left open at or below the best settled one are scored in full.
  std::optional<std::int64_t> bestKnown;
  if (const CourierAnswer* known = bestSettled(answers)) bestKnown = known->answer.best.penaltyDiff;
  for (CourierAnswer& entry : answers) {
    if (entry.answer.settled() || (bestKnown && entry.answer.floor > *bestKnown)) continue;
    std::atomic<std::int64_t> known{bestKnown.value_or(NoDifference)};
    entry.answer = TakenAnswer(scorePlan(*planPool_[courierPlans_[entry.courier]], trip,
                                         penalties[entry.courier], &known, scratch_[0]));
    ++rescored_;
    takeCounts();
    const TakenAnswer& answer = entry.answer;
    if (answer.error) return answer.error;
    if (answer.settled() && answer.best.recorded && (!bestKnown || answer.best.penaltyDiff < *bestKnown))
      bestKnown = answer.best.penaltyDiff;
  }
  // The driver's best over the settled answers; those left open lie above it throughout.
  if (const CourierAnswer* winner = bestSettled(answers)) {
    best = winner->answer.best;
    best.planIdx = winner->courier;
  }
  return {};
}
