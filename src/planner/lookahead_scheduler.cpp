// The look-ahead scheduler: the caller places a window of expected
// deliveries one by one while the other members work through the tasks it
// posts, in order: the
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
#include "planner/lookahead_scheduler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

// Plans a delivery's first tasks score each, by default.
constexpr std::size_t PlansPerRun = 8;

constexpr std::int64_t NoDifference = std::numeric_limits<std::int64_t>::max();

// Rounds a member or the caller watches for its next task before it sleeps,
// and rounds the caller waits for a member's answer (some 30 µs, several
// times a task's) before it scores the task itself.
constexpr int WatchRounds = 20000;
constexpr int ScoringPatience = 1000;

}  // namespace

void LookaheadScheduler::start(std::size_t first, std::size_t reach, WorkerTeam& team) {
  static_assert(MaxLookahead + 2 <= DeliverySlots, "a slot outlives the deliveries in reach");
  first_ = first;
  reach_ = reach;
  horizon_ = 0;
  turn_ = 0;
  // Every node the window's trips name has its id before the members start,
  // so that making a trip later changes nothing they read.
  for (std::size_t d = first; d < engine_.expected_.size(); ++d) {
    for (const Node node : engine_.expected_[d]) engine_.describe(node, engine_.nodeId(node));
  }
  shared_.trips.resize(DeliverySlots);
  if (!shared_.fresh) {
    shared_.fresh = std::make_unique<SharedBest[]>(DeliverySlots);
    shared_.again = std::make_unique<SharedBest[]>(DeliverySlots);
  }
  taskOf_.resize(DeliverySlots);
  shared_.firstPlans.resize(DeliverySlots);
  shared_.firstAnswers.resize(DeliverySlots);
  // Runs of plans in a delivery's first tasks cost the caller a post and a
  // claim each, and the members a ticket; the members even out over the
  // deliveries in reach.
  plansPerTask_ = engine_.plansPerTask_ != 0 ? engine_.plansPerTask_ : PlansPerRun;
  // Each delivery's runs of first plans, the plans that change scored
  // again, the answers finished in turn and the plans made or rebuilt, for
  // the deliveries in reach and the two whose answers are still read.
  const std::size_t runs = (engine_.courierPlans_.size() + plansPerTask_ - 1) / plansPerTask_;
  const std::size_t perDelivery = runs + 2 * reach + 6;
  // Room for about four times the tasks in reach, as the members may fall
  // behind; a call's ring is made anew, so a small call's stays small.
  const std::size_t need = (reach + 2) * perDelivery;
  const std::size_t capacity = std::bit_ceil(
      engine_.taskSlots_ != 0 ? engine_.taskSlots_ : std::max(need, std::min(TaskSlots, 4 * need)));
  if (capacity > shared_.capacity) {
    shared_.tasks = std::make_unique<AheadTask[]>(capacity);
    shared_.urgent = std::make_unique<std::atomic<std::uint64_t>[]>(capacity);
    shared_.capacity = capacity;
  }
  // A new window starts the ring over: the members of the last one are joined.
  written_ = 0;
  doneBelow_ = 0;
  slotEnd_.fill(0);
  urgentWritten_ = 0;
  shared_.urgentPosted.store(0, std::memory_order_relaxed);
  shared_.urgentTaken.store(0, std::memory_order_relaxed);
  builds_.clear();
  likelyOffset_ = NoOffset;
  shared_.posted.store(0, std::memory_order_relaxed);
  shared_.tickets.store(0, std::memory_order_relaxed);
  shared_.stop.store(false, std::memory_order_relaxed);
  shared_.failed.store(false, std::memory_order_relaxed);
  if (engine_.scratch_.size() < team.size()) engine_.scratch_.resize(team.size());
  shared_.engine = &engine_;
  shared_.scratch = engine_.scratch_.data();  // not resized while the members run
  team_ = &team;
  running_ = true;
  team.start(WorkerTeam::Task{[](void* scheduler, std::size_t member) {
                                static_cast<LookaheadScheduler*>(scheduler)->memberLoop(member);
                              },
                              this});
}

