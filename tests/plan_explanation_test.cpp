/*
 * Holds explainPlan and explainPlans to the answers of VRP::penalty, which scores the same plan
 * for the same courier. An instance becomes a VRP through createVRP, and its plans are written by
 * hand, made by InsertionHeuristics or drawn at random. expectAgreesWithPenalty then compares
 * error text, score, arrivals and lateness. Hand-worked cases pin exact numbers, while example
 * documents, benchmark instances, generated instances and random hostile ones widen the
 * comparison. Where a list of plans is checked, a plan's index doubles as its courier number, so
 * the order of the list matters.
 */
#include "explain/plan_explanation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "documents/instance_decoder.h"
#include "instance_generator.h"
#include "li_lim_instances.h"
#include "planner/insertion_heuristics.h"
#include "test_files.h"

// Cases name only the fields they set; the rest stay default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Instance = VehicleRoutingProblemInstance;

// Checks what the explanation says against penalty itself: the score of the
// plan, and at every stop reached the score of the plan cut after that stop,
// which is the lateness summed so far plus half the time to its service start.
// Also checks that the stops chain: each arrival is the previous service start
// plus its service time plus its leg.
void expectAgreesWithPenalty(const VRP& vrp, const Plan& plan, std::int64_t courier) {
  // The default Insertion leaves the plan as it stands, so expected is the score of the very nodes
  // that explainPlan walks.
  const auto [expected, penaltyError] = vrp.penalty(&plan, Insertion{}, courier);
  const auto [explanation, error] = explainPlan(vrp, plan, courier);
  // Both calls must fail or neither may. A failure on one side alone means that one of them read
  // something the other did not.
  ASSERT_EQ(error.has_value(), penaltyError.has_value());
  if (error) {
    ASSERT_EQ(*error, *penaltyError);
  }
  // After a failure the text is all there is to compare; the checks below need a walk that ran
  // through.
  if (error) return;
  ASSERT_EQ(explanation.score, expected);
  // A node is either reached or unscored, so the two lists together cover the plan. With plan {0,
  // 1, 2, 3} and a breach at node 1 that is 2 stops plus 2 unscored nodes.
  ASSERT_EQ(explanation.stops.size() + explanation.unscoredNodes.size(), plan.size());

  std::int64_t lateness = 0;
  for (std::size_t i = 0; i < explanation.stops.size(); ++i) {
    const StopExplanation& stop = explanation.stops[i];
    ASSERT_EQ(stop.node, plan[i]);
    // The hostile instances hold weights near INT64_MAX, so this sum can pass the range of int64.
    // Plain signed addition would then be undefined; wrappingAdd keeps the running sum comparable
    // with penalty's own.
    lateness = wrappingAdd(lateness, stop.latenessCost);
    if (i + 1 < explanation.stops.size()) {
      ASSERT_TRUE(stop.leaves);
      // In the worked example s starts at 1000, serves for 0 and travels 200, so the next arrival
      // must be 1200. Waiting is no part of arrival: it lies between arrival and serviceStart of
      // the same stop.
      ASSERT_EQ(explanation.stops[i + 1].arrival,
                wrappingAdd(wrappingAdd(stop.serviceStart, stop.serviceTime), stop.travel));
    }
    // A breach ends the walk, so the stop with negative room has to be the last one. Its lateness
    // was added above, before the continue, and therefore still counts in the total compared after
    // the loop.
    if (explanation.capacityBreached && i + 1 == explanation.stops.size()) {
      ASSERT_LT(stop.roomAfter, 0);
      continue;  // the cut plan breaches too: its score shows nothing of the parts
    }
    // Scoring the plan again after each stop shows at which stop the two walks part, where the
    // full score would show just that they differ somewhere. The price is a number of node visits
    // that grows with the square of the plan's length.
    const Plan cut(plan.begin(), plan.begin() + static_cast<std::ptrdiff_t>(i + 1));
    const auto [cutScore, cutError] = vrp.penalty(&cut, Insertion{}, courier);
    ASSERT_FALSE(cutError);
    // For LateAtA the cut after the second stop gives 150 + (1200 - 1000) / 2 = 250. Service time
    // at the last stop of the cut is left out, because elapsed time ends at the start of service.
    ASSERT_EQ(cutScore, wrappingAdd(lateness, halve(wrappingSub(stop.serviceStart, explanation.startEta))))
        << "courier " << courier << ", stop " << i;
  }
  ASSERT_EQ(lateness, explanation.weightedLateness);
  EXPECT_FALSE(explanation.stops.back().leaves);
}

