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
// On the pool the caller places a window of expected deliveries one by one
// while the other members work through the tasks it posts, in order: the
// next few deliveries against every plan as it stands (a run of several
// plans per task, where there are many), and each plan that changed, again,
// for the deliveries already posted after it. A task is
// found by delivery, courier, plan version and penalty; the caller scores
// itself what no member has taken up yet, and what nothing was posted for.
// The tasks go into a ring that the window passes through to its last
// delivery: a slot is written again once its task is done (as far as every
// earlier one is) and its delivery's turn is over. A plan stays as it is
// while any task may read it: one released in the window is rebuilt only
// once its tasks are done, and those not yet begun are skipped. A changed
// plan's suffixes are built by a member while the caller takes up the next
// delivery's answers and writes the turn's tasks. Before that, the plan
// the turn most likely makes (that of the first best answer settled, which
// only an answer still open or a changed plan can beat) is made whole on a
// member as the turn goes on, and scored there for the next delivery; it is
// taken up where the driver sets that very plan, answer and all. The tasks
// the caller waits for in its turn (those builds, the open answers, the
// changed plans scored again) are taken first.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "planner/lookahead_scheduler.h"
#include "planner/magnitudes.h"
#include "planner/trial_scoring.h"

namespace {

// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;

// Upcoming deliveries posted at once at most, and by default (further
// ahead, more of the plans scored change before their turn and are scored
// again); the slots of the task ring (some 256 bytes each) at most, unless
// the deliveries in reach need more.
constexpr std::size_t MaxLookahead = 16;
constexpr std::size_t DefaultLookahead = 9;
constexpr std::size_t TaskSlots = std::size_t{1} << 14;

// Plans a delivery's first tasks score each, by default.
constexpr std::size_t PlansPerRun = 8;

constexpr std::int64_t NoDifference = std::numeric_limits<std::int64_t>::max();

// Rounds a member or the caller watches for its next task before it sleeps,
// and rounds the caller waits for a member's answer (some 30 µs, several
// times a task's) before it scores the task itself.
constexpr int WatchRounds = 20000;
constexpr int ScoringPatience = 1000;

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

void TrialScoring::AheadWindowDeleter::operator()(AheadWindow* window) const { delete window; }

bool TrialScoring::windowRunning() const { return ahead_ && ahead_->running; }

void TrialScoring::retireInWindow(std::uint32_t planId) { ahead_->retired.push_back(planId); }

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

void TrialScoring::startAhead(std::size_t first, std::size_t reach, WorkerTeam& team) {
  if (!ahead_) ahead_.reset(new AheadWindow);
  AheadWindow& window = *ahead_;
  static_assert(MaxLookahead + 2 <= DeliverySlots, "a slot outlives the deliveries in reach");
  window.first = first;
  window.reach = reach;
  window.horizon = 0;
  window.turn = 0;
  // Every node the window's trips name has its id before the members start,
  // so that making a trip later changes nothing they read.
  for (std::size_t d = first; d < expected_.size(); ++d) {
    for (const Node node : expected_[d]) describe(node, nodeId(node));
  }
  window.trips.resize(DeliverySlots);
  if (!window.fresh) {
    window.fresh = std::make_unique<SharedBest[]>(DeliverySlots);
    window.again = std::make_unique<SharedBest[]>(DeliverySlots);
  }
  window.taskOf.resize(DeliverySlots);
  window.firstPlans.resize(DeliverySlots);
  window.firstAnswers.resize(DeliverySlots);
  // Runs of plans in a delivery's first tasks cost the caller a post and a
  // claim each, and the members a ticket; the members even out over the
  // deliveries in reach.
  window.plansPerTask = plansPerTask_ != 0 ? plansPerTask_ : PlansPerRun;
  // Each delivery's runs of first plans, the plans that change scored
  // again, the answers finished in turn and the plans made or rebuilt, for
  // the deliveries in reach and the two whose answers are still read.
  const std::size_t runs = (courierPlans_.size() + window.plansPerTask - 1) / window.plansPerTask;
  const std::size_t perDelivery = runs + 2 * reach + 6;
  // Room for about four times the tasks in reach, as the members may fall
  // behind; a call's ring is made anew, so a small call's stays small.
  const std::size_t need = (reach + 2) * perDelivery;
  const std::size_t capacity =
      std::bit_ceil(taskSlots_ != 0 ? taskSlots_ : std::max(need, std::min(TaskSlots, 4 * need)));
  if (capacity > window.capacity) {
    window.tasks = std::make_unique<AheadTask[]>(capacity);
    window.urgent = std::make_unique<std::atomic<std::uint64_t>[]>(capacity);
    window.capacity = capacity;
  }
  // A new window starts the ring over: the members of the last one are joined.
  window.written = 0;
  window.doneBelow = 0;
  window.slotEnd.fill(0);
  window.urgentWritten = 0;
  window.urgentPosted.store(0, std::memory_order_relaxed);
  window.urgentTaken.store(0, std::memory_order_relaxed);
  window.builds.clear();
  window.likelyOffset = AheadWindow::NoOffset;
  window.posted.store(0, std::memory_order_relaxed);
  window.tickets.store(0, std::memory_order_relaxed);
  window.stop.store(false, std::memory_order_relaxed);
  window.failed.store(false, std::memory_order_relaxed);
  if (scratch_.size() < team.size()) scratch_.resize(team.size());
  window.running = true;
  team.start(WorkerTeam::Task{
      [](void* scoring, std::size_t member) { static_cast<TrialScoring*>(scoring)->aheadMember(member); },
      this});
}

void TrialScoring::stopAhead() {
  if (!ahead_ || !ahead_->running) return;
  AheadWindow& window = *ahead_;
  // The members stop and are waited for even where a task failed.
  std::exception_ptr failure;
  try {
    awaitBuilds();
  } catch (...) {
    failure = std::current_exception();
  }
  window.builds.clear();
  dropLikelyPlan();
  window.running = false;
  window.stop.store(true, std::memory_order_seq_cst);
  window.generation.fetch_add(1, std::memory_order_seq_cst);
  window.generation.notify_all();
  team_->join();
  freePlans_.insert(freePlans_.end(), window.retired.begin(), window.retired.end());
  window.retired.clear();
  takeCounts();
  if (failure) std::rethrow_exception(failure);
}

// Writes a task for the plan as it stands; the members see it once
// published. Null where its slot is still taken: the caller scores it in turn.
TrialScoring::AheadTask* TrialScoring::writeTask(std::size_t offset, PlanData* plan, std::int64_t penalty,
                                                 std::atomic<std::int64_t>* shared, bool build) {
  AheadWindow& window = *ahead_;
  const std::uint64_t sequence = window.written;
  AheadTask& task = window.tasks[sequence & (window.capacity - 1)];
  // The slot's last task must be done, and its answer taken in its turn:
  // known without reading the line a member wrote.
  if (sequence >= window.capacity) {
    if (window.doneBelow <= sequence - window.capacity) advanceDone();
    if (window.doneBelow <= sequence - window.capacity || task.delivery >= window.turn) return nullptr;
  }
  ++window.written;
  if (plan != nullptr) ++planMarks_[plan->id].tasksPosted;
  // A slot's line was last a member's: fetched a few posts ahead.
  __builtin_prefetch(&window.tasks[(sequence + 16) & (window.capacity - 1)], 1);
  task.plan = plan;
  task.penalty = penalty;
  task.delivery = static_cast<std::uint32_t>(offset);
  task.first = 0;
  task.count = 0;
  task.shared = shared;
  task.sequence = sequence;
  task.build = build;
  task.state.store(taskState(sequence, TaskPending), std::memory_order_relaxed);
  task.awaited.store(false, std::memory_order_relaxed);
  return &task;
}

// A task for a delivery after the one in turn on the courier's plan,
// found again by the courier in that delivery's turn.
TrialScoring::AheadTask* TrialScoring::postAhead(std::size_t offset, std::size_t courier,
                                                 std::int64_t penalty, bool again) {
  AheadWindow& window = *ahead_;
  const std::size_t slot = offset % DeliverySlots;
  SharedBest& shared = (again ? window.again : window.fresh)[slot];
  const std::uint64_t sequence = window.written;
  const std::uint32_t id = courierPlans_[courier];
  AheadTask* task = writeTask(offset, planPool_[id].get(), penalty, &shared.value);
  // Not read back from the task, whose line may still be on its way.
  if (task != nullptr) window.taskOf[slot][courier] = {sequence, planMarks_[id].version, penalty};
  return task;
}

bool TrialScoring::slotFree(std::size_t offset) {
  AheadWindow& window = *ahead_;
  if (offset < DeliverySlots) return true;
  const std::uint64_t end = window.slotEnd[offset % DeliverySlots];
  if (window.doneBelow < end) advanceDone();
  return window.doneBelow >= end;
}

// The tasks looked at here are mostly those whose answers the caller has
// just taken. A slot written again held a task that was done.
void TrialScoring::advanceDone() {
  AheadWindow& window = *ahead_;
  for (; window.doneBelow < window.written; ++window.doneBelow) {
    const std::uint64_t state =
        window.tasks[window.doneBelow & (window.capacity - 1)].state.load(std::memory_order_acquire);
    if (!taskDone(state, window.doneBelow) && state >> 2 <= window.doneBelow) break;
  }
}

void TrialScoring::postFresh(std::size_t horizon, const std::vector<std::int64_t>& penalties) {
  AheadWindow& window = *ahead_;
  for (; window.horizon < std::min(horizon, expected_.size() - window.first); ++window.horizon) {
    // A slot still read by a late task of its last delivery: the rest waits.
    const std::size_t offset = window.horizon;
    if (!slotFree(offset)) break;
    const std::size_t slot = offset % DeliverySlots;
    const DeliveryPair& delivery = expected_[window.first + offset];
    window.trips[slot] = makeTrip(true, delivery[0], delivery[1]);
    window.fresh[slot].value.store(NoDifference, std::memory_order_relaxed);
    window.again[slot].value.store(NoDifference, std::memory_order_relaxed);
    std::vector<AheadWindow::Posted>& taskOf = window.taskOf[slot];
    taskOf.assign(courierPlans_.size(), AheadWindow::Posted{});
    // Runs of plans in the order of their first holders; where the ring is
    // full, the rest are scored in turn.
    const std::size_t holders = firstHolders_.size();
    std::vector<FirstPlan>& plans = window.firstPlans[slot];
    plans.resize(holders);
    window.firstAnswers[slot].resize(holders);
    for (std::size_t h = 0; h < holders; h += window.plansPerTask) {
      const std::uint64_t sequence = window.written;
      AheadTask* const task = writeTask(offset, nullptr, 0, &window.fresh[slot].value);
      if (task == nullptr) break;
      task->first = static_cast<std::uint32_t>(h);
      task->count = static_cast<std::uint32_t>(std::min(window.plansPerTask, holders - h));
      // The caller's marks, not the plans' lines, which the members read.
      for (std::size_t j = h; j < h + task->count; ++j) {
        const std::size_t k = firstHolders_[j];
        const std::uint32_t id = courierPlans_[k];
        PlanMarks& marks = planMarks_[id];
        plans[j] = {planPool_[id].get(), penalties[k]};
        ++marks.tasksPosted;
        taskOf[k] = {sequence, marks.version, penalties[k], static_cast<std::uint32_t>(j)};
      }
    }
  }
}

// Taken by the members before the tasks in order, once published.
void TrialScoring::queueUrgent(const AheadTask& task) {
  AheadWindow& window = *ahead_;
  // A lap behind, the lane is full: the task waits its place in order.
  const std::uint64_t at = window.urgentWritten;
  if (at >= window.capacity && window.urgentTaken.load(std::memory_order_acquire) <= at - window.capacity)
    return;
  window.urgent[at & (window.capacity - 1)].store(task.sequence, std::memory_order_relaxed);
  window.urgentWritten = at + 1;
}

void TrialScoring::publishUrgent() {
  AheadWindow& window = *ahead_;
  if (window.urgentPosted.load(std::memory_order_relaxed) == window.urgentWritten) return;
  window.urgentPosted.store(window.urgentWritten, std::memory_order_seq_cst);
  wakeMembers();
}

// A build the next turn waits for, taken first: from `previous` (which it
// reads) and the trip's nodes where `madeFor` names the trip, else the
// suffixes alone. Null where the ring is full.
TrialScoring::AheadTask* TrialScoring::postBuildTask(PlanData& plan, PlanData* previous,
                                                     const SuffixTail& tail, const Trip* madeFor,
                                                     std::size_t courier, std::int64_t penalty,
                                                     std::atomic<std::int64_t>* shared) {
  AheadTask* task = writeTask(ahead_->turn + 1, &plan, penalty, shared, true);
  if (task == nullptr) return nullptr;
  task->previous = previous;
  task->tail = tail;
  task->madeFor = madeFor;
  task->courier = courier;
  if (previous != nullptr) ++planMarks_[previous->id].tasksPosted;
  queueUrgent(*task);
  publishUrgent();
  return task;
}

bool TrialScoring::postBuild(PlanData& plan, const SuffixTail& tail) {
  PlanData* const previous = tail.count > 0 ? previous_.data : nullptr;  // read as its tail
  AheadTask* task = postBuildTask(plan, previous, previous != nullptr ? tail : SuffixTail{}, nullptr, 0);
  if (task == nullptr) return false;
  ahead_->builds.push_back(task);
  return true;
}

void TrialScoring::buildLikelyPlan(std::size_t courier, const BestTrial& trial, const Trip& trip) {
  AheadWindow& window = *ahead_;
  PlanData& current = *planPool_[courierPlans_[courier]];
  // It is read whole, so it must be built (and is read first once it is).
  if (std::any_of(window.builds.begin(), window.builds.end(),
                  [&](const AheadTask* build) { return build->plan == &current; }) ||
      current.courierOutside)
    return;
  const std::uint32_t id = takeFreePlan();
  PlanData& plan = *planPool_[id];
  plan.released.store(false, std::memory_order_relaxed);
  // As the driver inserts the delivery.
  Plan& nodes = plan.nodes;
  nodes.clear();
  for (const Stop& stop : current.stops) nodes.push_back(stop.node);
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(std::min(trial.pickIdx, nodes.size())),
               trip.pick.node);
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(std::min(trial.dropIdx, nodes.size())),
               trip.drop.node);
  likely_ = {id, courier, nullptr};
  stampVersion(plan);  // before the member reads it
  // Made whole on a member, and scored there for the next delivery, which
  // would score it first thing otherwise; where the ring is full, made here.
  const std::size_t next = window.turn + 1;
  const bool scored = next < window.horizon;
  std::atomic<std::int64_t>* const shared = scored ? &window.again[next % DeliverySlots].value : nullptr;
  if (AheadTask* task = postBuildTask(plan, &current, SuffixTail{}, &trip, courier, trial.penalty, shared)) {
    likely_.build = task;
    if (scored) {
      window.likelyPosted = {task->sequence, plan.version, trial.penalty, NoIndex};
      window.likelyCourier = courier;
      window.likelyOffset = next;
    }
    return;
  }
  keepPerNode(courier);
  const std::size_t builds = window.builds.size();
  buildPlan(plan, courier, nodes);
  // Its build, if posted, is waited for where the plan is taken up.
  if (window.builds.size() > builds) {
    likely_.build = window.builds.back();
    window.builds.pop_back();
  }
}

