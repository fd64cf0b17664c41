#pragma once

// Exact scores of the driver's trial insertions without a walk of the whole
// plan per trial. A trial (pickup at i, drop at j) walks
//   prefix n0..n(i-1), P, middle n(i)..n(j-2), D, suffix n(j-1)..n(L-1).
// The state after each prefix is kept per plan; for a fixed i the middle grows
// one node per j, with the very operations of `penalty`. Two ways to finish:
// - the replay walks D and the suffix node by node, reading what `penalty`
//   reads, so it is exact on any input, failures and their order included;
// - the shortcut, where no read can fail and no time can overflow, takes the
//   suffix as a function of the arrival a at n(j-1): service at suffix node m
//   starts at shift(m) + max(a, b(m)), so each window there costs
//   W * (max(a, b) + shift - ToTime): a hinge in a. The suffix's lateness is
//   base + a * (weights of the hinges below a) - (their weights times
//   breakpoints), found with one binary search. Products and sums are taken
//   mod 2^64, as the wrapping walk takes them, so any order gives the same bits;
//   only the comparisons need true values, which the magnitude bound ensures.
// Whether the shortcut holds is decided per plan and delivery, from the very
// values that its trials read (every leg there, the magnitudes bounded).
// The driver's search over all plans also skips rows of trials whose lower
// bound cannot beat the best (bestPickupAndDrop), and plans equal to an
// earlier one, whose trials all tie with that plan's. On the pool the other
// members score the next few deliveries against the plans as they stand,
// and again each plan that changes, while the caller places them.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/worker_pool.h"
#include "base/wrapping.h"
#include "planner/best_trial.h"
#include "planner/model.h"
#include "planner/plan_data.h"
#include "planner/suffix_hinges.h"
#include "planner/trial_replay.h"
#include "planner/trial_shortcut.h"
#include "planner/trial_walk.h"
#include "planner/utils.h"

class LookaheadScheduler;

// Scores the driver's trials on each courier's current plan. Owns per-plan
// data, rebuilt by setPlan when a plan changes (O(L^2) at most) and shared by
// couriers with equal plans; the legs between a delivery and a plan (O(L))
// are gathered per search into the member's scratch. Per call it holds
// O(couriers + plan nodes + reachable nodes + their windows) and a transposed
// copy of the legs between the reachable nodes only where that stays within
// about twice the matrix's entries. One caller at a time; no allocation per
// trial once warm. A trial costs O(1) plus one binary search on the
// shortcut, O(L) on the replay.
class TrialScoring {
 public:
  // allowShortcut false replays every trial (the reference for the shortcut).
  // With a deadline, scoring stops with a deadline failure between rows of trials once it has passed.
  // A large matrix is copied on up to `threads` threads of the planning pool.
  TrialScoring(const VRP& vrp, std::size_t couriers, bool allowShortcut,
               const Deadline& deadline = Deadline::never(), std::size_t threads = 1);
  ~TrialScoring();
  TrialScoring(const TrialScoring&) = delete;
  TrialScoring& operator=(const TrialScoring&) = delete;

  // Takes up courier k's plan as it stands now; call again whenever it changes.
  void setPlan(std::size_t courier, const Plan& plan);

  // The penalties of every trial of a delivery under way on courier k's
  // plan, drop at i = 1..L in order, into `scores` (cleared first). On the
  // first trial whose walk fails, stops there and returns its error.
  [[nodiscard]] Failure scoreDrops(std::size_t courier, Node dropNode, std::vector<std::int64_t>& scores);

  // The same for a delivery not started: i = 1..L, then j = i+1..L+1.
  [[nodiscard]] Failure scorePickupsAndDrops(std::size_t courier, Node pickNode, Node dropNode,
                                             std::vector<std::int64_t>& scores);

  // The deliveries not started in the order in which bestPickupAndDrop will
  // be asked for them: searches on the pool then score several at once.
  void expectDeliveries(std::vector<DeliveryPair> deliveries);