// The position in the vector picks the courier, and with it the capacity and start utilization
// used. A failed ASSERT in the helper returns from the helper alone, so the remaining plans are
// still compared.
void expectEveryPlanAgrees(const VRP& vrp, const std::vector<Plan>& plans) {
  for (std::size_t k = 0; k < plans.size(); ++k) {
    SCOPED_TRACE("courier " + std::to_string(k));
    expectAgreesWithPenalty(vrp, plans[k], static_cast<std::int64_t>(k));
  }
}

// Uses EXPECT because ASSERT needs a function that returns void. After a planning error the caller
// still gets whatever plans the solution holds, with the failure already recorded.
std::vector<Plan> planned(const Instance& instance) {
  auto [solution, error] = InsertionHeuristics(instance);
  EXPECT_FALSE(error) << *error;
  return solution.Plans;
}

// The worked walk of two nodes: s (window 1000-2000, weight 1), then a, 200.7 s away.
Instance twoNodeInstance(std::int64_t aFrom, std::int64_t aTo) {
  // Weight 3 at node 1 makes a second of lateness there cost 3, so a cost cannot be mistaken for a
  // lateness. Without capacities the vehicle's room is unlimited.
  return Instance{.CarDurationMatrix = {{0, 200.7}, {200.7, 0}},
                  .NumPlansToCreate = 1,
                  .NodeTimeWindows = {TimeWindowConstraint{0, false, 1000, 2000, 1},
                                      TimeWindowConstraint{1, false, aFrom, aTo, 3}}};
}

// Expected values at the second stop and for the whole plan. The fields depend on each other:
// aStart is aArrival plus aWait, aCost is 3 times aLateness, elapsed is aStart less 1000, and
// score is aCost plus half of elapsed.
struct WorkedStopCase {
  const char* name;
  std::int64_t aFrom, aTo;
  std::int64_t aArrival, aWait, aStart, aLateness, aCost;
  std::int64_t elapsed, score;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const WorkedStopCase& c, std::ostream* os) { *os << c.name; }

class WorkedExample : public testing::TestWithParam<WorkedStopCase> {};

TEST_P(WorkedExample, GivesEveryStopsTimesLatenessAndTheScoresParts) {
  const WorkedStopCase& c = GetParam();
  const VRP vrp = createVRP(twoNodeInstance(c.aFrom, c.aTo));
  const Plan plan{0, 1};
  const auto [explanation, error] = explainPlan(vrp, plan, 0);
  ASSERT_FALSE(error);
  ASSERT_EQ(explanation.stops.size(), 2u);

  const StopExplanation& s = explanation.stops[0];
  // The first stop has no leg before it, so the walk begins when its window opens, at 1000, and
  // nothing is waited for.
  EXPECT_EQ(explanation.startEta, 1000);
  EXPECT_EQ(s.arrival, 1000);
  EXPECT_EQ(s.wait, 0);
  EXPECT_EQ(s.serviceStart, 1000);
  EXPECT_FALSE(s.late);
  EXPECT_EQ(s.travel, 200);  // 200.7 cut to whole seconds
  EXPECT_TRUE(s.leaves);

  const StopExplanation& a = explanation.stops[1];
  EXPECT_EQ(a.arrival, c.aArrival);
  EXPECT_EQ(a.wait, c.aWait);
  EXPECT_EQ(a.serviceStart, c.aStart);
  ASSERT_EQ(a.windows.size(), 1u);
  // The flag follows a lateness above zero. A window that ends exactly at the start of service is
  // not late, as EndsExactlyAtArrival shows with 1200 against 1200.
  EXPECT_EQ(a.windows[0].late, c.aLateness > 0);
  EXPECT_EQ(a.windows[0].lateness, c.aLateness);
  EXPECT_EQ(a.windows[0].cost, c.aCost);
  EXPECT_EQ(a.late, c.aLateness > 0);
  EXPECT_FALSE(a.leaves);
  EXPECT_EQ(a.roomAfter, MaxTimestampValue);  // no capacities: unlimited room

  EXPECT_EQ(explanation.weightedLateness, c.aCost);
  EXPECT_EQ(explanation.elapsed, c.elapsed);
  EXPECT_EQ(explanation.halfElapsed, c.elapsed / 2);
  EXPECT_EQ(explanation.score, c.score);
  // The literal in the case pins the number, and this line ties it to penalty, so the two cannot
  // drift away from the worked figures together.
  EXPECT_EQ(explanation.score, vrp.penalty(&plan, Insertion{}, 0).value);
}