bool TrialScoring::adoptLikelyPlan(std::size_t courier, const Plan& nodes) {
  if (likely_.id == NoPlan) return false;
  PlanData& plan = *planPool_[likely_.id];
  const auto [room, roomError] = startRoom(vrp_.instance, static_cast<std::int64_t>(courier));
  const std::uint64_t signature = planSignature(nodes, room);
  // Where an equal plan is held already, the courier shares it, as it would.
  if (courier != likely_.courier || roomError || nodes != plan.nodes ||
      equalPlan(nodes, room, signature) != NoPlan) {
    dropLikelyPlan();
    return false;
  }
  releasePlan(courier);
  if (likely_.build != nullptr) ahead_->builds.push_back(likely_.build);
  plan.users = 1;
  plan.signature = signature;
  courierPlans_[courier] = likely_.id;
  plansBySignature_[signature].push_back(likely_.id);
  likely_.id = NoPlan;
  return true;
}

// A plan no courier took up: free once its build is done.
void TrialScoring::dropLikelyPlan() {
  if (likely_.id == NoPlan) return;
  planPool_[likely_.id]->released.store(true, std::memory_order_relaxed);
  ahead_->retired.push_back(likely_.id);
  likely_.id = NoPlan;
}

void TrialScoring::awaitBuilds() {
  if (!ahead_ || ahead_->builds.empty()) return;
  for (AheadTask* task : ahead_->builds) settleAhead(*task);
  ahead_->builds.clear();
}