  // The driver's search for a delivery not started over every plan, given
  // each plan's current penalty: the best trial in the driver's order (plans,
  // then i, then j) with its tie rule, or the error of the first trial whose
  // walk fails. Rows of trials (one pickup position) that provably lose are
  // skipped; see the pruning notes in the source.
  [[nodiscard]] Failure bestPickupAndDrop(Node pickNode, Node dropNode,
                                          const std::vector<std::int64_t>& penalties, BestTrial& best);

  // Each courier's own best trial for a delivery not started (the earliest
  // on ties, plan index its own; none recorded for an empty plan), its rows
  // skipped against its own trials only: exact whatever the other plans
  // hold. Or the error of its first failing trial. Each plan is scored once
  // for the couriers that share it, on a team where the trials pay for one;
  // into `bests` and `errors`, resized to the couriers.
  void bestPickupAndDropOnEach(Node pickNode, Node dropNode, const std::vector<std::int64_t>& penalties,
                               std::vector<BestTrial>& bests, std::vector<Failure>& errors);
  // The same for several deliveries, each against the plans as they stand
  // now, their plans scored side by side on a team where all their trials
  // pay for one: into bests[d] and errors[d] for deliveries[d].
  void bestPickupAndDropOnEachOf(const std::vector<DeliveryPair>& deliveries,
                                 const std::vector<std::int64_t>& penalties,
                                 std::vector<std::vector<BestTrial>>& bests,
                                 std::vector<std::vector<Failure>>& errors);
  // Courier k's own best alone, as bestPickupAndDropOnEach gives it, on the caller's thread.
  [[nodiscard]] Failure bestPickupAndDropOn(std::size_t courier, Node pickNode, Node dropNode,
                                            std::int64_t penalty, BestTrial& best);
  // Courier k's plan as taken up: another value after each setPlan that
  // changes it, so answers scored on it hold while it stays; 0 while empty.
  std::uint64_t planVersion(std::size_t courier) const;

  // Searches of at least `fromTrials` trials run on up to `threads` members
  // (the caller and idle workers of the pool), `lookahead` upcoming
  // deliveries at once (0: as many as pay), posting into a ring of
  // `taskSlots` tasks (0: as many as they need), each delivery's first
  // tasks `plansPerTask` plans each (0: eight); the result is the same.
  void setParallelSearch(std::size_t threads, std::size_t fromTrials, std::size_t lookahead = 0,
                         std::size_t taskSlots = 0, std::size_t plansPerTask = 0) {
    threadsWanted_ = threads;
    parallelTrials_ = fromTrials;
    lookahead_ = lookahead;
    taskSlots_ = taskSlots;
    plansPerTask_ = plansPerTask;
  }

  // How many plan scorings took the shortcut and how many the replay, and
  // how many rows of trials the search skipped (the pool's members' counts
  // are added when their run of deliveries ends).
  std::size_t shortcutCount() const { return shortcuts_; }
  std::size_t replayCount() const { return replays_; }
  std::size_t prunedRowCount() const { return prunedRows_; }
  // How many searches (or runs of deliveries scored ahead) took a team, and
  // how many plan scorings were redone because the plan had changed.
  std::size_t parallelSearchCount() const { return parallelSearches_; }
  std::size_t rescoredCount() const { return rescored_; }

 private:
  // The per-plan data and the trip, in planner/plan_data.h.
  using RowView = ::RowView;
  using PlanData = ::PlanData;
  using Trip = ::Trip;
  using TripLegs = ::TripLegs;

  // One plan's answer for one delivery against a penalty: its best trial
  // (the earliest on ties) or the error of its first failing trial. Rows
  // skipped against other plans' trials leave it open below `floor`: it is
  // the plan's own best only where best scores less than that.
  static bool answerSettled(const BestTrial& best, std::int64_t floor) {
    return floor == std::numeric_limits<std::int64_t>::max() || (best.recorded && best.penaltyDiff < floor);
  }
  struct PlanAnswer {
    std::uint64_t version = 0;  // of the plan scored; 0: none
    std::int64_t penalty = 0;
    BestTrial best;
    std::int64_t floor = std::numeric_limits<std::int64_t>::max();
    Failure error;
    bool settled() const { return answerSettled(best, floor); }
  };