// Node 1 is reached at 1200 in these cases. LateAtA is 50 s past 1150, which costs 150, plus half
// of 200 gives 250. WaitsAtA starts at 1500 without lateness, and half of 500 is again 250. The
// last two cases sit on either side of the boundary: an end of 1200 costs nothing, while 1199 is 1
// s late, costs 3 and gives 103.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExample,
    testing::Values(WorkedStopCase{"LateAtA", 1100, 1150, 1200, 0, 1200, 50, 150, 200, 250},
                    WorkedStopCase{"WaitsAtA", 1500, 1600, 1200, 300, 1500, 0, 0, 500, 250},
                    WorkedStopCase{"EndsExactlyAtArrival", 0, 1200, 1200, 0, 1200, 0, 0, 200, 100},
                    WorkedStopCase{"EndsASecondBefore", 0, 1199, 1200, 0, 1200, 1, 3, 200, 103}),
    [](const auto& info) { return std::string(info.param.name); });

// Node 0 has no window here, so the walk starts at 0 and reaches node 1 at 200. Service waits for
// the later window at 5000, which makes the first window 5000 - 1300 = 3700 s late, and at weight
// 2 that costs 7400. Lateness thus counts from the start of service and not from the arrival.
TEST(ExplainPlan, ChargesEachOfSeveralWindowsFromItsEndToTheLatestStart) {
  Instance instance = twoNodeInstance(0, 0);
  // Node 1: an early window and a later one; the courier waits for 5000.
  instance.NodeTimeWindows = {TimeWindowConstraint{1, false, 1000, 1300, 2},
                              TimeWindowConstraint{1, true, 5000, 6000, 7}};
  const VRP vrp = createVRP(std::move(instance));
  const auto [explanation, error] = explainPlan(vrp, Plan{0, 1}, 0);
  ASSERT_FALSE(error);
  const StopExplanation& stop = explanation.stops[1];
  EXPECT_EQ(stop.serviceStart, 5000);
  EXPECT_EQ(stop.wait, 5000 - 200);
  ASSERT_EQ(stop.windows.size(), 2u);
  EXPECT_EQ(stop.windows[0].lateness, 3700);
  EXPECT_EQ(stop.windows[0].cost, 7400);
  EXPECT_FALSE(stop.windows[1].late);
  EXPECT_EQ(stop.latenessCost, 7400);
  expectAgreesWithPenalty(vrp, Plan{0, 1}, 0);
}

// s, P, D with capacity 1: the pickup fills the vehicle, the drop empties it.
struct LoadCase {
  const char* name;
  // Taken off the capacity of 1 before the first stop, so 0, 1 and 2 leave a starting room of 1, 0
  // and -1.
  std::int64_t startUtilization;
  std::vector<std::int64_t> roomAfter;  // at the stops reached
  // The plan's nodes after the stop where the room fell below zero, in plan order; empty when the
  // plan fits.
  std::vector<Node> unscored;
  // Also picks the plan: a breached case gets node 3 appended, which the matrix does not cover.
  bool breached;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadRoom : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadRoom, FollowsTheRoomAndStopsWhereItFallsBelowZero) {
  const LoadCase& c = GetParam();
  // Node 3 lies beyond the matrix: a breach before it is never read.
  const Instance instance{.CarDurationMatrix = {{0, 10, 10}, {10, 0, 10}, {10, 10, 0}},
                          .NumPlansToCreate = 1,
                          .PickupNodes = {1},
                          .DropNodes = {2},
                          .PickupServiceTime = 60,
                          .DropServiceTime = 120,
                          .CourierCapacities = {1},
                          .StartUtilizations = {c.startUtilization},
                          .NodeDemands = {0, 1, -1, 0}};
  const VRP vrp = createVRP(instance);
  const Plan plan = c.breached ? Plan{0, 1, 2, 3} : Plan{0, 1, 2};
  const auto [explanation, error] = explainPlan(vrp, plan, 0);
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(explanation.capacityBreached, c.breached);
  EXPECT_EQ(explanation.startRoom, 1 - c.startUtilization);
  std::vector<std::int64_t> roomAfter;
  for (const StopExplanation& stop : explanation.stops) roomAfter.push_back(stop.roomAfter);
  EXPECT_EQ(roomAfter, c.roomAfter);
  EXPECT_EQ(explanation.unscoredNodes, c.unscored);
  // The two legs of 10 and the pickup's 60 make 80 s, half of which is 40. The drop's 120 is
  // missing because elapsed time ends when service at the last stop starts. A breach replaces the
  // whole score by MaxTimestampValue.
  EXPECT_EQ(explanation.score, c.breached ? MaxTimestampValue : (10 + 60 + 10) / 2);
  expectAgreesWithPenalty(vrp, plan, 0);
}

