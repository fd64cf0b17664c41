/*
 * Tests the route planner from its lookups up to a full run. createVRP turns an instance into a
 * model, parseInitialRoutes gives that model's starting plans, penalty scores a plan with or
 * without a trial insertion, filterAndSortDeliveries picks and orders the deliveries, and
 * InsertionHeuristics is checked on whole instances for its plans or its error text. Many tests
 * walk a table of named cases, so a new rule usually means a new row. The shared mutable state is
 * a per-thread allocation counter, which the replaced global operator new raises and one penalty
 * test reads before and after its loop.
 */
#include "planner/insertion_heuristics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "instance_generator.h"
#include "small_instances.h"

// Cases name only the fields they set; the rest stay default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Counts this thread's allocations, so a test can show that scoring allocates nothing.
namespace {
// Per thread, so that allocations on other threads do not disturb a measurement. The count is not
// reset anywhere; a test takes the difference of two readings on its own thread.
thread_local std::size_t allocationCount = 0;
}  // namespace

// g++ sees free() on a block from inlined operator new calls and warns;
// these replacements pair malloc with free throughout. Every form that the
// plain delete releases is replaced, or the sanitizer reports a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Counted before malloc is tried, so a failed request counts as well.
  ++allocationCount;
  // malloc(0) may return null, which here would look like exhausted memory and throw. Asking for
  // one byte instead gives even a zero-size request a real block, as operator new must.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The nothrow form reports failure by returning null instead of throwing, so the malloc result is
// handed on as it is. It counts too; otherwise code that allocates through it would go unnoticed
// by the allocation test.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocationCount;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { std::free(block); }
// Compilers may call this sized form when they know the size. free needs no size, so it is
// ignored, and both forms release a block the same way.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using Instance = VehicleRoutingProblemInstance;
using Matrix = std::vector<std::vector<double>>;

// The hard flag comes last here so that it can be left out, but second in the struct. The return
// statement must therefore reorder the arguments instead of passing them straight through.
TimeWindowConstraint window(Node node, std::int64_t from, std::int64_t to, std::int64_t weight,
                            bool hard = false) {
  return TimeWindowConstraint{node, hard, from, to, weight};
}

// The duration stays a double because several cases depend on how penalty cuts fractions and
// treats values outside the int64 range.
struct Leg {
  Node from;
  Node to;
  double duration;
};

// n x n, 0 except for the legs given.
Matrix matrixWithLegs(std::size_t n, std::initializer_list<Leg> legs) {
  // Legs that a case leaves out cost 0 seconds, so they add no travel time. A case that forgets a
  // leg still scores, just without that leg's time.
  Matrix matrix(n, std::vector<double>(n, 0.0));
  // A leg is directed: {0, 1, 100} sets row 0, column 1 and leaves the way back at 0. The indexing
  // is unchecked, so both nodes must be in 0..n-1.
  for (const Leg& leg : legs)
    matrix[static_cast<std::size_t>(leg.from)][static_cast<std::size_t>(leg.to)] = leg.duration;
  return matrix;
}

// Both positions count in the finished plan, so j already allows for the pickup placed at i. On
// [0, 1], pickAndDrop(1, 3, 2, 3) means [0, 2, 1, 3].
Insertion pickAndDrop(std::int64_t i, std::int64_t j, Node pickNode, Node dropNode) {
  return {true, true, i, j, pickNode, dropNode};
}
// Without a pickup, the two pickup slots are filled with 0 and the first flag is false. The
// position i goes into the slot that pickAndDrop uses for j, so here it counts in a plan that
// gains just one node.
Insertion dropAt(std::int64_t i, Node dropNode) { return {false, true, 0, i, 0, dropNode}; }

Instance workedExample() { return workedExampleInstance(); }

// For tests that expect a score and no error. The error text is dereferenced only when the
// expectation fails, because the streamed message is not evaluated on success. After a failure the
// test still goes on with the returned score.
std::int64_t scoreOf(const VRP& vrp, const Plan& plan, Insertion trial, std::int64_t courier) {
  const auto [score, error] = vrp.penalty(&plan, trial, courier);
  EXPECT_FALSE(error) << *error;
  return score;
}

// ---- createVRP ----

TEST(CreateVRP, FilesEachNodesWindowsNodeWindowsFirstThenStartWindowsByReference) {
  const VRP vrp = createVRP(Instance{
      .NodeTimeWindows = {window(3, 10, 20, 1), window(5, 0, 9, 2), window(3, 30, 40, 3)},
      .StartTimeWindows = {window(3, 50, 60, 4), window(7, 1, 2, 5)},
  });
  // The expected pointers are taken from the model's own instance, so the comparisons check
  // identity and not equal content. A lookup that pointed at copies of the windows would fail.
  // Node 3 shows the order: its two node windows first, then its start window, each group in input
  // order.
  const auto& node = vrp.instance.NodeTimeWindows;
  const auto& start = vrp.instance.StartTimeWindows;
  ASSERT_EQ(vrp.timeWindowsLookup.size(), 3u);
  EXPECT_EQ(vrp.timeWindowsLookup.at(3),
            (std::vector<const TimeWindowConstraint*>{&*node[0], &*node[2], &*start[0]}));
  EXPECT_EQ(vrp.timeWindowsLookup.at(5), (std::vector<const TimeWindowConstraint*>{&*node[1]}));
  EXPECT_EQ(vrp.timeWindowsLookup.at(7), (std::vector<const TimeWindowConstraint*>{&*start[1]}));
}

// createVRP passes over null entries without complaint. InsertionHeuristics is stricter: its
// failure table expects an error that names the null entry.
TEST(CreateVRP, SkipsNullWindowEntries) {
  const VRP vrp = createVRP(Instance{
      .NodeTimeWindows = {std::nullopt, window(3, 10, 20, 1)},
      .StartTimeWindows = {std::nullopt},
  });
  ASSERT_EQ(vrp.timeWindowsLookup.size(), 1u);
  EXPECT_EQ(vrp.timeWindowsLookup.at(3).size(), 1u);
}

// Node 3 is both a pickup and a drop node and gets 120, not 60 and not the sum of 180. The drop
// times must therefore be written after the pickup times, or must overwrite them.
TEST(CreateVRP, GivesPickupAndDropNodesTheirServiceTimesTheDropTimeWinning) {
  const VRP vrp = createVRP(Instance{
      .PickupNodes = {3, 5},
      .DropNodes = {3, 6},
      .PickupServiceTime = 60,
      .DropServiceTime = 120,
  });
  EXPECT_EQ(vrp.serviceTimeLookup, (std::unordered_map<Node, std::int64_t>{{3, 120}, {5, 60}, {6, 120}}));
}