  // A node's windows in the engine's table.
  struct WindowRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  // What one member of a search writes: its own scratch and counts, on
  // cache lines of its own (members count on every row).
  struct alignas(64) SearchScratch {
    TripLegs legs;
    std::vector<std::int64_t> scores;
    std::vector<std::int64_t> probeScores;
    std::vector<std::uint8_t> rowHolds;  // rowHolds[i]: the drop never shortens row i's walks
    std::vector<std::pair<std::int64_t, std::size_t>>
        rowOrder;                 // a plan's own best: (bound, row), least first
    SuffixBuilder suffixBuilder;  // for the plans whose suffixes this member builds
    std::size_t shortcuts = 0;
    std::size_t replays = 0;
    std::size_t prunedRows = 0;
  };

  // A delivery's shared best, alone in its cache line: members of other deliveries never wait on it.
  struct alignas(64) SharedBest {
    std::atomic<std::int64_t> value{std::numeric_limits<std::int64_t>::max()};
  };

  // The look-ahead scheduler (planner/lookahead_scheduler.h, which only the
  // search includes) posts the engine's plans and scores them on its
  // members; it reads and changes the engine's plans as the caller would.
  friend class LookaheadScheduler;
  struct SchedulerDeleter {
    void operator()(LookaheadScheduler* scheduler) const;
  };
  // An answer as the caller takes it up, and each courier's answer in a
  // delivery's turn (the first holder's of each plan): the scheduler's.
  struct TakenAnswer;
  struct CourierAnswer;
  // The best of the answers settled so far, as the driver takes it: the
  // first in courier order of the smallest difference; null where none is.
  static const CourierAnswer* bestSettled(const std::vector<CourierAnswer>& answers);
  // The delivery's best over every courier's answer, once each is in hand:
  // the first error in courier order, else the open answers that could
  // still win or tie scored in full, then the best settled.
  [[nodiscard]] Failure reduceAnswers(std::vector<CourierAnswer>& answers, const Trip& trip,
                                      const std::vector<std::int64_t>& penalties, BestTrial& best);
  // Whether a window runs, whose tasks may still read the plans.
  bool windowRunning() const;
  // A plan released in a running window: freed once the window's tasks are done.
  void retireInWindow(std::uint32_t planId);
  // The window's end, once its members are joined (none running: nothing).
  void stopAhead();
  // Plans rebuilt in the window have their suffixes built by a member while
  // the caller goes on; their data is whole again once waited for.
  void awaitBuilds();
  bool postBuild(PlanData& plan, const SuffixTail& tail);  // false: no room in the window
  // The plan the last turn most likely made, taken up by setPlan where the
  // driver sets that very plan; else dropped.
  bool adoptLikelyPlan(std::size_t courier, const Plan& nodes);
  void dropLikelyPlan();

  static constexpr std::int64_t NoBound = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int32_t NoDuration = std::numeric_limits<std::int32_t>::min();

  static constexpr std::uint32_t NoPlan = std::numeric_limits<std::uint32_t>::max();

  // The engine's id of a node; nodes met only now (never named by the
  // instance) get one past the copy's.
  std::uint32_t nodeId(Node node);
  Stop describe(Node node, std::uint32_t id);
  Stop describeAnew(Node node, std::uint32_t id) const;
  RowView rowOf(Node node) const;
  static Leg readLeg(RowView row, Node to);
  static std::int32_t narrowLeg(RowView row, Node to);
  void buildNodeTable();
  std::uint64_t copyBudget() const;
  void buildTowardCopy(std::size_t threads);
  // What the kernels read beside a plan and its trip; taken anew per plan
  // scored, as describing a node met late may move the windows.
  TrialTables tables() const { return {windows_.data(), withCapacities_, &vrp_.instance, &deadline_}; }
  void buildPrefix(PlanData& plan, std::size_t courier) const;