// In FullButFeasible the room goes 1, 0, 1, and zero is still allowed. With one unit on board, the
// pickup takes the room from 0 to -1. With two, the room is already -1 at node 0, so that stop is
// reported and nodes 1, 2 and 3 stay unscored.
INSTANTIATE_TEST_SUITE_P(Cases, LoadRoom,
                         testing::Values(LoadCase{"FullButFeasible", 0, {1, 0, 1}, {}, false},
                                         LoadCase{"BreachAtThePickup", 1, {0, -1}, {2, 3}, true},
                                         LoadCase{"BreachAtTheStart", 2, {-1}, {1, 2, 3}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Input beyond the data: the explanation fails with penalty's text at the same read.
struct BeyondCase {
  const char* name;
  Instance instance;
  Plan plan;
  std::int64_t courier;
};
void PrintTo(const BeyondCase& c, std::ostream* os) { *os << c.name; }

class BeyondTheData : public testing::TestWithParam<BeyondCase> {};

// The penalty error is asserted first, so a case that stopped failing would be noticed instead of
// passing with two absent errors.
TEST_P(BeyondTheData, FailsWithPenaltysText) {
  const BeyondCase& c = GetParam();
  const VRP vrp = createVRP(c.instance);
  const auto [score, penaltyError] = vrp.penalty(&c.plan, Insertion{}, c.courier);
  const auto [explanation, error] = explainPlan(vrp, c.plan, c.courier);
  ASSERT_TRUE(penaltyError);
  EXPECT_EQ(penaltyError.kind(), FailureKind::Limit);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, *penaltyError);
}

const std::vector<std::vector<double>> TwoByTwo = {{0, 5}, {5, 0}};

// The first three cases leave exactly one list too short, so it is clear which read fails. The
// other cases set no capacities and fail on the matrix: node 2 in a 2 by 2 matrix, node 1 in a row
// with a single entry, and a negative node, which must not turn into a huge index.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeyondTheData,
    testing::Values(BeyondCase{"CourierBeyondCapacities",
                               {.CarDurationMatrix = TwoByTwo,
                                .CourierCapacities = {3},
                                .StartUtilizations = {0, 0},
                                .NodeDemands = {0, 0}},
                               {0, 1},
                               1},
                    BeyondCase{"CourierBeyondStartUtilizations",
                               {.CarDurationMatrix = TwoByTwo,
                                .CourierCapacities = {3, 3},
                                .StartUtilizations = {0},
                                .NodeDemands = {0, 0}},
                               {0, 1},
                               1},
                    BeyondCase{"NodeBeyondDemands",
                               {.CarDurationMatrix = TwoByTwo,
                                .CourierCapacities = {3},
                                .StartUtilizations = {0},
                                .NodeDemands = {0}},
                               {0, 1},
                               0},
                    BeyondCase{"NodeBeyondRows", {.CarDurationMatrix = TwoByTwo}, {0, 1, 2, 0}, 0},
                    BeyondCase{"NodeBeyondRow", {.CarDurationMatrix = {{0, 5}, {5}}}, {0, 1, 1}, 0},
                    BeyondCase{"NegativeNode", {.CarDurationMatrix = TwoByTwo}, {0, -1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExplainPlan, AnEmptyPlanHasNoStopsAndScoresZeroWithoutReadingAnything) {
  const VRP vrp = createVRP(Instance{.CourierCapacities = {1}});  // courier 5 is beyond them
  const auto [explanation, error] = explainPlan(vrp, Plan{}, 5);
  ASSERT_FALSE(error);
  EXPECT_TRUE(explanation.stops.empty());
  EXPECT_EQ(explanation.score, 0);
}

// The empty plan in the middle must keep its place in the result. If it were dropped, plan {1, 0}
// would be explained for courier 1 instead of courier 2.
TEST(ExplainPlans, ExplainsPlanKForCourierKAndSumsTheScores) {
  Instance instance = twoNodeInstance(1100, 1150);
  instance.NumPlansToCreate = 3;
  const VRP vrp = createVRP(instance);
  const std::vector<Plan> plans = {{0, 1}, {}, {1, 0}};
  const auto [explanations, error] = explainPlans(vrp, plans);
  ASSERT_FALSE(error);
  ASSERT_EQ(explanations.size(), 3u);
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    EXPECT_EQ(explanations[k].courier, static_cast<std::int64_t>(k));
    sum += vrp.penalty(&plans[k], Insertion{}, static_cast<std::int64_t>(k)).value;
  }
  EXPECT_EQ(scoreSum(explanations), sum);

  // Plan 0 is fine and plan 1 names node 7 of a two-node matrix. One bad plan fails the whole
  // call, with the text penalty gives for that plan and courier 1.
  const std::vector<Plan> broken = {{0, 1}, {0, 7}};
  const Error explained = explainPlans(vrp, broken).error;
  const Failure walked = vrp.penalty(&broken[1], Insertion{}, 1).error;
  ASSERT_TRUE(explained && walked);
  EXPECT_EQ(*explained, *walked);
}

void expectPlannedDocumentsAgree(const std::filesystem::path& folder) {
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = readFile(entry.path());
    auto [instance, error] = deserializeInstance(text.c_str());
    ASSERT_FALSE(error) << *error;
    // Planning has to come first: the next line moves the instance away and leaves nothing
    // dependable to plan from.
    const std::vector<Plan> plans = planned(instance);
    const VRP vrp = createVRP(std::move(instance));
    expectEveryPlanAgrees(vrp, plans);
    ++documents;
  }
  // Without this, a folder that holds no JSON documents would pass with nothing compared.
  EXPECT_GT(documents, 0);
}

TEST(ExplainPlan, AgreesWithPenaltyOnThePlansOfTheExamples) {
  expectPlannedDocumentsAgree(std::filesystem::path(INSERTION_HEURISTICS_SOURCE_DIR) / "examples");
}

TEST(ExplainPlan, AgreesWithPenaltyOnThePlansOfTheBenchmarkInstances) {
  for (const std::string_view variant : PlannedLiLimVariants) {
    SCOPED_TRACE(variant);
    Instance instance = liLimInstance(variant);
    const std::vector<Plan> plans = planned(instance);
    expectEveryPlanAgrees(createVRP(std::move(instance)), plans);
  }
}

// The remainders mix the options differently from seed to seed, with 2 to 6 couriers and 7 to 30
// deliveries not started. Multiples of 6 have no windows and multiples of 4 no capacities, so
// seeds 12 and 24 lack both.
TEST(ExplainPlan, AgreesWithPenaltyOnThePlansOfGeneratedInstances) {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    GeneratedInstanceOptions options;
    options.couriers = 2 + static_cast<std::int64_t>(seed % 5);
    options.deliveriesNotStarted = 6 + static_cast<std::int64_t>(seed * 3 % 25);
    options.deliveriesInProgress = static_cast<std::int64_t>(seed % 4);
    options.previousPlanLength = static_cast<std::int64_t>(seed % 3);
    options.withWindows = seed % 6 != 0;
    options.withCapacities = seed % 4 != 0;
    options.seed = seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Instance instance = generateInstance(options);
    const std::vector<Plan> plans = planned(instance);
    expectEveryPlanAgrees(createVRP(instance), plans);
  }
}

// Instances the planner would not make: random plans over a few nodes with
// several windows each, tight capacities, durations that are fractional,
// negative, not finite or beyond int64, times and weights near the ends of
// int64 so that sums wrap, and now and then a node beyond the data.
Instance hostileInstance(SplitMix64& random, std::int64_t nodes) {
  Instance instance;
  const auto count = static_cast<std::size_t>(nodes);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -1e300,
                             9.3e18,
                             -0.5,
                             0.999};
  instance.CarDurationMatrix.assign(count, std::vector<double>(count, 0.0));
  for (auto& row : instance.CarDurationMatrix) {
    for (double& duration : row) {
      // The index range has to match the six entries of specials. Ordinary durations are tenths
      // between -5.0 and 500.0, so cutting to whole seconds is exercised on both sides of zero.
      duration = random.chance(5) ? specials[random.between(0, 5)]
                                  : static_cast<double>(random.between(-50, 5000)) / 10.0;
    }
    // A shortened row keeps at most nodes - 1 entries, so a leg from it to the last node reads
    // beyond the data. It is resized after the inner loop, whose iterators the resize could
    // invalidate.
    if (random.chance(3)) row.resize(static_cast<std::size_t>(random.between(0, nodes - 1)));
  }
  // Drawn once for the instance, so that its window times, weights and drop service time are large
  // together and their sums really wrap.
  const bool huge = random.chance(30);
  for (Node node = 0; node < nodes; ++node) {
    const std::int64_t windows = random.between(0, 4);
    for (std::int64_t w = 0; w < windows; ++w) {
      const std::int64_t from = huge ? INT64_MAX - random.between(0, 1000) : random.between(-100, 20000);
      // Near the top of int64 the end may wrap below the start: INT64_MAX - 100 plus 200 becomes
      // INT64_MIN + 99.
      const std::int64_t to =
          random.chance(10) ? MaxTimestampValue : wrappingAdd(from, random.between(-100, 3000));
      // The divisor starts at 1, so it cannot be zero. A weight of INT64_MAX times a lateness of 2
      // wraps to -2, the kind of cost that the wrapped counter looks for.
      const std::int64_t weight = huge ? INT64_MAX / random.between(1, 7) : random.between(-3, 10);
      auto& list = random.chance(80) ? instance.NodeTimeWindows : instance.StartTimeWindows;
      list.push_back(TimeWindowConstraint{node, random.chance(50), from, to, weight});
    }
    if (random.chance(40)) instance.PickupNodes.push_back(node);
    if (random.chance(40)) instance.DropNodes.push_back(node);
  }
  instance.PickupServiceTime = random.between(0, 300);
  instance.DropServiceTime = huge ? INT64_MAX : random.between(0, 300);
  if (random.chance(60)) {
    // One entry too few puts the last node beyond the demands, which must fail with the same text
    // in both walks.
    instance.NodeDemands.resize(count - (random.chance(5) ? 1 : 0));
    for (std::int64_t& demand : instance.NodeDemands) demand = random.between(-3, 4);
    // Four entries serve couriers 0 to 3, the numbers the random plans are checked for. Removing
    // the last start utilization below leaves courier 3 without one.
    for (int k = 0; k < 4; ++k) {
      instance.CourierCapacities.push_back(random.between(0, 8));
      instance.StartUtilizations.push_back(random.between(0, 4));
    }
    if (random.chance(5)) instance.StartUtilizations.pop_back();
  }
  return instance;
}