// Nodes of previous plans count as planned even when there are too few lists for the couriers and
// parseInitialRoutes leaves them out. In the second case, two lists for three couriers still mark
// 1, 2 and 3. A delivery whose drop node is marked is later set aside.
TEST(CreateVRP, MarksStartsAndEveryPreviousPlanNodeAsPlanned) {
  struct Case {
    std::string name;
    std::int64_t couriers;
    std::vector<Node> starts;
    std::vector<std::vector<Node>> previousPlans;
    std::vector<Node> planned;
  };
  const Case cases[] = {
      {"previous plans taken up", 2, {10, 11}, {{1, 2}, {3}}, {10, 11, 1, 2, 3}},
      {"previous plans not taken up", 3, {10, 11, 12}, {{1, 2}, {3}}, {10, 11, 12, 1, 2, 3}},
      {"repeated node", 1, {4}, {{4, 4}}, {4}},
      {"nothing planned", 2, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VRP vrp = createVRP(
        Instance{.NumPlansToCreate = c.couriers, .Starts = c.starts, .PreviousPlans = c.previousPlans});
    std::unordered_map<Node, bool> expected;
    // Repeated nodes collapse into one entry, so {4} with {4, 4} expects a single key.
    for (const Node node : c.planned) expected[node] = true;
    EXPECT_EQ(vrp.plannedNodes, expected);
  }
}

TEST(CreateVRP, AnInstanceWithoutWindowsGivesAnEmptyWindowLookup) {
  const VRP vrp = createVRP(Instance{.NumPlansToCreate = 1, .Starts = {0}});
  EXPECT_TRUE(vrp.timeWindowsLookup.empty());
  // A node without windows has no entry in the lookup, so maxFromTime has to answer 0 for a
  // missing key instead of failing on it.
  EXPECT_EQ(vrp.maxFromTime(0), 0);
  EXPECT_EQ(vrp.maxFromTime(12345), 0);
}

// The lookup holds pointers into the model's own window vectors. A copy would carry pointers into
// the source, so copying is ruled out at compile time. A move hands over the vectors' storage and
// the elements keep their addresses, which keeps the pointers valid.
TEST(VRPModel, CannotBeCopiedAndKeepsItsWindowReferencesWhenMoved) {
  static_assert(!std::is_copy_constructible_v<VRP> && !std::is_copy_assignable_v<VRP>);
  static_assert(std::is_move_constructible_v<VRP> && std::is_move_assignable_v<VRP>);
  VRP original = createVRP(Instance{.NodeTimeWindows = {window(3, 10, 20, 1), window(4, 700, 800, 1)}});
  VRP moved = std::move(original);
  EXPECT_EQ(moved.timeWindowsLookup.at(3).front(), &*moved.instance.NodeTimeWindows[0]);
  // Move assignment is tested apart from move construction, since either could be changed alone.
  // The target starts as a default model and must end up with both the windows and the pointers
  // into them.
  VRP assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.timeWindowsLookup.at(4).front(), &*assigned.instance.NodeTimeWindows[1]);
  EXPECT_EQ(assigned.maxFromTime(4), 700);
}

// ---- maxFromTime ----

TEST(MaxFromTime, GivesTheLatestWindowStartNeverBelowZero) {
  const VRP vrp = createVRP(Instance{
      .NodeTimeWindows = {window(1, 0, 10, 1), window(2, -50, 10, 1), window(2, -5, 10, 1),
                          window(3, 500, 900, 1), window(3, 100, 200, 1), window(4, 300, 400, 1),
                          window(5, INT64_MIN, 0, 1)},
      .StartTimeWindows = {window(4, 800, 900, 1), window(6, 42, 43, 1)},
  });
  struct Case {
    Node node;
    std::int64_t latest;
  };
  const Case cases[] = {
      {0, 0},    // no windows
      {1, 0},    // starts at 0
      {2, 0},    // all start before 0
      {3, 500},  // the latest start, not the earliest
      {4, 800},  // a start window behind the node windows
      {5, 0},   {6, 42}, {-1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node);
    EXPECT_EQ(vrp.maxFromTime(c.node), c.latest);
  }
}

// ---- parseInitialRoutes ----

struct RoutesCase {
  std::string name;
  std::int64_t couriers;
  std::vector<Node> starts;
  std::vector<std::vector<Node>> previousPlans;
  std::vector<Plan> plans;
};