void TrialScoring::publishAhead() {
  AheadWindow& window = *ahead_;
  if (window.posted.load(std::memory_order_relaxed) == window.written) return;
  window.posted.store(window.written, std::memory_order_seq_cst);
  wakeMembers();
}

// The task posted for this offset on the courier's plan as it stands and
// this penalty; null where there is none.
TrialScoring::AheadTask* TrialScoring::aheadTask(std::size_t offset, std::size_t courier,
                                                 std::int64_t penalty, std::uint32_t* firstIndex) {
  AheadWindow& window = *ahead_;
  if (offset >= window.horizon) return nullptr;
  const AheadWindow::Posted* posted = &window.taskOf[offset % DeliverySlots][courier];
  // Versions are new at every build: an equal one is the same plan.
  const std::uint64_t version = planMarks_[courierPlans_[courier]].version;
  if (posted->version != version && offset == window.likelyOffset && courier == window.likelyCourier)
    posted = &window.likelyPosted;
  if (posted->sequence == NoTask || posted->version != version || posted->penalty != penalty) return nullptr;
  if (firstIndex != nullptr) *firstIndex = posted->firstIndex;
  return &window.tasks[posted->sequence & (window.capacity - 1)];
}

bool TrialScoring::claimAhead(AheadTask& task) {
  std::uint64_t state = task.state.load(std::memory_order_acquire);  // mostly done by now
  if (state != taskState(task.sequence, TaskPending) ||
      !task.state.compare_exchange_strong(state, taskState(task.sequence, TaskClaimed),
                                          std::memory_order_acq_rel))
    return false;
  runAheadTask(task, 0);
  return true;
}