TEST(ExplainPlan, AgreesWithPenaltyOnRandomPlansBreachesAndWrapAround) {
  // The fixed seed makes the draws repeat from run to run, and the minimum counts at the end rely
  // on that. Adding, removing or reordering a draw changes the instances after it and may shift
  // those counts.
  SplitMix64 random(7);
  int breaches = 0, errors = 0, late = 0, wrapped = 0;
  for (int round = 0; round < 400; ++round) {
    const std::int64_t nodes = random.between(2, 12);
    const VRP vrp = createVRP(hostileInstance(random, nodes));
    for (int p = 0; p < 6; ++p) {
      Plan plan(static_cast<std::size_t>(random.between(1, 14)));
      // The value nodes is one past the last valid node. Nodes may repeat within a plan, which the
      // planner's own plans would not show.
      for (Node& node : plan) node = random.chance(2) ? nodes : random.between(0, nodes - 1);
      const std::int64_t courier = random.between(0, 3);
      SCOPED_TRACE("round " + std::to_string(round) + ", plan " + std::to_string(p));
      expectAgreesWithPenalty(vrp, plan, courier);
      // An ASSERT inside the helper leaves just the helper. Stopping here keeps one defect from
      // being reported for up to 2400 plans.
      if (testing::Test::HasFatalFailure()) return;
      const auto [explanation, error] = explainPlan(vrp, plan, courier);
      errors += error.has_value();
      breaches += explanation.capacityBreached;
      // Counts plans with at least one late stop, not the late stops themselves.
      late += std::any_of(explanation.stops.begin(), explanation.stops.end(),
                          [](const auto& s) { return s.late; });
      // A positive weight times a positive lateness comes out negative only by wrapping.
      wrapped +=
          std::any_of(explanation.stops.begin(), explanation.stops.end(), [](const StopExplanation& s) {
            return std::any_of(s.windows.begin(), s.windows.end(), [](const WindowLateness& w) {
              return w.late && w.window.Weight > 0 && w.lateness > 0 && w.cost < 0;
            });
          });
    }
  }
  // The rounds must reach every kind of case they are meant to check.
  EXPECT_GT(breaches, 50);
  EXPECT_GT(errors, 50);
  EXPECT_GT(late, 200);
  EXPECT_GT(wrapped, 10);
}

}  // namespace