TEST(ParseInitialRoutes, BuildsOnePlanPerCourierFromStartsAndPreviousPlans) {
  // The result has one plan for each courier: the start node, if there is one, then that courier's
  // previous plan. Previous plans are used only when there are at least as many lists as couriers.
  // Two lists for three couriers are ignored altogether, while two lists for one courier use the
  // first. A start node repeated in the previous plan is kept twice.
  const RoutesCase cases[] = {
      {"starts only", 3, {10, 11}, {}, {{10}, {11}, {}}},
      {"previous plans behind the starts", 2, {10, 11}, {{1, 2}, {3}}, {{10, 1, 2}, {11, 3}}},
      {"too few previous plans", 3, {10, 11, 12}, {{1, 2}, {3}}, {{10}, {11}, {12}}},
      {"start node repeated", 1, {10}, {{10, 5}}, {{10, 10, 5}}},
      {"previous plan without a start", 2, {10}, {{1}, {5, 6}}, {{10, 1}, {5, 6}}},
      {"empty previous plan", 2, {10}, {{1}, {}}, {{10, 1}, {}}},
      {"no couriers", 0, {}, {}, {}},
      // Beyond the model's limits: bounded, nothing read or written outside.
      {"negative count", -3, {}, {}, {}},
      {"more starts than couriers", 1, {10, 11}, {}, {{10}}},
      {"more previous plans than couriers", 1, {10}, {{1}, {2}}, {{10, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VRP vrp = createVRP(
        Instance{.NumPlansToCreate = c.couriers, .Starts = c.starts, .PreviousPlans = c.previousPlans});
    std::vector<Plan> plans = vrp.parseInitialRoutes();
    EXPECT_EQ(plans, c.plans);
    // New storage: extending a plan leaves the instance alone.
    for (Plan& plan : plans) plan.push_back(99);
    EXPECT_EQ(vrp.instance.Starts, c.starts);
    EXPECT_EQ(vrp.instance.PreviousPlans, c.previousPlans);
  }
}

// ---- penalty ----

struct PenaltyCase {
  std::string name;
  // The cases fill this with designated initialisers, which C++ requires in the order the fields
  // are declared. A field added to a case out of order does not compile.
  Instance instance;
  Plan plan;
  // Empty braces mean no insertion, so the plan is scored as it stands.
  Insertion trial;
  // Index into the capacities and start utilizations. It does not matter without capacities: one
  // case passes 99 and still gets a score.
  std::int64_t courier;
  // Written as an expression in many cases, lateness first and then half the elapsed time, so the
  // two parts can be told apart.
  std::int64_t score;
};
// Test names carry the case name; the bytes of the case would say nothing.
void PrintTo(const PenaltyCase& c, std::ostream* os) { *os << c.name; }

class PenaltyScore : public testing::TestWithParam<PenaltyCase> {};

TEST_P(PenaltyScore, ScoresLatenessPlusHalfTheElapsedTime) {
  const PenaltyCase& c = GetParam();
  const VRP vrp = createVRP(c.instance);
  const auto [score, error] = vrp.penalty(&c.plan, c.trial, c.courier);
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(score, c.score);
}

// Plan [0, 1], no windows, one leg of `duration` seconds behind a start whose clock starts at 1000.
Instance startAt1000ThenLeg(double duration) {
  // Node 1 has no window, so its arrival is raised to at least 0. That explains the expected -1000
  // / 2 for durations that count as INT64_MIN: 1000 + INT64_MIN is negative, the clock waits for
  // 0, and the elapsed time is 0 - 1000.
  return Instance{.CarDurationMatrix = matrixWithLegs(2, {{0, 1, duration}}),
                  .NodeTimeWindows = {window(0, 1000, 2000, 1)}};
}

// With several windows at a node, lateness is measured from the latest start: arriving at 100 with
// windows 0-50 and 300-400 means 300, so the first window costs (300 - 50) * 2. Service time
// counts on leaving a node, so the last node's adds nothing. Capacity room starts at capacity
// minus start utilization and each node's demand is subtracted in turn; 0 is allowed, and the
// first value below 0 ends the walk with MaxTimestampValue, whatever later nodes would give back.
INSTANTIATE_TEST_SUITE_P(
    Cases, PenaltyScore,
    testing::Values(
        PenaltyCase{"WorkedExample",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 200.7}}),
                     .NodeTimeWindows = {window(0, 1000, 2000, 1), window(1, 1100, 1150, 3)}},
                    {0, 1},
                    {},
                    0,
                    250},
        PenaltyCase{"WorkedExampleWaitingForALaterWindow",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 200.7}}),
                     .NodeTimeWindows = {window(0, 1000, 2000, 1), window(1, 1500, 1600, 3)}},
                    {0, 1},
                    {},
                    0,
                    250},
        PenaltyCase{"OneNodeLateAtItsLatestWindowStart",
                    {.NodeTimeWindows = {window(0, 100, 150, 2), window(0, 400, 500, 1)}},
                    {0},
                    {},
                    0,
                    (400 - 150) * 2},
        PenaltyCase{"WindowEndingAtTheArrivalCostsNothing",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 100}}),
                     .NodeTimeWindows = {window(1, 0, 100, 5)}},
                    {0, 1},
                    {},
                    0,
                    50},
        PenaltyCase{
            "WindowEndingASecondEarlierCostsItsWeight",
            {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 100}}), .NodeTimeWindows = {window(1, 0, 99, 5)}},
            {0, 1},
            {},
            0,
            5 + 50},
        PenaltyCase{"EarlierWindowChargedUpToTheLaterStart",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 100}}),
                     .NodeTimeWindows = {window(1, 0, 50, 2), window(1, 300, 400, 1)}},
                    {0, 1},
                    {},
                    0,
                    (300 - 50) * 2 + 300 / 2},
        PenaltyCase{"HardWindowChargedLikeASoftOne",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 100}}),
                     .NodeTimeWindows = {window(1, 0, 10, 1, true)}},
                    {0, 1},
                    {},
                    0,
                    90 + 50},
        PenaltyCase{"OddElapsedTimeLosesItsHalfSecond",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 7}})},
                    {0, 1},
                    {},
                    0,
                    3},
        PenaltyCase{"NegativeElapsedTimeHalvesTowardZero",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, -7.9}}),
                     .NodeTimeWindows = {window(0, 1000, 2000, 1), window(1, 0, 5000, 1)}},
                    {0, 1},
                    {},
                    0,
                    -3},
        PenaltyCase{"NodeWithoutWindowsWaitsForTimeZero",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, -7.9}})},
                    {0, 1},
                    {},
                    0,
                    0},
        PenaltyCase{"FractionsCutPerLegBeforeTheSum",  // 0.6 + 0.6 adds nothing, so no lateness at 0
                    {.CarDurationMatrix = matrixWithLegs(3, {{0, 1, 0.6}, {1, 2, 0.6}}),
                     .NodeTimeWindows = {window(2, 0, 0, 10)}},
                    {0, 1, 2},
                    {},
                    0,
                    0},
        PenaltyCase{"FractionsCutPerLegOfTwoPointNine",
                    {.CarDurationMatrix = matrixWithLegs(3, {{0, 1, 2.9}, {1, 2, 2.9}}),
                     .NodeTimeWindows = {window(2, 0, 0, 10)}},
                    {0, 1, 2},
                    {},
                    0,
                    4 * 10 + 2},
        PenaltyCase{"NegativeLegUnderHalfASecondCountsZero",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, -0.5}}),
                     .NodeTimeWindows = {window(0, 1000, 2000, 1), window(1, 0, 999, 1)}},
                    {0, 1},
                    {},
                    0,
                    1},
        PenaltyCase{"NegativeWeightLowersTheScore",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 100}}),
                     .NodeTimeWindows = {window(1, 0, 50, -2)}},
                    {0, 1},
                    {},
                    0,
                    -100 + 50},
        PenaltyCase{"ServiceTimeOfTheFirstNodeCountsAndOfTheLastNot",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 10}}),
                     .PickupNodes = {0},
                     .DropNodes = {1},
                     .PickupServiceTime = 30,
                     .DropServiceTime = 1000},
                    {0, 1},
                    {},
                    0,
                    (30 + 10) / 2},
        PenaltyCase{"TrialNodesWalkedAtTheirPositions",
                    {.CarDurationMatrix = matrixWithLegs(4, {{0, 2, 10}, {2, 1, 20}, {1, 3, 40}}),
                     .NodeTimeWindows = {window(3, 0, 60, 1)}},
                    {0, 1},
                    pickAndDrop(1, 3, 2, 3),
                    0,
                    10 + 70 / 2},
        PenaltyCase{"EmptyPlanScoresZeroEvenWithATrial", {}, {}, pickAndDrop(0, 1, 2, 3), 0, 0},
        PenaltyCase{"CapacityRoomFallingToZeroIsAllowed",
                    {.CarDurationMatrix = uniformMatrix(3, 10),
                     .CourierCapacities = {1},
                     .StartUtilizations = {0},
                     .NodeDemands = {0, 1, -1}},
                    {0},
                    pickAndDrop(1, 2, 1, 2),
                    0,
                    10},
        PenaltyCase{"CapacityBreachScoresMaxTimestampValue",
                    {.CarDurationMatrix = uniformMatrix(3, 10),
                     .CourierCapacities = {1},
                     .StartUtilizations = {1},
                     .NodeDemands = {0, 1, -1}},
                    {0},
                    pickAndDrop(1, 2, 1, 2),
                    0,
                    MaxTimestampValue},
        PenaltyCase{"CapacityDippingBelowZeroBreachesThoughLaterNodesGiveRoomBack",
                    {.CarDurationMatrix = uniformMatrix(3, 10),
                     .CourierCapacities = {0},
                     .StartUtilizations = {0},
                     .NodeDemands = {0, 1, -1}},
                    {0},
                    pickAndDrop(1, 2, 1, 2),
                    0,
                    MaxTimestampValue},
        PenaltyCase{"NegativeDemandGivesRoom",
                    {.CarDurationMatrix = uniformMatrix(3, 10),
                     .CourierCapacities = {0},
                     .StartUtilizations = {0},
                     .NodeDemands = {0, 1, -1}},
                    {0},
                    pickAndDrop(2, 1, 1, 2),
                    0,
                    10},
        PenaltyCase{
            "CapacityBreachAtTheFirstNode",
            {.CourierCapacities = {3, 2}, .StartUtilizations = {0, 0}, .NodeDemands = {0, 0, 0, 0, 0, 3}},
            {5},
            {},
            1,
            MaxTimestampValue},
        PenaltyCase{"DemandsIgnoredWithoutCapacities",
                    {.CarDurationMatrix = uniformMatrix(3, 10), .NodeDemands = {5, 5, 5}},
                    {0, 1, 2},
                    {},
                    99,
                    10},
        PenaltyCase{"LateHardWindowIsNoBreach",
                    {.CarDurationMatrix = uniformMatrix(2, 100),
                     .NodeTimeWindows = {window(1, 0, 0, 1, true)},
                     .CourierCapacities = {5},
                     .StartUtilizations = {0},
                     .NodeDemands = {0, 0}},
                    {0, 1},
                    {},
                    0,
                    100 + 50},
        // Wrap-around and durations outside int64: every operation wraps, none is undefined.
        PenaltyCase{"LatenessProductWraps",  // 2 * INT64_MAX wraps to -2
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 2}}),
                     .NodeTimeWindows = {window(1, 0, 0, INT64_MAX)}},
                    {0, 1},
                    {},
                    0,
                    -2 + 1},
        PenaltyCase{"LatenessSumWraps",  // INT64_MAX + INT64_MAX wraps to -2
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 1}}),
                     .NodeTimeWindows = {window(1, 0, 0, INT64_MAX), window(1, 0, 0, INT64_MAX)}},
                    {0, 1},
                    {},
                    0,
                    -2 + 0},
        PenaltyCase{"ArrivalTimeWrapsAndWaitsForZero",
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 20}}),
                     .NodeTimeWindows = {window(0, INT64_MAX - 10, INT64_MAX, 0)}},
                    {0, 1},
                    {},
                    0,
                    -(INT64_MAX - 10) / 2},
        PenaltyCase{"HugeFiniteDuration",
                    startAt1000ThenLeg(9e18),
                    {0, 1},
                    {},
                    0,
                    static_cast<std::int64_t>(9e18) / 2},
        PenaltyCase{"DurationAboveInt64CountsAsInt64Min", startAt1000ThenLeg(1e19), {0, 1}, {}, 0, -1000 / 2},
        PenaltyCase{"InfiniteDurationCountsAsInt64Min",
                    startAt1000ThenLeg(std::numeric_limits<double>::infinity()),
                    {0, 1},
                    {},
                    0,
                    -1000 / 2},
        PenaltyCase{
            "NaNDurationCountsAsInt64Min", startAt1000ThenLeg(std::nan("")), {0, 1}, {}, 0, -1000 / 2},
        PenaltyCase{
            "HugeNegativeDurationCountsAsInt64Min", startAt1000ThenLeg(-1e300), {0, 1}, {}, 0, -1000 / 2},
        PenaltyCase{"Int64MinDurationAfterALateStart",  // 1e19 -> INT64_MIN; eta -2 waits for 0
                    {.CarDurationMatrix = matrixWithLegs(2, {{0, 1, 1e19}}),
                     .NodeTimeWindows = {window(0, INT64_MAX - 1, INT64_MAX, 0), window(1, 0, -10, 1)}},
                    {0, 1},
                    {},
                    0,
                    10 - (INT64_MAX - 1) / 2},
        // Limits are checked where a value is read, and not before.
        PenaltyCase{"EmptyPlanReadsNothing", {.CourierCapacities = {1}}, {}, dropAt(0, 9), 7, 0},
        PenaltyCase{"LastNodeNeedsNoRow", {.CarDurationMatrix = {{0, 10}}}, {0, 1}, {}, 0, 5},
        PenaltyCase{"BreachReturnsBeforeLaterLegsAreRead",
                    {.CarDurationMatrix = {{0, 1}},
                     .CourierCapacities = {0},
                     .StartUtilizations = {0},
                     .NodeDemands = {0, 1}},
                    {0, 1, 77},
                    {},
                    0,
                    MaxTimestampValue}),
    [](const testing::TestParamInfo<PenaltyCase>& info) { return info.param.name; });