TrialScoring::TakenAnswer TrialScoring::settleAhead(AheadTask& task, std::uint32_t firstIndex) {
  const FirstPlan* const first =
      firstIndex == NoIndex ? nullptr : &ahead_->firstPlans[task.delivery % DeliverySlots][firstIndex];
  // The plan scored by the caller itself.
  const auto scoreHere = [&]() {
    const PlanData& plan = first != nullptr ? *first->plan : *task.plan;
    const std::int64_t penalty = first != nullptr ? first->penalty : task.penalty;
    return TakenAnswer(scorePlan(plan, tripOf(task.delivery), penalty, task.shared, scratch_[0]));
  };
  if (!claimAhead(task)) {
    std::uint64_t state = task.state.load(std::memory_order_acquire);
    for (int round = 0; !taskDone(state, task.sequence); ++round) {
      if (round < WatchRounds) {
        __builtin_ia32_pause();
        // A member that lost its core holds no one up: an answer depends on
        // the task alone, so the caller scores one of its own, and the rest
        // of a run at once. A build is waited for, as it writes the plan.
        const int patience = task.sequence == outwaited_ ? 0 : ScoringPatience;
        if (round == patience && !task.build) {
          outwaited_ = task.sequence;
          return scoreHere();
        }
      } else {
        // A long task: the member wakes the caller, which says so first.
        task.awaited.store(true, std::memory_order_seq_cst);
        if (!taskDone(task.state.load(std::memory_order_seq_cst), task.sequence))
          task.state.wait(state, std::memory_order_seq_cst);
      }
      state = task.state.load(std::memory_order_acquire);
    }
  }
  if (ahead_->failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
  const bool failed = (task.state.load(std::memory_order_relaxed) & 3) == TaskFailed;
  if (first == nullptr) return TakenAnswer{task.best, task.floor, failed ? task.error : Failure{}};
  // A run stops at its first error: the plans after it are scored here.
  if (failed && firstIndex >= task.failedAt) {
    return firstIndex == task.failedAt ? TakenAnswer{BestTrial{}, NoDifference, task.error} : scoreHere();
  }
  const FirstAnswer& answer = ahead_->firstAnswers[task.delivery % DeliverySlots][firstIndex];
  BestTrial best;
  if (answer.pickIdx != 0) {
    best = BestTrial{
        true, wrappingSub(answer.penalty, first->penalty), answer.penalty, 0, answer.pickIdx, answer.dropIdx};
  }
  return TakenAnswer{best, answer.floor};
}

TrialScoring::TaskPhase TrialScoring::runFirstPlans(AheadTask& task, SearchScratch& scratch) {
  AheadWindow& window = *ahead_;
  const std::size_t slot = task.delivery % DeliverySlots;
  const FirstPlan* const plans = window.firstPlans[slot].data() + task.first;
  FirstAnswer* const answers = window.firstAnswers[slot].data() + task.first;
  const Trip& trip = tripOf(task.delivery);
  if (task.count > 0) prefetchLegs(*plans[0].plan, trip);
  for (std::uint32_t j = 0; j < task.count; ++j) {
    const PlanData& plan = *plans[j].plan;
    answers[j] = FirstAnswer{};
    if (plan.released.load(std::memory_order_relaxed)) continue;  // as in runAheadTask
    // The trip's rows are mostly not in this member's cache: the next
    // plan's lines are fetched while this one is scored.
    if (j + 1 < task.count) prefetchLegs(*plans[j + 1].plan, trip);
    PlanAnswer answer = scorePlan(plan, trip, plans[j].penalty, task.shared, scratch);
    const BestTrial& best = answer.best;
    assert((!best.recorded || best.pickIdx != 0) && "a pickup follows the start");
    answers[j] = {best.penalty, answer.floor, best.recorded ? static_cast<std::uint32_t>(best.pickIdx) : 0,
                  static_cast<std::uint32_t>(best.dropIdx)};
    if (answer.error) {
      task.error = std::move(answer.error);
      task.failedAt = task.first + j;
      return TaskFailed;
    }
  }
  return TaskDone;
}

// The task's plan scored for its delivery. A plan released since is no
// courier's any more: nothing will ask for its answer.
TrialScoring::TaskPhase TrialScoring::scorePlanTask(AheadTask& task, SearchScratch& scratch) {
  const PlanData& plan = *task.plan;
  if (plan.released.load(std::memory_order_relaxed)) return TaskDone;
  PlanAnswer answer = scorePlan(plan, tripOf(task.delivery), task.penalty, task.shared, scratch);
  task.best = answer.best;
  task.floor = answer.floor;
  if (!answer.error) return TaskDone;
  task.error = std::move(answer.error);  // rare: its text on a line of its own
  return TaskFailed;
}

void TrialScoring::runAheadTask(AheadTask& task, std::size_t member) {
  AheadWindow& window = *ahead_;
  SearchScratch& scratch = scratch_[member];
  // Once done, the slot may be written again: what is needed after is read first.
  PlanData* const plan = task.plan;
  PlanData* const previous = task.build ? task.previous : nullptr;
  TaskPhase phase = TaskDone;
  try {
    if (task.build && task.madeFor != nullptr) {
      makePlan(*plan, *previous, *task.madeFor, task.courier, scratch.suffixBuilder);
      if (task.shared != nullptr) phase = scorePlanTask(task, scratch);
    } else if (task.build) {
      buildSuffixes(*plan, task.tail, scratch.suffixBuilder);
    } else if (plan == nullptr) {
      phase = runFirstPlans(task, scratch);
    } else {
      phase = scorePlanTask(task, scratch);
    }
  } catch (...) {
    window.failed.store(true, std::memory_order_relaxed);
  }
  // A run's plans are counted before it is done: its slot's plans may be written again after.
  if (plan == nullptr) {
    const FirstPlan* const plans = window.firstPlans[task.delivery % DeliverySlots].data() + task.first;
    for (std::uint32_t j = 0; j < task.count; ++j)
      plans[j].plan->tasksDone.fetch_add(1, std::memory_order_release);
  }
  task.state.store(taskState(task.sequence, phase), std::memory_order_seq_cst);
  // Waking costs a system call: only where the caller sleeps on it. (Where
  // the slot holds a later task by now, the wake is one too many.)
  if (task.awaited.load(std::memory_order_seq_cst)) task.state.notify_one();
  // The plans may be rebuilt from here on.
  if (previous != nullptr) previous->tasksDone.fetch_add(1, std::memory_order_release);
  if (plan != nullptr) plan->tasksDone.fetch_add(1, std::memory_order_release);
}

// Plans released in the window that no task reads any more are free again.
void TrialScoring::freeRetiredPlans() {
  std::vector<std::uint32_t>& retired = ahead_->retired;
  const auto reusable = [&](std::uint32_t id) {
    if (planPool_[id]->tasksDone.load(std::memory_order_acquire) != planMarks_[id].tasksPosted) return false;
    freePlans_.push_back(id);
    return true;
  };
  retired.erase(std::remove_if(retired.begin(), retired.end(), reusable), retired.end());
}

// Wakes two sleeping members, each of which wakes two more where tasks are
// left: the team wakes as a tree, and the caller, who places the
// deliveries, makes two wake-ups at most.
void TrialScoring::wakeMembers() {
  AheadWindow& window = *ahead_;
  if (window.sleepers.load(std::memory_order_seq_cst) == 0) return;
  window.generation.fetch_add(1, std::memory_order_seq_cst);
  window.generation.notify_one();
  window.generation.notify_one();
}

// The next posted task no member has taken yet; false once the window stops.
bool TrialScoring::takeTask(std::uint64_t& sequence) {
  AheadWindow& window = *ahead_;
  std::uint64_t taken = window.tickets.load(std::memory_order_relaxed);
  for (int round = 0;; ++round) {
    if (window.stop.load(std::memory_order_acquire)) return false;
    std::uint64_t urgent = window.urgentTaken.load(std::memory_order_relaxed);
    if (urgent < window.urgentPosted.load(std::memory_order_acquire)) {
      // Read before it is taken: the caller writes the entry again only after.
      const std::uint64_t entry =
          window.urgent[urgent & (window.capacity - 1)].load(std::memory_order_relaxed);
      if (!window.urgentTaken.compare_exchange_weak(urgent, urgent + 1, std::memory_order_acq_rel)) continue;
      sequence = entry;
      return true;
    }
    if (taken < window.posted.load(std::memory_order_acquire)) {
      if (!window.tickets.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
      sequence = taken;
      if (taken + 1 < window.posted.load(std::memory_order_acquire)) wakeMembers();
      return true;
    }
    if (round < WatchRounds) {
      __builtin_ia32_pause();
    } else {
      // Between two runs of posts the caller places a delivery: long enough to sleep through.
      const std::uint32_t seen = window.generation.load(std::memory_order_seq_cst);
      window.sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (!window.stop.load(std::memory_order_seq_cst) &&
          window.tickets.load(std::memory_order_seq_cst) >= window.posted.load(std::memory_order_seq_cst) &&
          window.urgentTaken.load(std::memory_order_seq_cst) >=
              window.urgentPosted.load(std::memory_order_seq_cst))
        window.generation.wait(seen, std::memory_order_seq_cst);
      window.sleepers.fetch_sub(1, std::memory_order_seq_cst);
      round = 0;
    }
    taken = window.tickets.load(std::memory_order_relaxed);
  }
}

void TrialScoring::aheadMember(std::size_t member) {
  AheadWindow& window = *ahead_;
  std::uint64_t sequence = 0;
  while (takeTask(sequence)) {
    AheadTask& task = window.tasks[sequence & (window.capacity - 1)];
    // The caller, or the other lane, may have it already, and the slot may hold a later task.
    std::uint64_t state = taskState(sequence, TaskPending);
    if (task.state.compare_exchange_strong(state, taskState(sequence, TaskClaimed),
                                           std::memory_order_acq_rel))
      runAheadTask(task, member);
  }
}

void TrialScoring::takeCounts() {
  // While a window runs its other members still count.
  const std::size_t done = ahead_ && ahead_->running ? 1 : scratch_.size();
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
  AheadWindow* window = ahead_ && ahead_->running ? ahead_.get() : nullptr;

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
    if (window != nullptr) continue;  // a window has its team: no trials to count
    const std::size_t length = planPool_[courierPlans_[k]]->stops.size();
    trials += length * (length + 1) / 2;
  }
  if (window == nullptr && expected && threadsWanted_ > 1) {
    // About as many deliveries ahead as keep the members busy while the
    // caller places each one, and no further than a delivery per member,
    // whose plans change meanwhile; the pool only where they hold enough trials.
    const std::size_t members = team_ ? team_->size() : threadsWanted_;
    std::size_t reach = lookahead_ != 0 ? lookahead_
                                        : std::clamp<std::size_t>(2 * firstHolders_.size() / members, 1,
                                                                  std::min(DefaultLookahead, members));
    reach = std::min({reach, MaxLookahead, expected_.size() - index,
                      std::max<std::size_t>(1, TaskSlots / std::max<std::size_t>(courierPlans_.size(), 1))});
    if (WorkerTeam* const team = teamFor(reach * trials)) {
      startAhead(index, reach, *team);
      window = ahead_.get();
    }
  }
  if (window == nullptr) {
    scoreNow(makeTrip(true, pickNode, dropNode), penalties, trials);
  } else {
    advanceDone();
    freeRetiredPlans();
  }
  const std::size_t offset = window == nullptr ? 0 : index - window->first;
  if (window != nullptr) window->turn = offset;
  if (window != nullptr && window->horizon <= offset) {  // the window's first delivery, or one posted alone
    awaitBuilds();
    window->horizon = offset;  // past deliveries are not posted any more
    postFresh(offset + window->reach, penalties);
    publishAhead();
    // Its slot still read by a late task: scored in turn.
    if (window->horizon <= offset) nowTrip_ = makeTrip(true, pickNode, dropNode);
  }
  const Trip& trip = window == nullptr || offset >= window->horizon ? nowTrip_ : tripOf(offset);

  // First every courier's answer is collected, then reduced to the delivery's best
  // (reduceAnswers). Each courier's answer: the first holder's of each plan; a later holder
  // of an equal penalty ties with it throughout and is left out.
  using Entry = CourierAnswer;
  std::vector<Entry> entries;
  entries.reserve(firstHolders_.size());
  std::vector<std::size_t> missing;  // entries scored here
  std::vector<std::size_t> changed;  // entries whose plans changed since their deliveries were posted
  struct PostedEntry {
    std::size_t entry;
    AheadTask* task;
    std::uint32_t firstIndex;
  };
  std::vector<PostedEntry> posted;  // entries with a task posted
  // The plan made last turn, scored for this delivery as it was made (no
  // task: none). Its answer is likely still coming: it is taken up once
  // the turn's tasks are written.
  PostedEntry made{0, nullptr, NoIndex};
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    const std::uint32_t id = courierPlans_[k];
    const std::size_t holder = planMarks_[id].searchCourier;
    if (holder != k && penalties[holder] == penalties[k]) continue;
    entries.push_back({k, TakenAnswer{}});
    PlanAnswer* found = nullptr;
    if (holder == k) {
      if (window == nullptr) {
        found = answerNow(id, penalties[k]);
      } else if (std::uint32_t firstIndex;
                 AheadTask* task = aheadTask(offset, k, penalties[k], &firstIndex)) {
        // Its answer is read below, after the lines of the others are on their way.
        __builtin_prefetch(&task->state);
        if (task->build) {  // changed all the same: posted again for the deliveries after it
          made = {entries.size() - 1, task, firstIndex};
          changed.push_back(entries.size() - 1);
          continue;
        }
        if (firstIndex != NoIndex)
          __builtin_prefetch(&window->firstAnswers[offset % DeliverySlots][firstIndex]);
        posted.push_back({entries.size() - 1, task, firstIndex});
        continue;
      }
    }
    if (found == nullptr) {
      missing.push_back(entries.size() - 1);
      changed.push_back(entries.size() - 1);
      continue;
    }
    entries.back().answer = TakenAnswer(*found);
  }
  // The members take tasks from the first on: the caller scores those
  // still waiting from the last back, rather than wait behind them.
  for (auto at = posted.rbegin(); at != posted.rend(); ++at) {
    if (at == posted.rbegin() || at->task != std::prev(at)->task) claimAhead(*at->task);
  }
  for (const PostedEntry& at : posted) entries[at.entry].answer = settleAhead(*at.task, at.firstIndex);
  // It most likely stays the best: its plan is built while the rest of the turn goes on.
  const Entry* const likely = bestSettled(entries);
  const std::int64_t settledBest = likely != nullptr ? likely->answer.best.penaltyDiff : NoDifference;
  if (window != nullptr && offset < window->horizon && likely != nullptr && nextExpected_ < expected_.size())
    buildLikelyPlan(likely->courier, likely->answer.best, trip);
  // Answers left open at or below the best settled so far: finished on the
  // team first, as their turn waits for them (checked again below).
  std::vector<std::pair<std::size_t, AheadTask*>> finishing;
  if (window != nullptr) {
    window->finishing.value.store(settledBest, std::memory_order_relaxed);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const TakenAnswer& answer = entries[e].answer;
      if (answer.settled() || answer.floor > settledBest) continue;  // an empty one counts as settled
      const std::size_t k = entries[e].courier;
      AheadTask* task =
          writeTask(offset, planPool_[courierPlans_[k]].get(), penalties[k], &window->finishing.value);
      if (task == nullptr) break;
      queueUrgent(*task);
      finishing.emplace_back(e, task);
      ++rescored_;
    }
    publishUrgent();
    window->slotEnd[offset % DeliverySlots] = window->written;  // the delivery's last task is posted
    // Plans changed since they were posted: posted again for the deliveries
    // after this one, nearest first, then the window reaches one further.
    // Those going ahead of the tasks in order, which reach further, are
    // queued. All are written while a member builds the changed plans'
    // suffixes, and published once it has, as they read them.
    for (std::size_t o = offset + 1; o < window->horizon; ++o) {
      for (const std::size_t e : changed) {
        const std::size_t k = entries[e].courier;
        const std::uint32_t id = courierPlans_[k];
        if (planMarks_[id].searchCourier != k || aheadTask(o, k, penalties[k]) != nullptr) continue;
        AheadTask* const task = postAhead(o, k, penalties[k], true);
        if (task != nullptr) queueUrgent(*task);
        ++rescored_;
      }
    }
    postFresh(offset + window->reach, penalties);
  }
  // The plans rebuilt since the last turn are read from here on.
  awaitBuilds();
  if (window != nullptr) {
    publishUrgent();
    publishAhead();
  }
  if (made.task != nullptr) entries[made.entry].answer = settleAhead(*made.task, made.firstIndex);
  // Plans changed since they were scored: scored now, against the best settled so far.
  std::atomic<std::int64_t> shared{settledBest};
  for (const std::size_t e : missing) {
    const std::size_t k = entries[e].courier;
    entries[e].answer =
        TakenAnswer(scorePlan(*planPool_[courierPlans_[k]], trip, penalties[k], &shared, scratch_[0]));
    ++rescored_;
  }
  for (const auto& [e, task] : finishing) entries[e].answer = settleAhead(*task);
  takeCounts();
  return reduceAnswers(entries, trip, penalties, best);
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