  Trip makeTrip(bool withPick, Node pickNode, Node dropNode);
  // scoreDrops, or scorePickupsAndDrops where `withPick`.
  [[nodiscard]] Failure scoreTrials(std::size_t courier, bool withPick, Node pickNode, Node dropNode,
                                    std::vector<std::int64_t>& scores);
  // Reads the plan's trip legs; true when the shortcut holds. Where it does
  // not, the checked legs for the replay are read as well.
  bool prepareLegs(const PlanData& plan, const Trip& trip, TripLegs& legs) const;
  bool gatherFromCopy(const PlanData& plan, const Trip& trip, TripLegs& legs) const;
  // Fetches the lines the gather of this plan reads, while another is scored.
  void prefetchLegs(const PlanData& plan, const Trip& trip) const;
  void gatherChecked(const PlanData& plan, const Trip& trip, TripLegs& legs) const;
  std::uint64_t timeBound(const PlanData& plan, const Trip& trip, const TripLegs& legs) const;
  bool shortcutHolds(const PlanData& plan, const Trip& trip, const TripLegs& legs) const;

  bool pruningHolds(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                    std::int64_t currentPenalty) const;
  std::int64_t pickupOnlyBound(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                               const WalkState& state, std::size_t i) const;
  // Courier k's plan is dropped; its data goes when no courier uses it any more.
  void releasePlan(std::size_t courier);
  static std::uint64_t planSignature(const Plan& nodes, std::int64_t room);
  std::uint32_t equalPlan(const Plan& nodes, std::int64_t room, std::uint64_t signature) const;  // or NoPlan
  std::uint32_t takeFreePlan();
  void buildPlan(PlanData& plan, std::size_t courier, const Plan& nodes);
  void stampVersion(PlanData& plan);
  // Keeps what the courier's plan read per node, for its rebuild to reuse.
  void keepPerNode(std::size_t courier);
  void settleShortcut(PlanData& plan) const;
  // What a plan reads for a node its previous plan lacks.
  struct NodeFacts {
    std::uint32_t id = 0;
    Stop stop;
    RowView row;
  };
  struct PreviousPlan;
  template <class Fresh>
  void spliceNodes(PlanData& plan, const Plan& nodes, const PreviousPlan& previous, Fresh&& fresh) const;
  SuffixTail settlePlan(PlanData& plan, std::size_t courier, const PreviousPlan& previous) const;
  void makePlan(PlanData& plan, const PlanData& from, const Trip& trip, std::size_t courier,
                SuffixBuilder& builder) const;
  static PreviousPlan viewOf(const PlanData& plan);

  // The search. Each plan is scored on its own: its legs and mode, the
  // bounds of its rows, its row of least bound first (whose trials bound its
  // best), then in order the rows that may still hold its best. Members
  // share each delivery's smallest difference so far (`shared`), which skips
  // rows that can neither beat nor tie it; those leave the answer open.
  // Fills legs.rowBounds; returns the row whose bound is smallest (0: none).
  std::size_t boundRows(const PlanData& plan, const Trip& trip, TripLegs& legs, SearchScratch& scratch) const;
  // The plan's own best alone (what scorePlan gives with no shared best),
  // its rows taken least bound first: the best found early rules out more.
  PlanAnswer scoreOwnBest(const PlanData& plan, const Trip& trip, std::int64_t current,
                          SearchScratch& scratch) const;
  PlanAnswer scorePlan(const PlanData& plan, const Trip& trip, std::int64_t current,
                       std::atomic<std::int64_t>* shared, SearchScratch& scratch) const;
  [[nodiscard]] Failure scoreRows(const PlanData& plan, const Trip& trip, std::int64_t current,
                                  std::atomic<std::int64_t>* shared, SearchScratch& scratch,
                                  PlanAnswer& answer) const;
  WorkerTeam* teamFor(std::size_t trials);
  // Scores the trip's delivery against every plan as it stands, on a team where one pays.
  void scoreNow(const Trip& trip, const std::vector<std::int64_t>& penalties, std::size_t trials);
  PlanAnswer* answerNow(std::uint32_t planId, std::int64_t penalty);
  // Collects every courier's answer for the trip scored at once (scoreNow):
  // the first holder's of each plan, those missing scored here.
  void collectNow(const std::vector<std::int64_t>& penalties, std::vector<CourierAnswer>& answers);
  void buildSuffixes(PlanData& plan, const SuffixTail& tail, SuffixBuilder& builder) const;
  void takeCounts();  // the counts of the members that are done into the engine's

  const VRP& vrp_;
  Deadline deadline_;
  bool withCapacities_;
  bool allowShortcut_;