// No plan is treated like an empty one: the score is 0 with no error, although the trial names
// nodes that this instance has no data for.
TEST(Penalty, ANullPlanScoresZero) {
  const VRP vrp = createVRP(Instance{});
  const auto [score, error] = vrp.penalty(nullptr, pickAndDrop(1, 2, 3, 4), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(score, 0);
}

// Counterpart of PenaltyCase for input that reaches past the data. The text is compared in full,
// so a change of wording in the planner has to be made here as well.
struct PenaltyErrorCase {
  std::string name;
  Instance instance;
  Plan plan;
  Insertion trial;
  std::int64_t courier;
  std::string text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// case type.
void PrintTo(const PenaltyErrorCase& c, std::ostream* os) { *os << c.name; }

class PenaltyError : public testing::TestWithParam<PenaltyErrorCase> {};

// The score beside an error is 0, which is also a valid score. Callers must therefore look at the
// error first and cannot tell from the number that something failed.
TEST_P(PenaltyError, NamesTheValueBeyondTheData) {
  const PenaltyErrorCase& c = GetParam();
  const VRP vrp = createVRP(c.instance);
  const auto [score, error] = vrp.penalty(&c.plan, c.trial, c.courier);
  ASSERT_TRUE(error) << "scored " << score;
  EXPECT_EQ(*error, c.text);
  EXPECT_EQ(score, 0);
}

// A ragged matrix: row 0 reaches nodes 0..3, row 1 nodes 0..1, and no node has a row beyond 1.
const Matrix Ragged = {{0, 1, 1, 1}, {1, 0}};

// The courier is checked against the capacities, then the start utilizations, and each node
// against the demands as the walk reaches it. A matrix row is needed only for a node that is left
// again. In TrialOutsideTheWalkContract the plan [0, 1] grows to three places, but position 7 is
// not among them; the third place stays empty and yields the sentinel, which is looked up in row
// 1. Counts in the texts are singular for one: "1 entry", "2 entries".
INSTANTIATE_TEST_SUITE_P(
    Cases, PenaltyError,
    testing::Values(
        PenaltyErrorCase{"CourierBeyondCapacities",
                         {.CarDurationMatrix = Ragged, .CourierCapacities = {5}, .StartUtilizations = {0, 0}},
                         {0},
                         {},
                         1,
                         "courier 1 is outside courier_capacities (1 entry)"},
        PenaltyErrorCase{
            "NegativeCourier",
            {.CarDurationMatrix = Ragged, .CourierCapacities = {5, 5}, .StartUtilizations = {0, 0}},
            {0},
            {},
            -1,
            "courier -1 is outside courier_capacities (2 entries)"},
        PenaltyErrorCase{"CourierBeyondStartUtilizations",
                         {.CarDurationMatrix = Ragged, .CourierCapacities = {5, 5}, .StartUtilizations = {0}},
                         {0},
                         {},
                         1,
                         "courier 1 is outside start_utilizations (1 entry)"},
        PenaltyErrorCase{"FirstNodeBeyondDemands",
                         {.CarDurationMatrix = Ragged, .CourierCapacities = {5}, .StartUtilizations = {0}},
                         {0},
                         {},
                         0,
                         "node 0 is outside node_demands (0 entries)"},
        PenaltyErrorCase{"TrialNodeBeyondDemands",
                         {.CarDurationMatrix = Ragged,
                          .CourierCapacities = {5},
                          .StartUtilizations = {0},
                          .NodeDemands = {0, 0}},
                         {0, 1},
                         dropAt(1, 3),
                         0,
                         "node 3 is outside node_demands (2 entries)"},
        PenaltyErrorCase{"NodeWithoutARow",
                         {.CarDurationMatrix = Ragged},
                         {0, 3, 1},
                         {},
                         0,
                         "node 3 is outside car_duration_matrix (2 rows)"},
        PenaltyErrorCase{"NextNodeBeyondItsRow",
                         {.CarDurationMatrix = Ragged},
                         {0, 1, 2},
                         {},
                         0,
                         "node 2 is outside car_duration_matrix row 1 (2 entries)"},
        PenaltyErrorCase{"NegativeNode",
                         {.CarDurationMatrix = Ragged},
                         {0, -1},
                         {},
                         0,
                         "node -1 is outside car_duration_matrix row 0 (4 entries)"},
        PenaltyErrorCase{"TrialNodeBeyondItsRow",
                         {.CarDurationMatrix = Ragged},
                         {0, 1},
                         pickAndDrop(1, 2, 1, 9),
                         0,
                         "node 9 is outside car_duration_matrix row 1 (2 entries)"},
        PenaltyErrorCase{"EmptyMatrix", {}, {4, 5}, {}, 0, "node 4 is outside car_duration_matrix (0 rows)"},
        // A trial outside the walk's contract ends in the NoNode sentinel, which no row holds.
        PenaltyErrorCase{"TrialOutsideTheWalkContract",
                         {.CarDurationMatrix = Ragged},
                         {0, 1},
                         dropAt(7, 1),
                         0,
                         "node -9223372036854775808 is outside car_duration_matrix row 1 (2 entries)"}),
    [](const testing::TestParamInfo<PenaltyErrorCase>& info) { return info.param.name; });

// Scoring a trial must equal inserting for real and then scoring the longer plan. This is what
// allows candidates to be compared without building their plans, so a change to the walk has to
// keep both sides equal for every pair of positions tried here.
TEST(Penalty, ScoresATrialExactlyAsTheExtendedPlan) {
  for (const bool withCapacities : {true, false}) {
    SCOPED_TRACE(withCapacities ? "with capacities" : "without capacities");
    const VRP vrp = createVRP(generateInstance({.couriers = 3,
                                                .deliveriesNotStarted = 4,
                                                .previousPlanLength = 4,
                                                .withCapacities = withCapacities,
                                                .seed = 7}));
    const std::vector<Plan> plans = vrp.parseInitialRoutes();
    int breaches = 0;
    for (std::size_t k = 0; k < plans.size(); ++k) {
      // Plan k belongs to courier k, so the same index picks the plan and its capacity data.
      const auto courier = static_cast<std::int64_t>(k);
      const auto length = static_cast<std::int64_t>(plans[k].size());
      for (const DeliveryPair& delivery : vrp.instance.DeliveriesNotStarted) {
        // Positions begin at 1 because the first node of a plan stays in front. The upper end, i
        // == length, appends behind the last node.
        for (std::int64_t i = 1; i <= length; ++i) {
          const Plan dropOnly = Insert(plans[k], delivery[1], i);
          EXPECT_EQ(scoreOf(vrp, plans[k], dropAt(i, delivery[1]), courier),
                    scoreOf(vrp, dropOnly, {}, courier));
          // The drop position starts right behind the pickup and may reach length + 1, since the
          // pickup has already made the plan one node longer. A plan of 5 nodes thus allows j up
          // to 6.
          for (std::int64_t j = i + 1; j <= length + 1; ++j) {
            // The pickup goes in first. The other order would shift the drop by one place and no
            // longer match what j means in the trial.
            const Plan extended = Insert(Insert(plans[k], delivery[0], i), delivery[1], j);
            const std::int64_t trial =
                scoreOf(vrp, plans[k], pickAndDrop(i, j, delivery[0], delivery[1]), courier);
            EXPECT_EQ(trial, scoreOf(vrp, extended, {}, courier)) << "plan " << k << " i " << i << " j " << j;
            // MaxTimestampValue is the score that stands for a capacity breach, so it serves as
            // the marker to count.
            breaches += trial == MaxTimestampValue ? 1 : 0;
          }
        }
      }
    }
    // Without capacities no walk can end in a breach, so the marker score must not turn up at all.
    if (!withCapacities) {
      EXPECT_EQ(breaches, 0);
    }
  }
}

// Guards the cost of the innermost step, which runs for every candidate position. Building an
// error text, a temporary plan or a vector on the successful path would show up here as a count
// above 0.
TEST(Penalty, AllocatesNothingWhenItScores) {
  const VRP vrp =
      createVRP(generateInstance({.couriers = 2, .deliveriesNotStarted = 3, .previousPlanLength = 6}));
  const std::vector<Plan> plans = vrp.parseInitialRoutes();
  const DeliveryPair delivery = vrp.instance.DeliveriesNotStarted[0];
  // Read after the model, the plans and the delivery exist, so that their allocations stay out of
  // the measurement.
  const std::size_t before = allocationCount;
  std::int64_t sum = 0;
  // The plan has 7 nodes, the start and 6 previous ones, so i runs to 7 and j to 8. That covers
  // every pair of positions with the pickup before the drop and the first node left in place.
  for (std::int64_t i = 1; i <= 7; ++i) {
    for (std::int64_t j = i + 1; j <= 8; ++j) {
      // The scores are summed so that the calls have a result that is used. Breach scores can be
      // very large, and a plain signed addition that overflowed would be undefined.
      sum = wrappingAdd(sum, vrp.penalty(&plans[1], pickAndDrop(i, j, delivery[0], delivery[1]), 1).value);
    }
  }
  // Taken before the expectations run, because the test framework may allocate for its own
  // messages.
  const std::size_t allocations = allocationCount - before;
  EXPECT_EQ(allocations, 0u);
  EXPECT_NE(sum, 0);
}

// ---- filterAndSortDeliveries ----

struct OrderCase {
  std::string name;
  Instance instance;
  std::vector<DeliveryPair> deliveries;
  std::vector<DeliveryPair> sorted;
};

// The second element of a delivery is its drop node, and it alone decides: a planned first element
// does not set a delivery aside. The sort key is the drop node's maxFromTime. Key 0 covers no
// window, a start at 0 and a negative start alike, and goes last instead of first.
TEST(FilterAndSortDeliveries, SetsAsidePlannedDropNodesAndOrdersByLatestWindowStartZeroLast) {
  // In the case "ascending keys, key 0 last" the drop nodes 1, 2, 3 and 4 have keys 500, 0, 100
  // and 300. Sorted that gives 3, 4, 1 and then 2, whose key of 0 moves it behind 500.
  const OrderCase cases[] = {
      {"empty list", {}, {}, {}},
      {"planned drop node set aside", {.NumPlansToCreate = 1, .Starts = {20}}, {{7, 20}, {8, 21}}, {{8, 21}}},
      {"previous-plan drop node set aside",
       {.NumPlansToCreate = 1, .PreviousPlans = {{21}}},
       {{7, 20}, {8, 21}},
       {{7, 20}}},
      {"planned first element passes",
       {.NumPlansToCreate = 1, .Starts = {7}, .PreviousPlans = {{8}}},
       {{7, 30}, {8, 31}},
       {{7, 30}, {8, 31}}},
      {"ascending keys, key 0 last",
       {.NodeTimeWindows = {window(1, 500, 600, 1), window(2, 0, 600, 1), window(3, 100, 600, 1),
                            window(4, 300, 600, 1)}},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}},
       {{0, 3}, {0, 4}, {0, 1}, {0, 2}}},
      {"no window, start 0 and negative start all key 0, in input order",
       {.NodeTimeWindows = {window(2, 0, 9, 1), window(3, -5, 9, 1), window(4, 50, 90, 1)}},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}},
       {{0, 4}, {0, 1}, {0, 2}, {0, 3}}},
      {"the latest start is the key",
       {.NodeTimeWindows = {window(1, 100, 200, 1), window(1, 900, 1000, 1), window(2, 500, 600, 1)}},
       {{0, 1}, {0, 2}},
       {{0, 2}, {0, 1}}},
      {"equal keys keep input order",
       {.NodeTimeWindows = {window(10, 300, 400, 1), window(11, 300, 400, 1), window(12, 300, 400, 1),
                            window(13, 200, 400, 1)}},
       {{3, 12}, {1, 10}, {2, 11}, {4, 13}},
       {{4, 13}, {3, 12}, {1, 10}, {2, 11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VRP vrp = createVRP(c.instance);
    const std::vector<DeliveryPair> input = c.deliveries;
    EXPECT_EQ(vrp.filterAndSortDeliveries(input), c.sorted);
    // The method returns a new list and leaves the one passed in as it was; the driver's own
    // delivery lists are passed the same way in a later test.
    EXPECT_EQ(input, c.deliveries);
  }
}

// Long enough that an unstable sort would reorder equal keys.
TEST(FilterAndSortDeliveries, KeepsInputOrderAmongManyEqualKeys) {
  Instance instance;
  std::vector<DeliveryPair> deliveries;
  std::vector<DeliveryPair> keyed300, keyed700, keyedZero;
  for (std::int64_t i = 0; i < 60; ++i) {
    const Node drop = 1000 - i;  // node numbers run against input order
    deliveries.push_back({i, drop});
    // Every third delivery gets no window and so has key 0. The other two thirds share the keys
    // 700 and 300, which makes three groups of 20 equal keys, interleaved in the input.
    if (i % 3 == 0) {
      keyedZero.push_back({i, drop});
      continue;
    }
    // The larger key comes first in the input, so returning the deliveries in their given order
    // would fail as surely as an unstable sort.
    const std::int64_t key = i % 3 == 1 ? 700 : 300;
    instance.NodeTimeWindows.push_back(window(drop, key, key + 100, 1));
    (key == 700 ? keyed700 : keyed300).push_back({i, drop});
  }
  // Groups in the order of their keys, 300, then 700, then 0, each in input order.
  std::vector<DeliveryPair> expected = keyed300;
  expected.insert(expected.end(), keyed700.begin(), keyed700.end());
  expected.insert(expected.end(), keyedZero.begin(), keyedZero.end());
  const VRP vrp = createVRP(std::move(instance));
  EXPECT_EQ(vrp.filterAndSortDeliveries(deliveries), expected);
}

// The planned nodes are fixed when the model is built, here just the start node 0. The delivery
// under way drops at 9, yet that does not set aside {5, 9} from the other list. {6, 0} does go,
// because its drop node is the start.
TEST(FilterAndSortDeliveries, TestsBothListsAgainstTheNodesPlannedAtTheStart) {
  const VRP vrp = createVRP(Instance{
      .NumPlansToCreate = 1,
      .Starts = {0},
      .DeliveriesNotStarted = {DeliveryPair{5, 9}, DeliveryPair{6, 0}},
      .DeliveriesInProgress = {DeliveryPair{0, 9}},
  });
  EXPECT_EQ(vrp.filterAndSortDeliveries(vrp.instance.DeliveriesInProgress),
            (std::vector<DeliveryPair>{{0, 9}}));
  EXPECT_EQ(vrp.filterAndSortDeliveries(vrp.instance.DeliveriesNotStarted),
            (std::vector<DeliveryPair>{{5, 9}}));
}

// ---- InsertionHeuristics ----

TEST(InsertionHeuristics, WorkedExamplePlacesTheDeliveryWhereThePenaltyGrowsLeast) {
  const auto [solution, error] = InsertionHeuristics(workedExample());
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(solution.Plans, (std::vector<Plan>{{0}, {1, 3, 2, 4}}));
  EXPECT_TRUE(solution.Etas.empty());
  EXPECT_TRUE(solution.Etds.empty());
}

// Shows why the result above is [1, 3, 2, 4]. Once node 2 is placed, the plans score 0 and 50. The
// candidates then grow by 80 on plan 0 and by 55, 50 and 175 on plan 1, so i 1 with j 3 wins. By
// total score plan 0 would have won with 80 against 100, which is why the increase has to be
// compared.
TEST(InsertionHeuristics, WorkedExampleCandidatesScoreAsTheirTable) {
  const VRP vrp = createVRP(workedExample());
  const std::vector<Plan> initial = vrp.parseInitialRoutes();
  EXPECT_EQ(scoreOf(vrp, initial[0], {}, 0), 0);
  EXPECT_EQ(scoreOf(vrp, initial[1], {}, 1), 0);
  EXPECT_EQ(scoreOf(vrp, initial[1], dropAt(1, 2), 1), 50);

  // The state after the delivery under way has been placed, which is the state in which the
  // delivery from 3 to 4 is tried.
  const std::vector<Plan> plans{{0}, {1, 2}};
  struct Candidate {
    std::size_t plan;
    std::int64_t i;
    std::int64_t j;
    std::int64_t score;
  };
  const Candidate table[] = {{0, 1, 2, 80}, {1, 1, 2, 105}, {1, 1, 3, 100}, {1, 2, 3, 225}};
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << "plan " << c.plan << " i " << c.i << " j " << c.j);
    EXPECT_EQ(scoreOf(vrp, plans[c.plan], pickAndDrop(c.i, c.j, 3, 4), static_cast<std::int64_t>(c.plan)),
              c.score);
  }
}

