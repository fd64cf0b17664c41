#pragma once

// The look-ahead scheduler of the engine's search: while the caller places
// the expected deliveries one by one, the other members of its team score
// the next few against every plan as it stands. Its tasks, the ring they go
// through, the window of deliveries and what a turn takes up. Only the
// search (planner/trial_search.cpp) includes it.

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

// One plan scored for one delivery of the window, against the plan and
// the penalty as they stood when the caller posted it, or a run of the
// plans that the delivery's first tasks name. Task slots form a ring: a
// task's state carries its sequence number, so that a member late to a
// slot since written again claims nothing. Failed is done with an error
// text, which the task's `error` holds.
enum TrialScoring::TaskPhase : std::uint64_t { TaskPending, TaskClaimed, TaskDone, TaskFailed };
constexpr std::uint64_t TrialScoring::taskState(std::uint64_t sequence, TaskPhase phase) {
  return sequence << 2 | phase;
}
constexpr bool TrialScoring::taskDone(std::uint64_t state, std::uint64_t sequence) {
  return state >> 2 == sequence && (state & 3) >= TaskDone;
}
// What the caller writes as it posts fills the first line, so that a post
// costs one line the members last held; what a member answers fills the
// second, the one line the caller reads back.
struct alignas(64) TrialScoring::AheadTask {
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
struct TrialScoring::FirstPlan {
  PlanData* plan = nullptr;
  std::int64_t penalty = 0;
};
struct TrialScoring::FirstAnswer {
  std::int64_t penalty = 0;  // of the best trial
  std::int64_t floor = std::numeric_limits<std::int64_t>::max();
  std::uint32_t pickIdx = 0;  // 0: no trial recorded
  std::uint32_t dropIdx = 0;
};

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
// meanwhile are kept as they are until their tasks are done.
struct TrialScoring::AheadWindow {
  // Written and read by the caller alone.
  std::size_t first = 0;         // expected_[first] is offset 0
  std::size_t reach = 1;         // deliveries posted from the one in turn on
  std::size_t plansPerTask = 1;  // of a delivery's first tasks
  std::size_t horizon = 0;       // offsets below this have their tasks posted
  std::size_t turn = 0;          // the offset in turn, or last in turn
  std::uint64_t written = 0;     // tasks written; published up to `posted`
  // [slot][courier]: the latest task on its plan, as posted, so that
  // finding it reads no line a member wrote, and the couriers in order
  // read it in order.
  struct Posted {
    std::uint64_t sequence = NoTask;
    std::uint64_t version = 0;
    std::int64_t penalty = 0;
    std::uint32_t firstIndex = NoIndex;  // of a run of first plans: the plan's place there
  };
  std::vector<std::vector<Posted>> taskOf;
  // Every task below `doneBelow` is done, as the caller last looked; the
  // tasks of a slot's delivery lie below its `slotEnd`.
  std::uint64_t doneBelow = 0;
  std::array<std::uint64_t, DeliverySlots> slotEnd{};
  std::vector<std::uint32_t> retired;  // plan ids released in the window, tasks still out
  bool running = false;
  std::uint64_t urgentWritten = 0;
  std::vector<AheadTask*> builds;  // suffix builds not waited for yet
  // The likely plan, once made, is scored for the next delivery in the
  // same task: found there by its courier where it was taken up.
  Posted likelyPosted;
  std::size_t likelyCourier = 0;
  std::size_t likelyOffset = NoOffset;
  static constexpr std::size_t NoOffset = std::numeric_limits<std::size_t>::max();

  // Shared with the members: what a task reads, written by the caller before
  // it publishes the task, and the protocol's atomics.
  std::vector<Trip> trips;  // by slot
  // By slot, in the order of the plans' first holders: the plans its first tasks name, and their answers.
  std::vector<std::vector<FirstPlan>> firstPlans;
  std::vector<std::vector<FirstAnswer>> firstAnswers;
  std::unique_ptr<SharedBest[]> fresh;  // by slot: the smallest difference of its first tasks
  std::unique_ptr<SharedBest[]> again;  // and of the plans scored again
  SharedBest finishing;                 // of the answers left open, finished in the delivery's turn
  std::unique_ptr<AheadTask[]> tasks;   // a ring of `capacity`, a power of two
  std::size_t capacity = 0;
  alignas(64) std::atomic<std::uint64_t> posted{0};
  alignas(64) std::atomic<std::uint64_t> tickets{0};     // tasks taken by the members, in order
  alignas(64) std::atomic<std::uint32_t> generation{0};  // changes at each post and at the stop
  std::atomic<std::uint32_t> sleepers{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};  // a task threw: the caller reports a failed allocation
  // Tasks the caller waits for in its turn, which the members take first:
  // a ring of sequences as long as the tasks'.
  std::unique_ptr<std::atomic<std::uint64_t>[]> urgent;
  alignas(64) std::atomic<std::uint64_t> urgentPosted{0};
  alignas(64) std::atomic<std::uint64_t> urgentTaken{0};
};

inline const TrialScoring::Trip& TrialScoring::tripOf(std::size_t offset) const {
  return ahead_->trips[offset % DeliverySlots];
}