  // Nodes by id: the nodes the instance names (starts, previous plans,
  // deliveries; every row too where the matrix is about square), ascending,
  // then nodes met later. Every per-node structure is sized by these, never
  // by the matrix's row count alone.
  std::vector<Node> reachableNodes_;                   // ids 0 .. size-1
  std::unordered_map<Node, std::uint32_t> lateNodes_;  // ids from reachableNodes_.size() on
  std::vector<WindowRange> nodeWindows_;               // by id
  std::vector<StopWindow> windows_;                    // every node's windows, each node's once
  std::vector<std::optional<Stop>> stops_;             // by id, once described
  // Truncated durations between the reachable nodes, towardCopy_[to * n + from]
  // for n = copyNodes_: the legs into a trial node are a column of the
  // matrix, which this reads as one short row. NoDuration where a leg is not
  // there or does not fit; those are read from the matrix itself. Left out
  // where it would pass its budget (about twice the matrix's entries).
  std::unique_ptr<std::int32_t[]> towardCopy_;
  std::size_t copyNodes_ = 0;

  // From here on what the caller writes as it plans, on lines apart from the
  // tables above, which the members of a window read for every plan.
  alignas(64) std::vector<std::uint32_t> courierPlans_;  // by courier; NoPlan while empty
  std::vector<std::unique_ptr<PlanData>> planPool_;      // plans by id
  std::vector<std::uint32_t> freePlans_;                 // ids to reuse
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> plansBySignature_;  // shareable only
  // By plan id, what only the caller writes, kept apart from the plans,
  // which the members read meanwhile: the search that last took it up, for
  // which courier, the plan's version and the tasks posted on it.
  struct PlanMarks {
    std::uint64_t searchPass = 0;
    std::size_t searchCourier = 0;
    std::uint64_t version = 0;
    std::uint32_t tasksPosted = 0;
  };
  std::vector<PlanMarks> planMarks_;
  std::uint64_t searchPasses_ = 0;
  std::uint64_t planVersions_ = 0;
  std::size_t shortcuts_ = 0;
  std::size_t replays_ = 0;
  std::size_t prunedRows_ = 0;
  std::size_t rescored_ = 0;

  // The search's members and what each writes.
  std::size_t threadsWanted_ = 1;
  std::size_t parallelTrials_ = std::numeric_limits<std::size_t>::max();
  std::size_t lookahead_ = 0;
  std::size_t taskSlots_ = 0;
  std::size_t plansPerTask_ = 0;
  std::size_t parallelSearches_ = 0;
  std::optional<WorkerTeam> team_;
  std::vector<SearchScratch> scratch_;
  std::vector<std::size_t> firstHolders_;  // couriers that first hold each plan, ascending

  // The deliveries announced and the next one's place among them; the
  // answers of a search scored at once, by plan id; the scheduler of the
  // window scored ahead, made for the first window and kept for the next.
  std::vector<DeliveryPair> expected_;
  std::size_t nextExpected_ = 0;
  std::vector<PlanAnswer> nowAnswers_;
  Trip nowTrip_;
  std::unique_ptr<LookaheadScheduler, SchedulerDeleter> ahead_;

  // What the plan being replaced read per node, and its suffixes: a plan
  // changes by a node or two, the rest is the same for the same node, and
  // the suffixes behind the last change are the same too. Kept here where
  // its data is rebuilt in place, else read where it stands.
  struct PerNode {
    std::vector<Stop> stops;
    std::vector<std::uint32_t> nodeIds;
    std::vector<Leg> legs;
    std::vector<RowView> rows;
    std::vector<Suffix> suffixes;
    std::vector<Hinge> hinges;
  } kept_;
  // The plan a courier's new plan replaces, as the new one reads it.
  struct PreviousPlan {
    std::span<const Stop> stops;
    std::span<const std::uint32_t> nodeIds;
    std::span<const Leg> legs;
    std::span<const RowView> rows;
    std::span<const Suffix> suffixes;  // empty where it had none in closed form
    std::span<const Hinge> hinges;
    PlanData* data = nullptr;  // where it is read where it stands
  } previous_;
};