struct DriverCase {
  std::string name;
  Instance instance;
  std::vector<Plan> plans;
};

// Deliveries under way are placed first, each on its own courier's plan, then those not started,
// on whichever plan grows least. A tie keeps the earlier candidate in the order plan, pickup
// position, drop position, so the comparison must stay strict.
TEST(InsertionHeuristics, PlacesEachDeliveryAtTheSmallestIncreaseFirstCandidateWinningTies) {
  // A breach scores MaxTimestampValue but is not refused. A plan already over capacity goes from
  // that value to the same value, an increase of 0, and so beats a sound plan that grows by 10. If
  // a pickup with demand -1 cures the overload, the increase is far below 0 and wins. In the drop
  // window case node 4, with key 100, is placed before node 2, with key 900; the wait until 900
  // absorbs the detour to node 1, so its pickup takes the first free position.
  const DriverCase cases[] = {
      {"no deliveries: the initial plans", {.NumPlansToCreate = 3, .Starts = {10, 11}}, {{10}, {11}, {}}},
      {"no couriers and no deliveries", {}, {}},
      {"one-node plans: a delivery under way appended, one not started appended",
       {.CarDurationMatrix = uniformMatrix(5, 10),
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}},
        .DeliveriesInProgress = {DeliveryPair{1, 2}}},
       {{0, 3, 4}, {1, 2}}},
      {"under way, equal increases: the lowest position",
       {.CarDurationMatrix = uniformMatrix(10, 0),
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesInProgress = {DeliveryPair{0, 9}},
        .PreviousPlans = {{5, 6}}},
       {{0, 9, 5, 6}}},
      {"not started, equal increases: the lowest plan, pickup and drop positions",
       {.CarDurationMatrix = uniformMatrix(10, 0),
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{7, 8}},
        .PreviousPlans = {{5}, {6}}},
       {{0, 7, 8, 5}, {1, 6}}},
      {"a tie after a worse first plan goes to the lower plan",
       {.CarDurationMatrix =
            {{0, 0, 0, 100, 0}, {0, 0, 0, 10, 0}, {0, 0, 0, 10, 0}, {0, 0, 0, 0, 10}, {0, 0, 0, 0, 0}},
        .NumPlansToCreate = 3,
        .Starts = {0, 1, 2},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}}},
       {{0}, {1, 3, 4}, {2}}},
      {"a drop under way placed where lateness is least, not last",
       {.CarDurationMatrix = uniformMatrix(4, 100),
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesInProgress = {DeliveryPair{0, 3}},
        .NodeTimeWindows = {window(3, 0, 100, 50)},
        .PreviousPlans = {{1, 2}}},
       {{0, 3, 1, 2}}},
      {"the difference is compared, not the resulting penalty",
       // plan 0 scores 55 (+55); plan 1 [1, 2, 3, 4] scores 85 but grows only from 75
       {.CarDurationMatrix =
            {{0, 0, 0, 100, 0}, {0, 0, 50, 100, 0}, {0, 0, 0, 10, 0}, {0, 0, 0, 0, 10}, {0, 0, 0, 0, 0}},
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}},
        .NodeTimeWindows = {window(2, 0, 0, 1)},
        .PreviousPlans = {{}, {2}}},
       {{0}, {1, 2, 3, 4}}},
      {"a negative difference beats every other, wherever it stands",
       {.CarDurationMatrix = uniformMatrix(6, 10),
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}},
        .PreviousPlans = {{}, {5}},
        .CourierCapacities = {5, 1},
        .StartUtilizations = {0, 0},
        .NodeDemands = {0, 0, 0, -1, 0, 2}},
       {{0}, {1, 3, 4, 5}}},
      {"an overloaded plan takes a delivery at a difference of 0",
       {.CarDurationMatrix = uniformMatrix(6, 10),
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}},
        .PreviousPlans = {{}, {5}},
        .CourierCapacities = {5, 1},
        .StartUtilizations = {0, 0},
        .NodeDemands = {0, 0, 0, 0, 0, 2}},
       {{0}, {1, 3, 4, 5}}},
      {"every candidate over capacity: the smallest difference still placed, and the run goes on",
       {.CarDurationMatrix = uniformMatrix(8, 10),
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesNotStarted = {DeliveryPair{3, 4}, DeliveryPair{6, 7}},
        .PreviousPlans = {{}, {5}},
        .CourierCapacities = {0, 0},
        .StartUtilizations = {0, 0},
        .NodeDemands = {0, 0, 0, 1, -1, 0, 1, -1}},
       {{0}, {1, 6, 7, 3, 4, 5}}},
      {"two deliveries with one unplanned drop node: both placed",
       {.CarDurationMatrix = uniformMatrix(4, 10),
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{1, 3}, DeliveryPair{2, 3}}},
       {{0, 2, 1, 3, 3}}},
      {"a planned drop node is not placed again, its courier not looked at",
       {.NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{4, 0}},
        .DeliveriesInProgress = {DeliveryPair{99, 0}}},
       {{0}}},
      {"deliveries placed in the order of their drop windows",
       {.CarDurationMatrix = uniformMatrix(5, 10),
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{1, 2}, DeliveryPair{3, 4}},
        .NodeTimeWindows = {window(2, 900, 1000, 1), window(4, 100, 200, 1)}},
       {{0, 1, 3, 4, 2}}},
      {"capacities too short only for an empty plan",
       {.CarDurationMatrix = uniformMatrix(3, 10),
        .NumPlansToCreate = 2,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{1, 2}},
        .CourierCapacities = {5},
        .StartUtilizations = {0},
        .NodeDemands = {0, 1, -1}},
       {{0, 1, 2}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [solution, error] = InsertionHeuristics(c.instance);
    ASSERT_FALSE(error) << *error;
    // The plans are compared as a whole, node by node, so a different choice among equal increases
    // fails too.
    EXPECT_EQ(solution.Plans, c.plans);
    EXPECT_TRUE(solution.Etas.empty());
    EXPECT_TRUE(solution.Etds.empty());
  }
}

