#pragma once

// The look-ahead scheduler of the engine's search: while the caller places
// the expected deliveries one by one, the other members of its team score
// the next few against every plan as it stands. Its tasks, the ring they go
// through, the window of deliveries and the caller's turn. Only the search
// (planner/trial_search.cpp) includes it, beside its own source.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "planner/trial_scoring.h"

// The look-ahead scheduler, in its own words:
//   member    a thread of the search's team; member 0 is the caller's, the
//             only one that places deliveries and changes plans
//   window    the run of expected deliveries scored ahead on one team, from
//             `first` on; a delivery's `offset` counts from there
//   turn      the caller's placing of the delivery at one offset: it reads
//             that delivery's answers, scores what is missing, picks the best
//   reach     how many deliveries from the one in turn on have their tasks
//             posted; `horizon` is the first offset not posted yet
//   task      one plan scored for one delivery (or a run of a delivery's
//             first plans, or a changed plan's suffix build), in a ring slot
//   posted    written by the caller and published to the members, who take
//             tasks in order by ticket; `urgent` ones, which a turn waits
//             for, first
//   claimed   taken up by a member (or the caller itself); done or failed after
//   answer    a plan's best trial for a delivery and its floor
//   settled   an answer that is the plan's own best: no row was skipped
//             below its best against another plan's trial
//   floor     the smallest bound of the rows skipped; an open answer can
//             beat only what scores at or above it
//   likely    the plan that the trial settled best so far would give, made
//             by a member during the turn and taken up as made if it wins
//   released  a plan no courier holds any more; retired until no task reads it

// An answer where the caller takes it up: its best trial and floor, and
// its error, copied out of the task slot, which members may write again.
struct TrialScoring::TakenAnswer {
  BestTrial best;
  std::int64_t floor = std::numeric_limits<std::int64_t>::max();
  Failure error;
  TakenAnswer() = default;
  TakenAnswer(const BestTrial& best, std::int64_t floor, Failure error = {})
      : best(best), floor(floor), error(std::move(error)) {}
  explicit TakenAnswer(const PlanAnswer& answer)
      : best(answer.best), floor(answer.floor), error(answer.error) {}
  explicit TakenAnswer(PlanAnswer&& answer)
      : best(answer.best), floor(answer.floor), error(std::move(answer.error)) {}
  bool settled() const { return answerSettled(best, floor); }
};

struct TrialScoring::CourierAnswer {
  std::size_t courier;
  TakenAnswer answer;  // a missing one's is empty until scored
};

// Deliveries a window holds at once, from the one in turn on: each one's
// trip, shared bests and tasks by plan live in slot offset % DeliverySlots.
inline constexpr std::size_t DeliverySlots = 64;

// The expected deliveries from `first` on, placed one by one on the
// caller's thread while the team's other members score ahead: the next
// `reach` deliveries against every plan as it stands, and again each plan
// that changes, for the deliveries posted after it. Plans released
// meanwhile are kept as they are until their tasks are done. The engine
// owns it and calls it from its own thread alone; the members run
// memberLoop, which reads only the shared part.
class LookaheadScheduler {
 public:
  using Trip = ::Trip;
  using CourierAnswer = TrialScoring::CourierAnswer;
  using TakenAnswer = TrialScoring::TakenAnswer;

  // Upcoming deliveries posted at once at most, and by default (further
  // ahead, more of the plans scored change before their turn and are scored
  // again); the slots of the task ring (some 256 bytes each) at most, unless
  // the deliveries in reach need more.
  static constexpr std::size_t MaxLookahead = 16;
  static constexpr std::size_t DefaultLookahead = 9;
  static constexpr std::size_t TaskSlots = std::size_t{1} << 14;

  explicit LookaheadScheduler(TrialScoring& engine) : engine_(engine) {}
  LookaheadScheduler(const LookaheadScheduler&) = delete;
  LookaheadScheduler& operator=(const LookaheadScheduler&) = delete;

  // Whether a window runs, whose tasks may still read the plans.
  bool running() const { return running_; }
  // The window of expected deliveries from the engine's expected_[first] on,
  // `reach` of them posted at once, scored ahead on the team.
  void start(std::size_t first, std::size_t reach, WorkerTeam& team);
  // Waits for the members; the plans released meanwhile are free again.
  void stop();

  // The turn of the expected delivery at `index` (pickNode, dropNode):
  // every courier's answer collected into `answers` (the first holder's of
  // each plan; a later holder of an equal penalty ties with it and is left
  // out), from the tasks posted for it, the plan made last turn or scored
  // here; the tasks of the deliveries after it posted on the way. The trip
  // the answers were scored for, which reduceAnswers scores again with.
  const Trip& takeTurn(std::size_t index, Node pickNode, Node dropNode,
                       const std::vector<std::int64_t>& penalties, std::vector<CourierAnswer>& answers);