void LookaheadScheduler::stop() {
  if (!running_) return;
  // The members stop and are waited for even where a task failed.
  std::exception_ptr failure;
  try {
    awaitBuilds();
  } catch (...) {
    failure = std::current_exception();
  }
  builds_.clear();
  dropLikelyPlan();
  running_ = false;
  shared_.stop.store(true, std::memory_order_seq_cst);
  shared_.generation.fetch_add(1, std::memory_order_seq_cst);
  shared_.generation.notify_all();
  team_->join();
  engine_.freePlans_.insert(engine_.freePlans_.end(), retired_.begin(), retired_.end());
  retired_.clear();
  engine_.takeCounts();
  if (failure) std::rethrow_exception(failure);
}

// Writes a task for the plan as it stands; the members see it once
// published. Null where its slot is still taken: the caller scores it in turn.
LookaheadScheduler::AheadTask* LookaheadScheduler::writeTask(std::size_t offset, PlanData* plan,
                                                             std::int64_t penalty,
                                                             std::atomic<std::int64_t>* shared, bool build) {
  const std::uint64_t sequence = written_;
  AheadTask& task = shared_.tasks[sequence & (shared_.capacity - 1)];
  // The slot's last task must be done, and its answer taken in its turn:
  // known without reading the line a member wrote.
  if (sequence >= shared_.capacity) {
    if (doneBelow_ <= sequence - shared_.capacity) advanceDone();
    if (doneBelow_ <= sequence - shared_.capacity || task.delivery >= turn_) return nullptr;
  }
  ++written_;
  if (plan != nullptr) ++engine_.planMarks_[plan->id].tasksPosted;
  // A slot's line was last a member's: fetched a few posts ahead.
  __builtin_prefetch(&shared_.tasks[(sequence + 16) & (shared_.capacity - 1)], 1);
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
LookaheadScheduler::AheadTask* LookaheadScheduler::postAhead(std::size_t offset, std::size_t courier,
                                                             std::int64_t penalty, bool again) {
  const std::size_t slot = offset % DeliverySlots;
  SharedBest& shared = (again ? shared_.again : shared_.fresh)[slot];
  const std::uint64_t sequence = written_;
  const std::uint32_t id = engine_.courierPlans_[courier];
  AheadTask* task = writeTask(offset, engine_.planPool_[id].get(), penalty, &shared.value);
  // Not read back from the task, whose line may still be on its way.
  if (task != nullptr) taskOf_[slot][courier] = {sequence, engine_.planMarks_[id].version, penalty};
  return task;
}

bool LookaheadScheduler::slotFree(std::size_t offset) {
  if (offset < DeliverySlots) return true;
  const std::uint64_t end = slotEnd_[offset % DeliverySlots];
  if (doneBelow_ < end) advanceDone();
  return doneBelow_ >= end;
}

// The tasks looked at here are mostly those whose answers the caller has
// just taken. A slot written again held a task that was done.
void LookaheadScheduler::advanceDone() {
  for (; doneBelow_ < written_; ++doneBelow_) {
    const std::uint64_t state =
        shared_.tasks[doneBelow_ & (shared_.capacity - 1)].state.load(std::memory_order_acquire);
    if (!taskDone(state, doneBelow_) && state >> 2 <= doneBelow_) break;
  }
}

void LookaheadScheduler::postFresh(std::size_t horizon, const std::vector<std::int64_t>& penalties) {
  for (; horizon_ < std::min(horizon, engine_.expected_.size() - first_); ++horizon_) {
    // A slot still read by a late task of its last delivery: the rest waits.
    const std::size_t offset = horizon_;
    if (!slotFree(offset)) break;
    const std::size_t slot = offset % DeliverySlots;
    const DeliveryPair& delivery = engine_.expected_[first_ + offset];
    shared_.trips[slot] = engine_.makeTrip(true, delivery[0], delivery[1]);
    shared_.fresh[slot].value.store(NoDifference, std::memory_order_relaxed);
    shared_.again[slot].value.store(NoDifference, std::memory_order_relaxed);
    std::vector<Posted>& taskOf = taskOf_[slot];
    taskOf.assign(engine_.courierPlans_.size(), Posted{});
    // Runs of plans in the order of their first holders; where the ring is
    // full, the rest are scored in turn.
    const std::size_t holders = engine_.firstHolders_.size();
    std::vector<FirstPlan>& plans = shared_.firstPlans[slot];
    plans.resize(holders);
    shared_.firstAnswers[slot].resize(holders);
    for (std::size_t h = 0; h < holders; h += plansPerTask_) {
      const std::uint64_t sequence = written_;
      AheadTask* const task = writeTask(offset, nullptr, 0, &shared_.fresh[slot].value);
      if (task == nullptr) break;
      task->first = static_cast<std::uint32_t>(h);
      task->count = static_cast<std::uint32_t>(std::min(plansPerTask_, holders - h));
      // The caller's marks, not the plans' lines, which the members read.
      for (std::size_t j = h; j < h + task->count; ++j) {
        const std::size_t k = engine_.firstHolders_[j];
        const std::uint32_t id = engine_.courierPlans_[k];
        TrialScoring::PlanMarks& marks = engine_.planMarks_[id];
        plans[j] = {engine_.planPool_[id].get(), penalties[k]};
        ++marks.tasksPosted;
        taskOf[k] = {sequence, marks.version, penalties[k], static_cast<std::uint32_t>(j)};
      }
    }
  }
}

// Taken by the members before the tasks in order, once published.
void LookaheadScheduler::queueUrgent(const AheadTask& task) {
  // A lap behind, the lane is full: the task waits its place in order.
  const std::uint64_t at = urgentWritten_;
  if (at >= shared_.capacity && shared_.urgentTaken.load(std::memory_order_acquire) <= at - shared_.capacity)
    return;
  shared_.urgent[at & (shared_.capacity - 1)].store(task.sequence, std::memory_order_relaxed);
  urgentWritten_ = at + 1;
}

void LookaheadScheduler::publishUrgent() {
  if (shared_.urgentPosted.load(std::memory_order_relaxed) == urgentWritten_) return;
  shared_.urgentPosted.store(urgentWritten_, std::memory_order_seq_cst);
  wakeMembers();
}

// A build the next turn waits for, taken first: from `previous` (which it
// reads) and the trip's nodes where `madeFor` names the trip, else the
// suffixes alone. Null where the ring is full.
LookaheadScheduler::AheadTask* LookaheadScheduler::postBuildTask(PlanData& plan, PlanData* previous,
                                                                 const SuffixTail& tail, const Trip* madeFor,
                                                                 std::size_t courier, std::int64_t penalty,
                                                                 std::atomic<std::int64_t>* shared) {
  AheadTask* task = writeTask(turn_ + 1, &plan, penalty, shared, true);
  if (task == nullptr) return nullptr;
  task->previous = previous;
  task->tail = tail;
  task->madeFor = madeFor;
  task->courier = courier;
  if (previous != nullptr) ++engine_.planMarks_[previous->id].tasksPosted;
  queueUrgent(*task);
  publishUrgent();
  return task;
}

bool LookaheadScheduler::postBuild(PlanData& plan, PlanData* previous, const SuffixTail& tail) {
  PlanData* const from = tail.count > 0 ? previous : nullptr;  // read as its tail
  AheadTask* task = postBuildTask(plan, from, from != nullptr ? tail : SuffixTail{}, nullptr, 0);
  if (task == nullptr) return false;
  builds_.push_back(task);
  return true;
}

void LookaheadScheduler::buildLikelyPlan(std::size_t courier, const BestTrial& trial, const Trip& trip) {
  PlanData& current = *engine_.planPool_[engine_.courierPlans_[courier]];
  // It is read whole, so it must be built (and is read first once it is).
  if (std::any_of(builds_.begin(), builds_.end(),
                  [&](const AheadTask* build) { return build->plan == &current; }) ||
      current.courierOutside)
    return;
  const std::uint32_t id = engine_.takeFreePlan();
  PlanData& plan = *engine_.planPool_[id];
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
  engine_.stampVersion(plan);  // before the member reads it
  // Made whole on a member, and scored there for the next delivery, which
  // would score it first thing otherwise; where the ring is full, made here.
  const std::size_t next = turn_ + 1;
  const bool scored = next < horizon_;
  std::atomic<std::int64_t>* const shared = scored ? &shared_.again[next % DeliverySlots].value : nullptr;
  if (AheadTask* task = postBuildTask(plan, &current, SuffixTail{}, &trip, courier, trial.penalty, shared)) {
    likely_.build = task;
    if (scored) {
      likelyPosted_ = {task->sequence, plan.version, trial.penalty, NoIndex};
      likelyCourier_ = courier;
      likelyOffset_ = next;
    }
    return;
  }
  engine_.keepPerNode(courier);
  const std::size_t builds = builds_.size();
  engine_.buildPlan(plan, courier, nodes);
  // Its build, if posted, is waited for where the plan is taken up.
  if (builds_.size() > builds) {
    likely_.build = builds_.back();
    builds_.pop_back();
  }
}

bool LookaheadScheduler::adoptLikelyPlan(std::size_t courier, const Plan& nodes) {
  if (likely_.id == TrialScoring::NoPlan) return false;
  PlanData& plan = *engine_.planPool_[likely_.id];
  const auto [room, roomError] = startRoom(engine_.vrp_.instance, static_cast<std::int64_t>(courier));
  const std::uint64_t signature = engine_.planSignature(nodes, room);
  // Where an equal plan is held already, the courier shares it, as it would.
  if (courier != likely_.courier || roomError || nodes != plan.nodes ||
      engine_.equalPlan(nodes, room, signature) != TrialScoring::NoPlan) {
    dropLikelyPlan();
    return false;
  }
  engine_.releasePlan(courier);
  if (likely_.build != nullptr) builds_.push_back(likely_.build);
  plan.users = 1;
  plan.signature = signature;
  engine_.courierPlans_[courier] = likely_.id;
  engine_.plansBySignature_[signature].push_back(likely_.id);
  likely_.id = TrialScoring::NoPlan;
  return true;
}

// A plan no courier took up: free once its build is done.
void LookaheadScheduler::dropLikelyPlan() {
  if (likely_.id == TrialScoring::NoPlan) return;
  engine_.planPool_[likely_.id]->released.store(true, std::memory_order_relaxed);
  retired_.push_back(likely_.id);
  likely_.id = TrialScoring::NoPlan;
}

void LookaheadScheduler::awaitBuilds() {
  if (builds_.empty()) return;
  for (AheadTask* task : builds_) settleAhead(*task);
  builds_.clear();
}

void LookaheadScheduler::publishAhead() {
  if (shared_.posted.load(std::memory_order_relaxed) == written_) return;
  shared_.posted.store(written_, std::memory_order_seq_cst);
  wakeMembers();
}

// The task posted for this offset on the courier's plan as it stands and
// this penalty; null where there is none.
LookaheadScheduler::AheadTask* LookaheadScheduler::aheadTask(std::size_t offset, std::size_t courier,
                                                             std::int64_t penalty,
                                                             std::uint32_t* firstIndex) {
  if (offset >= horizon_) return nullptr;
  const Posted* posted = &taskOf_[offset % DeliverySlots][courier];
  // Versions are new at every build: an equal one is the same plan.
  const std::uint64_t version = engine_.planMarks_[engine_.courierPlans_[courier]].version;
  if (posted->version != version && offset == likelyOffset_ && courier == likelyCourier_)
    posted = &likelyPosted_;
  if (posted->sequence == NoTask || posted->version != version || posted->penalty != penalty) return nullptr;
  if (firstIndex != nullptr) *firstIndex = posted->firstIndex;
  return &shared_.tasks[posted->sequence & (shared_.capacity - 1)];
}

bool LookaheadScheduler::claimAhead(AheadTask& task) {
  std::uint64_t state = task.state.load(std::memory_order_acquire);  // mostly done by now
  if (state != taskState(task.sequence, TaskPending) ||
      !task.state.compare_exchange_strong(state, taskState(task.sequence, TaskClaimed),
                                          std::memory_order_acq_rel))
    return false;
  runAheadTask(task, 0);
  return true;
}

LookaheadScheduler::TakenAnswer LookaheadScheduler::settleAhead(AheadTask& task, std::uint32_t firstIndex) {
  const FirstPlan* const first =
      firstIndex == NoIndex ? nullptr : &shared_.firstPlans[task.delivery % DeliverySlots][firstIndex];
  // The plan scored by the caller itself.
  const auto scoreHere = [&]() {
    const PlanData& plan = first != nullptr ? *first->plan : *task.plan;
    const std::int64_t penalty = first != nullptr ? first->penalty : task.penalty;
    return TakenAnswer(
        engine_.scorePlan(plan, tripOf(task.delivery), penalty, task.shared, engine_.scratch_[0]));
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
  if (shared_.failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
  const bool failed = (task.state.load(std::memory_order_relaxed) & 3) == TaskFailed;
  if (first == nullptr) return TakenAnswer{task.best, task.floor, failed ? task.error : Failure{}};
  // A run stops at its first error: the plans after it are scored here.
  if (failed && firstIndex >= task.failedAt) {
    return firstIndex == task.failedAt ? TakenAnswer{BestTrial{}, NoDifference, task.error} : scoreHere();
  }
  const FirstAnswer& answer = shared_.firstAnswers[task.delivery % DeliverySlots][firstIndex];
  BestTrial best;
  if (answer.pickIdx != 0) {
    best = BestTrial{
        true, wrappingSub(answer.penalty, first->penalty), answer.penalty, 0, answer.pickIdx, answer.dropIdx};
  }
  return TakenAnswer{best, answer.floor};
}

LookaheadScheduler::TaskPhase LookaheadScheduler::runFirstPlans(AheadTask& task, SearchScratch& scratch) {
  const std::size_t slot = task.delivery % DeliverySlots;
  const FirstPlan* const plans = shared_.firstPlans[slot].data() + task.first;
  FirstAnswer* const answers = shared_.firstAnswers[slot].data() + task.first;
  const Trip& trip = tripOf(task.delivery);
  const TrialScoring& engine = *shared_.engine;
  if (task.count > 0) engine.prefetchLegs(*plans[0].plan, trip);
  for (std::uint32_t j = 0; j < task.count; ++j) {
    const PlanData& plan = *plans[j].plan;
    answers[j] = FirstAnswer{};
    if (plan.released.load(std::memory_order_relaxed)) continue;  // as in runAheadTask
    // The trip's rows are mostly not in this member's cache: the next
    // plan's lines are fetched while this one is scored.
    if (j + 1 < task.count) engine.prefetchLegs(*plans[j + 1].plan, trip);
    PlanAnswer answer = engine.scorePlan(plan, trip, plans[j].penalty, task.shared, scratch);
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
LookaheadScheduler::TaskPhase LookaheadScheduler::scorePlanTask(AheadTask& task, SearchScratch& scratch) {
  const PlanData& plan = *task.plan;
  if (plan.released.load(std::memory_order_relaxed)) return TaskDone;
  PlanAnswer answer =
      shared_.engine->scorePlan(plan, tripOf(task.delivery), task.penalty, task.shared, scratch);
  task.best = answer.best;
  task.floor = answer.floor;
  if (!answer.error) return TaskDone;
  task.error = std::move(answer.error);  // rare: its text on a line of its own
  return TaskFailed;
}

void LookaheadScheduler::runAheadTask(AheadTask& task, std::size_t member) {
  SearchScratch& scratch = shared_.scratch[member];
  // Once done, the slot may be written again: what is needed after is read first.
  PlanData* const plan = task.plan;
  PlanData* const previous = task.build ? task.previous : nullptr;
  TaskPhase phase = TaskDone;
  try {
    if (task.build && task.madeFor != nullptr) {
      shared_.engine->makePlan(*plan, *previous, *task.madeFor, task.courier, scratch.suffixBuilder);
      if (task.shared != nullptr) phase = scorePlanTask(task, scratch);
    } else if (task.build) {
      shared_.engine->buildSuffixes(*plan, task.tail, scratch.suffixBuilder);
    } else if (plan == nullptr) {
      phase = runFirstPlans(task, scratch);
    } else {
      phase = scorePlanTask(task, scratch);
    }
  } catch (...) {
    shared_.failed.store(true, std::memory_order_relaxed);
  }
  // A run's plans are counted before it is done: its slot's plans may be written again after.
  if (plan == nullptr) {
    const FirstPlan* const plans = shared_.firstPlans[task.delivery % DeliverySlots].data() + task.first;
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
void LookaheadScheduler::freeRetiredPlans() {
  const auto reusable = [&](std::uint32_t id) {
    if (engine_.planPool_[id]->tasksDone.load(std::memory_order_acquire) !=
        engine_.planMarks_[id].tasksPosted)
      return false;
    engine_.freePlans_.push_back(id);
    return true;
  };
  retired_.erase(std::remove_if(retired_.begin(), retired_.end(), reusable), retired_.end());
}

// Wakes two sleeping members, each of which wakes two more where tasks are
// left: the team wakes as a tree, and the caller, who places the
// deliveries, makes two wake-ups at most.
void LookaheadScheduler::wakeMembers() {
  if (shared_.sleepers.load(std::memory_order_seq_cst) == 0) return;
  shared_.generation.fetch_add(1, std::memory_order_seq_cst);
  shared_.generation.notify_one();
  shared_.generation.notify_one();
}

// The next posted task no member has taken yet; false once the window stops.
bool LookaheadScheduler::takeTask(std::uint64_t& sequence) {
  std::uint64_t taken = shared_.tickets.load(std::memory_order_relaxed);
  for (int round = 0;; ++round) {
    if (shared_.stop.load(std::memory_order_acquire)) return false;
    std::uint64_t urgent = shared_.urgentTaken.load(std::memory_order_relaxed);
    if (urgent < shared_.urgentPosted.load(std::memory_order_acquire)) {
      // Read before it is taken: the caller writes the entry again only after.
      const std::uint64_t entry =
          shared_.urgent[urgent & (shared_.capacity - 1)].load(std::memory_order_relaxed);
      if (!shared_.urgentTaken.compare_exchange_weak(urgent, urgent + 1, std::memory_order_acq_rel)) continue;
      sequence = entry;
      return true;
    }
    if (taken < shared_.posted.load(std::memory_order_acquire)) {
      if (!shared_.tickets.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
      sequence = taken;
      if (taken + 1 < shared_.posted.load(std::memory_order_acquire)) wakeMembers();
      return true;
    }
    if (round < WatchRounds) {
      __builtin_ia32_pause();
    } else {
      // Between two runs of posts the caller places a delivery: long enough to sleep through.
      const std::uint32_t seen = shared_.generation.load(std::memory_order_seq_cst);
      shared_.sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (!shared_.stop.load(std::memory_order_seq_cst) &&
          shared_.tickets.load(std::memory_order_seq_cst) >= shared_.posted.load(std::memory_order_seq_cst) &&
          shared_.urgentTaken.load(std::memory_order_seq_cst) >=
              shared_.urgentPosted.load(std::memory_order_seq_cst))
        shared_.generation.wait(seen, std::memory_order_seq_cst);
      shared_.sleepers.fetch_sub(1, std::memory_order_seq_cst);
      round = 0;
    }
    taken = shared_.tickets.load(std::memory_order_relaxed);
  }
}

void LookaheadScheduler::memberLoop(std::size_t member) {
  std::uint64_t sequence = 0;
  while (takeTask(sequence)) {
    AheadTask& task = shared_.tasks[sequence & (shared_.capacity - 1)];
    // The caller, or the other lane, may have it already, and the slot may hold a later task.
    std::uint64_t state = taskState(sequence, TaskPending);
    if (task.state.compare_exchange_strong(state, taskState(sequence, TaskClaimed),
                                           std::memory_order_acq_rel))
      runAheadTask(task, member);
  }
}

const LookaheadScheduler::Trip& LookaheadScheduler::takeTurn(std::size_t index, Node pickNode, Node dropNode,
                                                             const std::vector<std::int64_t>& penalties,
                                                             std::vector<CourierAnswer>& answers) {
  advanceDone();
  freeRetiredPlans();
  const std::size_t offset = index - first_;
  turn_ = offset;
  if (horizon_ <= offset) {  // the window's first delivery, or one posted alone
    awaitBuilds();
    horizon_ = offset;  // past deliveries are not posted any more
    postFresh(offset + reach_, penalties);
    publishAhead();
    // Its slot still read by a late task: scored in turn.
    if (horizon_ <= offset) engine_.nowTrip_ = engine_.makeTrip(true, pickNode, dropNode);
  }
  const Trip& trip = offset >= horizon_ ? engine_.nowTrip_ : tripOf(offset);

  // Each courier's answer: the first holder's of each plan; a later holder
  // of an equal penalty ties with it throughout and is left out.
  const std::vector<std::uint32_t>& courierPlans = engine_.courierPlans_;
  std::vector<std::size_t> missing;  // answers scored here
  std::vector<std::size_t> changed;  // answers whose plans changed since their deliveries were posted
  struct PostedAnswer {
    std::size_t answer;
    AheadTask* task;
    std::uint32_t firstIndex;
  };
  std::vector<PostedAnswer> posted;  // answers with a task posted
  // The plan made last turn, scored for this delivery as it was made (no
  // task: none). Its answer is likely still coming: it is taken up once
  // the turn's tasks are written.
  PostedAnswer made{0, nullptr, NoIndex};
  for (std::size_t k = 0; k < courierPlans.size(); ++k) {
    if (courierPlans[k] == TrialScoring::NoPlan) continue;
    const std::size_t holder = engine_.planMarks_[courierPlans[k]].searchCourier;
    if (holder != k && penalties[holder] == penalties[k]) continue;
    answers.push_back({k, TakenAnswer{}});
    if (holder == k) {
      std::uint32_t firstIndex = NoIndex;
      if (AheadTask* task = aheadTask(offset, k, penalties[k], &firstIndex)) {
        // Its answer is read below, after the lines of the others are on their way.
        __builtin_prefetch(&task->state);
        if (task->build) {  // changed all the same: posted again for the deliveries after it
          made = {answers.size() - 1, task, firstIndex};
          changed.push_back(answers.size() - 1);
          continue;
        }
        if (firstIndex != NoIndex)
          __builtin_prefetch(&shared_.firstAnswers[offset % DeliverySlots][firstIndex]);
        posted.push_back({answers.size() - 1, task, firstIndex});
        continue;
      }
    }
    missing.push_back(answers.size() - 1);
    changed.push_back(answers.size() - 1);
  }
  // The members take tasks from the first on: the caller scores those
  // still waiting from the last back, rather than wait behind them.
  for (auto at = posted.rbegin(); at != posted.rend(); ++at) {
    if (at == posted.rbegin() || at->task != std::prev(at)->task) claimAhead(*at->task);
  }
  for (const PostedAnswer& at : posted) answers[at.answer].answer = settleAhead(*at.task, at.firstIndex);
  // It most likely stays the best: its plan is built while the rest of the turn goes on.
  const CourierAnswer* const likely = TrialScoring::bestSettled(answers);
  const std::int64_t settledBest = likely != nullptr ? likely->answer.best.penaltyDiff : NoDifference;
  if (offset < horizon_ && likely != nullptr && engine_.nextExpected_ < engine_.expected_.size())
    buildLikelyPlan(likely->courier, likely->answer.best, trip);
  // Answers left open at or below the best settled so far: finished on the
  // team first, as their turn waits for them (checked again below).
  std::vector<std::pair<std::size_t, AheadTask*>> finishing;
  shared_.finishing.value.store(settledBest, std::memory_order_relaxed);
  for (std::size_t e = 0; e < answers.size(); ++e) {
    const TakenAnswer& answer = answers[e].answer;
    if (answer.settled() || answer.floor > settledBest) continue;  // an empty one counts as settled
    const std::size_t k = answers[e].courier;
    AheadTask* task =
        writeTask(offset, engine_.planPool_[courierPlans[k]].get(), penalties[k], &shared_.finishing.value);
    if (task == nullptr) break;
    queueUrgent(*task);
    finishing.emplace_back(e, task);
    ++engine_.rescored_;
  }
  publishUrgent();
  slotEnd_[offset % DeliverySlots] = written_;  // the delivery's last task is posted
  // Plans changed since they were posted: posted again for the deliveries
  // after this one, nearest first, then the window reaches one further.
  // Those going ahead of the tasks in order, which reach further, are
  // queued. All are written while a member builds the changed plans'
  // suffixes, and published once it has, as they read them.
  for (std::size_t o = offset + 1; o < horizon_; ++o) {
    for (const std::size_t e : changed) {
      const std::size_t k = answers[e].courier;
      const std::uint32_t id = courierPlans[k];
      if (engine_.planMarks_[id].searchCourier != k || aheadTask(o, k, penalties[k]) != nullptr) continue;
      AheadTask* const task = postAhead(o, k, penalties[k], true);
      if (task != nullptr) queueUrgent(*task);
      ++engine_.rescored_;
    }
  }
  postFresh(offset + reach_, penalties);
  // The plans rebuilt since the last turn are read from here on.
  awaitBuilds();
  publishUrgent();
  publishAhead();
  if (made.task != nullptr) answers[made.answer].answer = settleAhead(*made.task, made.firstIndex);
  // Plans changed since they were scored: scored now, against the best settled so far.
  std::atomic<std::int64_t> shared{settledBest};
  for (const std::size_t e : missing) {
    const std::size_t k = answers[e].courier;
    answers[e].answer = TakenAnswer(engine_.scorePlan(*engine_.planPool_[courierPlans[k]], trip, penalties[k],
                                                      &shared, engine_.scratch_[0]));
    ++engine_.rescored_;
  }
  for (const auto& [e, task] : finishing) answers[e].answer = settleAhead(*task);
  return trip;
}