// An instance that the driver must refuse or cannot finish, with the exact text and kind of the
// error.
struct FailureCase {
  std::string name;
  Instance instance;
  std::string text;
  // Most rows are about input beyond the limits, so that is the default; rows where no place was
  // found name their kind.
  FailureKind kind = FailureKind::Limit;
};

TEST(InsertionHeuristics, EndsWithAnErrorTextAndNoPlansWhenADeliveryCannotBePlacedOrInputIsBeyondTheLimits) {
  // Rows and columns exist for nodes 0 to 3, so a case that uses node 7 steps outside on purpose.
  const Matrix zeros = uniformMatrix(4, 0);
  // An empty plan cannot take a delivery, since nothing may stand in front of a start node; this
  // gives the two NO ASSIGNMENT FOUND texts. The rest name the offending value and the size it was
  // held against. Null windows are reported before a negative count, as the case holding both
  // shows. The count limit is inclusive: 1048577 is refused, 1048576 is not.
  const FailureCase cases[] = {
      {"under way on an empty plan",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 2,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{2, 3}},
        .DeliveriesInProgress = {DeliveryPair{0, 1}, DeliveryPair{1, 2}}},
       "NO ASSIGNMENT FOUND (in progress)",
       FailureKind::NoAssignment},
      {"not started without couriers",
       {.DeliveriesNotStarted = {DeliveryPair{1, 2}}},
       "NO ASSIGNMENT FOUND (not started)",
       FailureKind::NoAssignment},
      {"not started with every plan empty",
       {.NumPlansToCreate = 2, .DeliveriesNotStarted = {DeliveryPair{1, 2}}},
       "NO ASSIGNMENT FOUND (not started)",
       FailureKind::NoAssignment},
      {"a null node window",
       {.NodeTimeWindows = {window(1, 0, 9, 1), std::nullopt}},
       "node_time_windows entry 1 is null"},
      {"a null start window", {.StartTimeWindows = {std::nullopt}}, "start_time_windows entry 0 is null"},
      {"a null window before a negative count",
       {.NumPlansToCreate = -1, .NodeTimeWindows = {std::nullopt}},
       "node_time_windows entry 0 is null"},
      {"a negative count", {.NumPlansToCreate = -1}, "num_plans_to_create -1 is negative"},
      {"a count above the limit",
       {.NumPlansToCreate = MaxPlansToCreate + 1},
       "num_plans_to_create 1048577 is above 1048576"},
      {"the largest count",
       {.NumPlansToCreate = INT64_MAX},
       "num_plans_to_create 9223372036854775807 is above 1048576"},
      {"more starts than couriers",
       {.NumPlansToCreate = 2, .Starts = {0, 1, 2}},
       "starts holds 3 nodes for 2 couriers"},
      {"starts without couriers", {.Starts = {0}}, "starts holds 1 node for 0 couriers"},
      {"more previous plans than couriers",
       {.NumPlansToCreate = 1, .PreviousPlans = {{1}, {2}}},
       "previous_plans holds 2 lists for 1 courier"},
      {"a courier under way beyond the plans",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .DeliveriesInProgress = {DeliveryPair{2, 3}}},
       "courier 2 of delivery in progress [2, 3] is outside the plans (2 plans)"},
      {"a negative courier under way",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesInProgress = {DeliveryPair{-1, 3}}},
       "courier -1 of delivery in progress [-1, 3] is outside the plans (1 plan)"},
      {"capacities too short for a base penalty",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 2,
        .Starts = {0, 1},
        .CourierCapacities = {5, 5},
        .StartUtilizations = {0},
        .NodeDemands = {0, 0}},
       "courier 1 is outside start_utilizations (1 entry)"},
      {"a drop node under way beyond the demands",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesInProgress = {DeliveryPair{0, 3}},
        .CourierCapacities = {5},
        .StartUtilizations = {0},
        .NodeDemands = {0, 0}},
       "node 3 is outside node_demands (2 entries)"},
      {"a pickup node without a row",
       {.CarDurationMatrix = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{9, 2}}},
       "node 9 is outside car_duration_matrix (1 row)"},
      {"a drop node beyond the pickup's row",
       {.CarDurationMatrix = zeros,
        .NumPlansToCreate = 1,
        .Starts = {0},
        .DeliveriesNotStarted = {DeliveryPair{1, 7}}},
       "node 7 is outside car_duration_matrix row 1 (4 entries)"},
  };
  for (const auto& c : cases) {
    // All three engines must report the same text and kind, so the choice of engine cannot be seen
    // in a failure. A new engine belongs in this list and in the deadline test's.
    for (const ScoringEngine engine : {ScoringEngine::Literal, ScoringEngine::Replay, ScoringEngine::Fast}) {
      SCOPED_TRACE(c.name + ", engine " + std::to_string(static_cast<int>(engine)));
      const auto [solution, error] = InsertionHeuristics(c.instance, engine);
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, c.text);
      EXPECT_EQ(error.kind(), c.kind);
      // The text is a single plain line: it does not open with a brace, so it cannot be taken for
      // a JSON object, and it holds no line break.
      EXPECT_NE(error->front(), '{');
      EXPECT_EQ(error->find('\n'), std::string::npos);
      // A failed run hands back no partial result. In the first case courier 0's delivery has a
      // place before courier 1's fails, and the plans are still empty.
      EXPECT_TRUE(solution.Plans.empty());
      EXPECT_TRUE(solution.Etas.empty());
      EXPECT_TRUE(solution.Etds.empty());
    }
  }
}