  // A plan released in the window: freed once the window's tasks are done.
  void retire(std::uint32_t planId) { retired_.push_back(planId); }
  // A changed plan's suffixes, built by a member from `previous` (which it
  // reads as the tail, where it is not null) while the caller goes on; false
  // where the ring is full.
  bool postBuild(PlanData& plan, PlanData* previous, const SuffixTail& tail);
  // Plans rebuilt in the window are whole again once waited for.
  void awaitBuilds();
  // The likely plan, where the driver sets that very plan on its courier;
  // false (and the plan dropped) otherwise.
  bool adoptLikelyPlan(std::size_t courier, const Plan& nodes);
  // A plan no courier took up: free once its build is done.
  void dropLikelyPlan();

 private:
  using PlanAnswer = TrialScoring::PlanAnswer;
  using SearchScratch = TrialScoring::SearchScratch;
  using SharedBest = TrialScoring::SharedBest;
  static constexpr std::uint64_t NoTask = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint32_t NoIndex = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t NoOffset = std::numeric_limits<std::size_t>::max();

  // One plan scored for one delivery of the window, against the plan and
  // the penalty as they stood when the caller posted it, or a run of the
  // plans that the delivery's first tasks name. Task slots form a ring: a
  // task's state carries its sequence number, so that a member late to a
  // slot since written again claims nothing. Failed is done with an error
  // text, which the task's `error` holds.
  enum TaskPhase : std::uint64_t { TaskPending, TaskClaimed, TaskDone, TaskFailed };
  static constexpr std::uint64_t taskState(std::uint64_t sequence, TaskPhase phase) {
    return sequence << 2 | phase;
  }
  static constexpr bool taskDone(std::uint64_t state, std::uint64_t sequence) {
    return state >> 2 == sequence && (state & 3) >= TaskDone;
  }
  // What the caller writes as it posts fills the first line, so that a post
  // costs one line the members last held; what a member answers fills the
  // second, the one line the caller reads back.
  struct alignas(64) AheadTask {
    PlanData* plan = nullptr;  // null: the delivery's first plans from `first`, `count` of them
    std::int64_t penalty = 0;
    std::atomic<std::int64_t>* shared = nullptr;  // the best it prunes against and lowers
    std::uint64_t sequence = 0;                   // in the order posted
    std::uint32_t delivery = 0;  // its offset in the window; for a build, the turn that waits for it
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool build = false;                // or the build of a changed plan's suffixes, from the plan it replaces
    std::atomic<bool> awaited{false};  // the caller sleeps until it is done
    alignas(64) std::atomic<std::uint64_t> state{taskState(0, TaskDone)};
    BestTrial best;  // the answer of one plan, the claimer's until done
    std::int64_t floor = 0;
    Failure error;
    std::uint32_t failedAt = 0;    // of a run of plans, the one whose error it holds
    PlanData* previous = nullptr;  // of a build only, as its tail
    SuffixTail tail;
    // A plan the member makes whole, from `previous` and the trip's nodes:
    // its courier. Where `shared` is set, it is then scored for `delivery`
    // against `penalty`.
    const Trip* madeFor = nullptr;
    std::size_t courier = 0;
  };

  // A plan the delivery's first tasks name, and its answer in 24 bytes: the
  // difference follows from the penalty posted, and the caller names the plan.
  struct FirstPlan {
    PlanData* plan = nullptr;
    std::int64_t penalty = 0;
  };
  struct FirstAnswer {
    std::int64_t penalty = 0;  // of the best trial
    std::int64_t floor = std::numeric_limits<std::int64_t>::max();
    std::uint32_t pickIdx = 0;  // 0: no trial recorded
    std::uint32_t dropIdx = 0;
  };

  // The latest task on a courier's plan for one delivery, as posted.
  struct Posted {
    std::uint64_t sequence = NoTask;
    std::uint64_t version = 0;
    std::int64_t penalty = 0;
    std::uint32_t firstIndex = NoIndex;  // of a run of first plans: the plan's place there
  };

  // What the caller runs, alone.

  // Writes a task for the plan as it stands; the members see it once
  // published. Null where its slot is still taken: the caller scores it in turn.
  // `shared`: the best a scoring prunes against and lowers; null for a build.
  AheadTask* writeTask(std::size_t offset, PlanData* plan, std::int64_t penalty,
                       std::atomic<std::int64_t>* shared, bool build = false);
  AheadTask* postAhead(std::size_t offset, std::size_t courier, std::int64_t penalty, bool again);
  // The first tasks of the offsets up to `horizon`, against every plan as it stands.
  void postFresh(std::size_t horizon, const std::vector<std::int64_t>& penalties);
  void publishAhead();
  void queueUrgent(const AheadTask& task);
  void publishUrgent();
  AheadTask* postBuildTask(PlanData& plan, PlanData* previous, const SuffixTail& tail, const Trip* madeFor,
                           std::size_t courier, std::int64_t penalty = 0,
                           std::atomic<std::int64_t>* shared = nullptr);
  // In a window, the plan the delivery in turn most likely makes (the trial
  // on the courier's plan) is made on a member before the turn ends, and
  // taken up by setPlan where the driver sets that very plan; else dropped.
  void buildLikelyPlan(std::size_t courier, const BestTrial& trial, const Trip& trip);
  void freeRetiredPlans();
  bool slotFree(std::size_t offset);  // no task of the delivery that last had its slot is left
  void advanceDone();
  // The task, and the plan's place in a run of first plans (NoIndex: a task of one plan).
  AheadTask* aheadTask(std::size_t offset, std::size_t courier, std::int64_t penalty,
                       std::uint32_t* firstIndex = nullptr);
  // The caller scores the task where no member has taken it up; true where it did.
  bool claimAhead(AheadTask& task);
  // The answer of the task, or of the plan at `firstIndex` in its run: the
  // member's once done, else one the caller scores itself (where no member
  // has taken the task up, or the member is slow to finish it).
  TakenAnswer settleAhead(AheadTask& task, std::uint32_t firstIndex = NoIndex);