// A deadline already passed ends every engine's run with its own kind, however far the run got.
TEST(InsertionHeuristics, EndsWithTheDeadlineKindOnceItsDeadlineHasPassed) {
  const Instance instance = generateInstance({.couriers = 4, .deliveriesNotStarted = 30, .seed = 5});
  for (const ScoringEngine engine : {ScoringEngine::Literal, ScoringEngine::Replay, ScoringEngine::Fast}) {
    SCOPED_TRACE(static_cast<int>(engine));
    // A deadline zero seconds away makes the outcome independent of how fast the machine works
    // through the 30 deliveries.
    const auto [solution, error] =
        InsertionHeuristics(instance, engine, Deadline::after(std::chrono::seconds(0)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error.kind(), FailureKind::Deadline);
    // The text is a shared constant, while the kind is what tells a deadline apart from input
    // beyond the limits or a delivery without a place.
    EXPECT_EQ(*error, DeadlinePassedText);
    EXPECT_TRUE(solution.Plans.empty());
  }
}

// The limit itself must still work, next to the failure case that goes one above it. One start for
// all these couriers leaves every other plan empty, so the last one is checked to exist and to
// hold nothing.
TEST(InsertionHeuristics, PlansTheLargestCountOfCouriers) {
  const auto [solution, error] =
      InsertionHeuristics(Instance{.NumPlansToCreate = MaxPlansToCreate, .Starts = {5}});
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(solution.Plans.size(), static_cast<std::size_t>(MaxPlansToCreate));
  EXPECT_EQ(solution.Plans.front(), Plan{5});
  EXPECT_TRUE(solution.Plans.back().empty());
}

// On a generated instance: each delivery placed once, pickups before drops,
// the initial plans kept in order with their first nodes first, and the same
// result on every run.
TEST(InsertionHeuristics, PlacesEveryDeliveryOfAGeneratedInstanceOnceAndRepeatsItsResult) {
  const GeneratedInstanceOptions options{.couriers = 4,
                                         .deliveriesNotStarted = 30,
                                         .deliveriesInProgress = 6,
                                         .previousPlanLength = 2,
                                         .seed = 11};
  const Instance instance = generateInstance(options);
  const auto [solution, error] = InsertionHeuristics(instance);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(solution.Plans.size(), 4u);

  // A second model from the same instance gives the starting plans, against which the finished
  // ones are compared.
  const VRP vrp = createVRP(instance);
  const std::vector<Plan> initial = vrp.parseInitialRoutes();
  std::size_t total = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Plan& plan = solution.Plans[k];
    total += plan.size();
    ASSERT_FALSE(plan.empty());
    // Insertions begin at position 1, so the start node has to remain in front.
    EXPECT_EQ(plan.front(), initial[k].front());
    std::size_t matched = 0;  // the initial nodes appear as a subsequence
    // Steps through the initial plan as its nodes come up in the finished one; inserted nodes in
    // between are passed over. The bound is tested first, so initial[k] is not read past its end
    // once all its nodes have been found.
    for (const Node node : plan)
      matched += matched < initial[k].size() && node == initial[k][matched] ? 1 : 0;
    EXPECT_EQ(matched, initial[k].size());
  }
  // Each of the 4 plans begins with 3 nodes, the start and 2 previous ones. The 6 deliveries under
  // way add a drop node each and the 30 others a pickup and a drop: 12 + 6 + 60 = 78. Together
  // with the searches below this rules out lost and extra nodes.
  EXPECT_EQ(total, 4u * 3u + 6u + 2u * 30u);

  const std::vector<Plan>& plans = solution.Plans;  // a structured binding: not every compiler captures one
  // Returns how often the node occurs and leaves the position of its last occurrence in the two
  // references. Callers expect a count of 1, in which case that position is the only one. If the
  // node is missing, the references keep their old values.
  auto locate = [&](Node node, std::size_t& plan, std::size_t& index) {
    int found = 0;
    for (std::size_t k = 0; k < plans.size(); ++k) {
      for (std::size_t i = 0; i < plans[k].size(); ++i) {
        if (plans[k][i] != node) continue;
        plan = k;
        index = i;
        ++found;
      }
    }
    return found;
  };
  // For a delivery under way the first element is the courier's index, not a node. Its goods are
  // already on board, so the drop must be on that courier's own plan.
  for (const DeliveryPair& delivery : instance.DeliveriesInProgress) {
    std::size_t plan = 0, index = 0;
    EXPECT_EQ(locate(delivery[1], plan, index), 1);
    EXPECT_EQ(plan, static_cast<std::size_t>(delivery[0]));
  }
  // Here both elements are nodes. They have to end up on the same plan with the pickup ahead of
  // the drop.
  for (const DeliveryPair& delivery : instance.DeliveriesNotStarted) {
    std::size_t pickPlan = 0, pickIndex = 0, dropPlan = 0, dropIndex = 0;
    EXPECT_EQ(locate(delivery[0], pickPlan, pickIndex), 1);
    EXPECT_EQ(locate(delivery[1], dropPlan, dropIndex), 1);
    EXPECT_EQ(pickPlan, dropPlan);
    EXPECT_LT(pickIndex, dropIndex);
  }

  // A second run on the same instance must give identical plans. Any dependence on hash order or
  // on leftover state between runs could break this.
  EXPECT_EQ(InsertionHeuristics(instance).value.Plans, solution.Plans);
}

}  // namespace