  // What a member runs (the caller too, for a task it claims): they read
  // only the shared part.
  void memberLoop(std::size_t member);  // tasks in the order posted
  bool takeTask(std::uint64_t& sequence);
  void wakeMembers();
  void runAheadTask(AheadTask& task, std::size_t member);
  TaskPhase runFirstPlans(AheadTask& task, SearchScratch& scratch);  // done, or failed
  TaskPhase scorePlanTask(AheadTask& task, SearchScratch& scratch);
  const Trip& tripOf(std::size_t offset) const { return shared_.trips[offset % DeliverySlots]; }

  TrialScoring& engine_;  // alone in its line: read by all, written by none

  // Shared with the members: what a task reads, written by the caller before
  // it publishes the task (or before the members start), and the protocol's
  // atomics. Lines of its own, apart from the caller's.
  struct alignas(64) Shared {
    const TrialScoring* engine = nullptr;
    SearchScratch* scratch = nullptr;    // by member, the engine's
    std::unique_ptr<AheadTask[]> tasks;  // a ring of `capacity`, a power of two
    std::size_t capacity = 0;
    // Tasks the caller waits for in its turn, which the members take first:
    // a ring of sequences as long as the tasks'.
    std::unique_ptr<std::atomic<std::uint64_t>[]> urgent;
    std::vector<Trip> trips;  // by slot
    // By slot, in the order of the plans' first holders: the plans its first tasks name, and their answers.
    std::vector<std::vector<FirstPlan>> firstPlans;
    std::vector<std::vector<FirstAnswer>> firstAnswers;
    std::unique_ptr<SharedBest[]> fresh;  // by slot: the smallest difference of its first tasks
    std::unique_ptr<SharedBest[]> again;  // and of the plans scored again
    SharedBest finishing;                 // of the answers left open, finished in the delivery's turn
    alignas(64) std::atomic<std::uint64_t> posted{0};
    alignas(64) std::atomic<std::uint64_t> tickets{0};     // tasks taken by the members, in order
    alignas(64) std::atomic<std::uint32_t> generation{0};  // changes at each post and at the stop
    std::atomic<std::uint32_t> sleepers{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};  // a task threw: the caller reports a failed allocation
    alignas(64) std::atomic<std::uint64_t> urgentPosted{0};
    alignas(64) std::atomic<std::uint64_t> urgentTaken{0};
  } shared_;

  // Written and read by the caller alone: nothing a member runs reads it.
  WorkerTeam* team_ = nullptr;
  bool running_ = false;
  std::size_t first_ = 0;         // expected_[first_] is offset 0
  std::size_t reach_ = 1;         // deliveries posted from the one in turn on
  std::size_t plansPerTask_ = 1;  // of a delivery's first tasks
  std::size_t horizon_ = 0;       // offsets below this have their tasks posted
  std::size_t turn_ = 0;          // the offset in turn, or last in turn
  std::uint64_t written_ = 0;     // tasks written; published up to shared_.posted
  std::uint64_t urgentWritten_ = 0;
  // [slot][courier]: the latest task on its plan, as posted, so that
  // finding it reads no line a member wrote, and the couriers in order
  // read it in order.
  std::vector<std::vector<Posted>> taskOf_;
  // Every task below `doneBelow_` is done, as the caller last looked; the
  // tasks of a slot's delivery lie below its `slotEnd_`.
  std::uint64_t doneBelow_ = 0;
  std::array<std::uint64_t, DeliverySlots> slotEnd_{};
  std::vector<std::uint32_t> retired_;  // plan ids released in the window, tasks still out
  std::vector<AheadTask*> builds_;      // suffix builds not waited for yet
  std::uint64_t outwaited_ = NoTask;    // the task the caller last scored a plan of itself
  // The likely plan, once made, is scored for the next delivery in the
  // same task: found there by its courier where it was taken up.
  struct LikelyPlan {
    std::uint32_t id = TrialScoring::NoPlan;
    std::size_t courier = 0;
    AheadTask* build = nullptr;  // where a member makes it
  } likely_;
  Posted likelyPosted_;
  std::size_t likelyCourier_ = 0;
  std::size_t likelyOffset_ = NoOffset;
};
