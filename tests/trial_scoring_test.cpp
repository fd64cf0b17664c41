#include "planner/trial_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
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

std::uint64_t instanceCount(std::uint64_t fallback) { return differentialInstanceCount(fallback); }

// Seeds 1..count, then those of `kept` beyond: rare cases that long runs
// found, kept in every run.
std::vector<std::uint64_t> differentialSeeds(std::uint64_t count, std::initializer_list<std::uint64_t> kept) {
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t seed = 1; seed <= count; ++seed) seeds.push_back(seed);
  for (const std::uint64_t seed : kept) {
    if (seed > count) seeds.push_back(seed);
  }
  return seeds;
}

// The scores of one delivery's trials on one plan in the driver's order, up
// to the first trial whose walk fails, and that failure.
struct TrialScores {
  std::vector<std::int64_t> scores;
  Failure error;
};

TrialScores literalScores(const VRP& vrp, const Plan& plan, std::size_t courier, bool withPick, Node pick,
                          Node drop) {
  TrialScores result;
  const auto length = static_cast<std::int64_t>(plan.size());
  auto score = [&](Insertion trial) {
    auto [pen, error] = vrp.penalty(&plan, trial, static_cast<std::int64_t>(courier));
    if (error)
      result.error = error;
    else
      result.scores.push_back(pen);
    return !error;
  };
  for (std::int64_t i = 1; i <= length; ++i) {
    if (!withPick) {
      if (!score(Insertion{false, true, 0, i, 0, drop})) return result;
      continue;
    }
    for (std::int64_t j = i + 1; j <= length + 1; ++j) {
      if (!score(Insertion{true, true, i, j, pick, drop})) return result;
    }
  }
  return result;
}

TrialScores engineScores(TrialScoring& scoring, std::size_t courier, bool withPick, Node pick, Node drop) {
  TrialScores result;
  result.error = withPick ? scoring.scorePickupsAndDrops(courier, pick, drop, result.scores)
                          : scoring.scoreDrops(courier, drop, result.scores);
  return result;
}

// A plan's current penalty as the driver would hold it (its score), or one
// off by a little or by a lot, so that differences take every sign.
std::int64_t someCurrentPenalty(SplitMix64& random, const VRP& vrp, const Plan& plan, std::size_t courier) {
  const auto [score, error] = vrp.penalty(&plan, Insertion{}, static_cast<std::int64_t>(courier));
  switch (random.between(0, 5)) {
    case 0:
      return random.between(-1000, 1000);
    case 1:
      return random.chance(50) ? INT64_MAX : std::int64_t{1} << 61;
    case 2:
      return wrappingAdd(score, random.between(-50, 50));
    default:
      return score;
  }
}

// The driver's literal search over every plan: the best trial, or the first failure.
std::pair<BestTrial, Failure> literalBest(const VRP& vrp, const std::vector<Plan>& plans,
                                          const std::vector<std::int64_t>& penalties, Node pick, Node drop) {
  BestTrial best;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const TrialScores scores = literalScores(vrp, plans[k], k, true, pick, drop);
    if (scores.error) return {BestTrial{}, scores.error};
    const std::size_t length = plans[k].size();
    std::size_t t = 0;
    for (std::size_t i = 1; i <= length; ++i) {
      for (std::size_t j = i + 1; j <= length + 1; ++j)
        considerTrial(best, scores.scores[t++], penalties[k], k, i, j);
    }
  }
  return {best, {}};
}

// What a differential run met, so that a generator that stops producing a
// kind of case fails the test instead of silently testing less.
struct Coverage {
  std::size_t trials = 0;
  std::size_t breaches = 0;
  std::size_t failures = 0;
  std::size_t wrappedShortcuts = 0;  // shortcut scorings of instances whose products wrap
};

// A random edge-case instance's model, with the shape and node count it was drawn with.
struct EdgeCase {
  EdgeCaseShape shape;
  std::int64_t nodes;
  VRP vrp;
};

EdgeCase drawEdgeCase(SplitMix64& random) {
  const EdgeCaseShape shape = drawEdgeCaseShape(random);
  const std::int64_t nodes = drawEdgeCaseNodeCount(random, shape);
  return {shape, nodes, createVRP(generateEdgeCaseInstance(random, shape, nodes))};
}

// Every trial of random plans and deliveries, on both engines, against the
// literal walk: every score, and the first failure with its text; then the
// whole search over the plans, rows skipped and all, against the literal one.
TEST(TrialScoring, ScoresEveryTrialAndFindsTheBestAsTheLiteralWalkDoes) {
  const std::uint64_t count = instanceCount(3000);
  Coverage coverage;
  std::size_t shortcuts = 0;
  std::size_t replays = 0;
  std::size_t pruned = 0;
  std::size_t parallelSearches = 0;
  // 32011 and 43739: a breach, scored MaxTimestampValue, wins over larger
  // scores in the trials of a row that the search skips.
  for (const std::uint64_t seed : differentialSeeds(count, {32011, 43739})) {
    SplitMix64 random(seed * 0x9e3779b97f4a7c15ULL);
    const EdgeCase drawn = drawEdgeCase(random);
    const auto& [shape, nodes, vrp] = drawn;
    const auto couriers = static_cast<std::size_t>(random.between(1, 4));
    TrialScoring fast(vrp, couriers, true);
    TrialScoring replay(vrp, couriers, false);
    TrialScoring parallel(vrp, couriers, true);  // every search spread over the pool
    parallel.setParallelSearch(1 + seed % 8, 0);
    std::vector<Plan> plans(couriers);
    for (std::size_t k = 0; k < couriers; ++k) {
      const std::int64_t length = random.between(1, shape.longPlans ? 20 : 6);
      for (std::int64_t p = 0; p < length; ++p) plans[k].push_back(edgeCaseNode(random, shape, nodes));
    }
    // Two rounds: the second after each plan grew, so the engines rebuild in place.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k = 0; k < couriers; ++k) {
        fast.setPlan(k, plans[k]);
        replay.setPlan(k, plans[k]);
        parallel.setPlan(k, plans[k]);
      }
      for (std::size_t k = 0; k < couriers; ++k) {
        for (int delivery = 0; delivery < 3; ++delivery) {
          const Node pick = edgeCaseNode(random, shape, nodes);
          const Node drop = edgeCaseNode(random, shape, nodes);
          for (const bool withPick : {true, false}) {
            const TrialScores expected = literalScores(vrp, plans[k], k, withPick, pick, drop);
            const std::size_t before = fast.shortcutCount();
            for (TrialScoring* scoring : {&fast, &replay}) {
              const TrialScores got = engineScores(*scoring, k, withPick, pick, drop);
              ASSERT_EQ(got.scores, expected.scores)
                  << "seed " << seed << " plan " << k << (scoring == &fast ? " fast" : " replay")
                  << (withPick ? " pickup and drop" : " drop") << " " << pick << " " << drop;
              ASSERT_EQ(got.error, expected.error) << "seed " << seed << " plan " << k;
            }
            if (shape.wrapping && fast.shortcutCount() > before) ++coverage.wrappedShortcuts;
            coverage.trials += expected.scores.size();
            coverage.failures += expected.error ? 1 : 0;
            for (const std::int64_t score : expected.scores) coverage.breaches += score == MaxTimestampValue;
          }
        }
      }
      // The whole search of a delivery over every plan, as the driver runs
      // it, against the literal scores: pruning must not change the winner.
      for (int delivery = 0; delivery < 3; ++delivery) {
        const Node pick = edgeCaseNode(random, shape, nodes);
        const Node drop = edgeCaseNode(random, shape, nodes);
        std::vector<std::int64_t> penalties;
        for (std::size_t k = 0; k < couriers; ++k)
          penalties.push_back(someCurrentPenalty(random, vrp, plans[k], k));
        const auto [expected, expectedError] = literalBest(vrp, plans, penalties, pick, drop);
        for (TrialScoring* scoring : {&fast, &replay, &parallel}) {
          BestTrial got;
          const Failure error = scoring->bestPickupAndDrop(pick, drop, penalties, got);
          ASSERT_EQ(error, expectedError) << "seed " << seed;
          if (error) continue;
          ASSERT_EQ(got.recorded, expected.recorded) << "seed " << seed;
          EXPECT_EQ(got.planIdx, expected.planIdx) << "seed " << seed;
          EXPECT_EQ(got.pickIdx, expected.pickIdx) << "seed " << seed;
          EXPECT_EQ(got.dropIdx, expected.dropIdx) << "seed " << seed;
          EXPECT_EQ(got.penalty, expected.penalty) << "seed " << seed;
          EXPECT_EQ(got.penaltyDiff, expected.penaltyDiff) << "seed " << seed;
        }
      }
      for (Plan& plan : plans) plan.push_back(edgeCaseNode(random, shape, nodes));
    }
    parallelSearches += parallel.parallelSearchCount();
    pruned += fast.prunedRowCount();
    EXPECT_EQ(replay.prunedRowCount(), 0u);
    shortcuts += fast.shortcutCount();
    replays += fast.replayCount() + replay.replayCount();
    EXPECT_EQ(replay.shortcutCount(), 0u);
  }
  EXPECT_GT(pruned, count);
  EXPECT_GT(parallelSearches, count);
  EXPECT_GT(shortcuts, count);
  EXPECT_GT(replays, count);
  EXPECT_GT(coverage.trials, 100 * count);
  EXPECT_GT(coverage.breaches, count);
  EXPECT_GT(coverage.failures, count / 10);
  EXPECT_GT(coverage.wrappedShortcuts, count / 20);
}

// Deliveries placed one after another as the driver places them, the
// engine told of them beforehand: on the pool it scores several ahead
// against the plans as they stand and must score again each plan that
// changed before its delivery's turn, and the answers it left open. Now and
// then another courier's plan changes between two turns, at times to a node
// the engine has not met, which it takes up while the members still score;
// and at times the winner's plan is set otherwise than its trial made it.
TEST(TrialScoring, ScoresDeliveriesAheadAndGivesEachTheLiteralBest) {
  const std::uint64_t count = instanceCount(3000) / 3;
  std::size_t rescored = 0;
  std::size_t parallelSearches = 0;
  std::size_t placed = 0;
  std::size_t changedBetweenTurns = 0;
  std::size_t setOtherwise = 0;
  for (std::uint64_t seed = 1; seed <= count; ++seed) {
    SplitMix64 random(seed * 0x94d049bb133111ebULL);
    const EdgeCase drawn = drawEdgeCase(random);
    const auto& [shape, nodes, vrp] = drawn;
    const auto couriers = static_cast<std::size_t>(random.between(1, 6));
    TrialScoring ahead(vrp, couriers, true);
    const std::size_t lookaheads[] = {2, 3, 5, 16};
    const std::size_t taskSlots[] = {0, 0, 4, 32};    // rings full at times
    const std::size_t plansPerTask[] = {0, 1, 2, 4};  // runs cut short by an error, at times
    ahead.setParallelSearch(2 + seed % 7, 0, lookaheads[seed % 4], taskSlots[seed / 4 % 4],
                            plansPerTask[seed / 16 % 4]);
    std::vector<Plan> plans(couriers);
    std::vector<std::int64_t> penalties;
    for (std::size_t k = 0; k < couriers; ++k) {
      const std::int64_t length = random.between(1, shape.longPlans ? 12 : 4);
      for (std::int64_t p = 0; p < length; ++p) plans[k].push_back(edgeCaseNode(random, shape, nodes));
      ahead.setPlan(k, plans[k]);
      penalties.push_back(someCurrentPenalty(random, vrp, plans[k], k));
    }
    std::vector<DeliveryPair> deliveries;
    for (std::int64_t d = random.between(1, 12); d > 0; --d)
      deliveries.push_back({edgeCaseNode(random, shape, nodes), edgeCaseNode(random, shape, nodes)});
    ahead.expectDeliveries(deliveries);
    for (const DeliveryPair& delivery : deliveries) {
      const auto [expected, expectedError] = literalBest(vrp, plans, penalties, delivery[0], delivery[1]);
      BestTrial got;
      const Failure error = ahead.bestPickupAndDrop(delivery[0], delivery[1], penalties, got);
      ASSERT_EQ(error, expectedError) << "seed " << seed << " delivery " << placed;
      if (error || !expected.recorded) break;
      ASSERT_EQ(std::tie(got.planIdx, got.pickIdx, got.dropIdx, got.penalty, got.penaltyDiff),
                std::tie(expected.planIdx, expected.pickIdx, expected.dropIdx, expected.penalty,
                         expected.penaltyDiff))
          << "seed " << seed << " delivery " << placed;
      Plan& plan = plans[got.planIdx];
      plan = Insert(Insert(plan, delivery[0], static_cast<std::int64_t>(got.pickIdx)), delivery[1],
                    static_cast<std::int64_t>(got.dropIdx));
      penalties[got.planIdx] = got.penalty;
      // The plan the engine may have built ahead is then not the one set.
      if (random.chance(5)) {
        plan.push_back(edgeCaseNode(random, shape, nodes));
        penalties[got.planIdx] = someCurrentPenalty(random, vrp, plan, got.planIdx);
        ++setOtherwise;
      }
      ahead.setPlan(got.planIdx, plan);
      ++placed;
      if (random.chance(20)) {
        const auto other =
            static_cast<std::size_t>(random.between(0, static_cast<std::int64_t>(couriers) - 1));
        const Node unmet =
            random.chance(50) ? nodes + 2 + random.between(0, 3) : edgeCaseNode(random, shape, nodes);
        plans[other].push_back(unmet);
        penalties[other] = someCurrentPenalty(random, vrp, plans[other], other);
        ahead.setPlan(other, plans[other]);
        ++changedBetweenTurns;
      }
    }
    rescored += ahead.rescoredCount();
    parallelSearches += ahead.parallelSearchCount();
  }
  EXPECT_GT(placed, count);
  EXPECT_GT(parallelSearches, count / 2);
  EXPECT_GT(rescored, count / 4);
  EXPECT_GT(changedBetweenTurns, count / 20);
  EXPECT_GT(setOtherwise, count / 100);
}

void expectSameRun(const Instance& instance, const std::string& label, std::size_t& failures) {
  const auto literal = InsertionHeuristics(instance, ScoringEngine::Literal);
  failures += literal.error ? 1 : 0;
  for (const ScoringEngine engine : {ScoringEngine::Replay, ScoringEngine::Fast}) {
    const auto got = InsertionHeuristics(instance, engine, Deadline::never(), ParallelSearch{.threads = 1});
    ASSERT_EQ(got.error, literal.error) << label << (engine == ScoringEngine::Fast ? " fast" : " replay");
    ASSERT_EQ(got.value.Plans, literal.value.Plans)
        << label << (engine == ScoringEngine::Fast ? " fast" : " replay");
  }
  // Every search spread over the pool: 2, 3, 8 or 16 members by turns, scoring 1 to 16 deliveries ahead.
  const std::size_t threadCounts[] = {2, 3, 8, 16};
  const std::size_t threads = threadCounts[std::hash<std::string>{}(label) % 4];
  const std::size_t lookahead = 1 + std::hash<std::string>{}(label) / 4 % 16;
  const auto got =
      InsertionHeuristics(instance, ScoringEngine::Fast, Deadline::never(),
                          ParallelSearch{.threads = threads, .fromTrials = 0, .lookahead = lookahead});
  ASSERT_EQ(got.error, literal.error) << label << " on " << threads << " threads";
  ASSERT_EQ(got.value.Plans, literal.value.Plans) << label << " on " << threads << " threads";
}

// Whole runs: the same plans or the same error text from every engine.
TEST(InsertionHeuristicsEngines, GiveTheLiteralResultOnEveryEdgeCaseInstance) {
  const std::uint64_t count = instanceCount(3000);
  std::size_t failures = 0;
  std::size_t tallMatrices = 0;
  std::size_t largeFleets = 0;
  for (std::uint64_t seed = 1; seed <= count; ++seed) {
    SplitMix64 random(seed * 0xbf58476d1ce4e5b9ULL);
    const EdgeCaseShape shape = drawEdgeCaseShape(random);
    const std::int64_t nodes = drawEdgeCaseNodeCount(random, shape);
    tallMatrices += shape.tallMatrix ? 1 : 0;
    largeFleets += shape.largeFleet ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(expectSameRun(generateEdgeCaseInstance(random, shape, nodes),
                                          "seed " + std::to_string(seed), failures));
  }
  // Both outcomes occur often, and so do the resource shapes.
  EXPECT_GT(failures, count / 20);
  EXPECT_LT(failures, count - count / 4);
  EXPECT_GT(tallMatrices, count / 25);
  EXPECT_GT(largeFleets, count / 60);
}

TEST(InsertionHeuristicsEngines, GiveTheLiteralResultOnGeneratedDispatchInstances) {
  std::size_t failures = 0;
  for (const GeneratedInstanceOptions& options : GeneratedDispatchShapes) {
    ASSERT_NO_FATAL_FAILURE(
        expectSameRun(generateInstance(options), "seed " + std::to_string(options.seed), failures));
  }
  EXPECT_EQ(failures, 0u);
}

// The converted public pickup-and-delivery instances, deliveries under way
// included.
TEST(InsertionHeuristicsEngines, GiveTheLiteralResultOnThePublicInstances) {
  std::size_t failures = 0;
  for (const std::string_view variant : PlannedLiLimVariants) {
    ASSERT_NO_FATAL_FAILURE(expectSameRun(liLimInstance(variant), std::string(variant), failures));
  }
  EXPECT_EQ(failures, 0u);
}

// Where the shortcut may run: only where no read of any trial can fail and no
// time can come near overflow. The differential tests prove the scores; this
// proves the decision, so that neither engine is tested by accident alone.
struct ShortcutCase {
  std::string name;
  void (*change)(Instance&);
  bool shortcut;
  Plan plan = {0, 1, 2, 3};
  Node pick = 4;
  Node drop = 5;
};

TEST(TrialScoring, TakesTheShortcutOnlyWhereNoReadCanFailAndNoTimeCanOverflow) {
  const ShortcutCase cases[] = {
      {"a plain instance", [](Instance&) {}, true},
      {"no capacities", [](Instance& i) { i.CourierCapacities.clear(); }, true},
      {"products that wrap",
       [](Instance& i) {
         i.NodeTimeWindows.push_back(TimeWindowConstraint{3, false, 0, 1, INT64_MAX});
       },
       true},
      {"a leg too long for 32 bits", [](Instance& i) { i.CarDurationMatrix[4][2] = 3e9; }, true},
      {"a row too short for the drop", [](Instance& i) { i.CarDurationMatrix[1].resize(4); }, false},
      {"a plan node without a row", [](Instance& i) { i.CarDurationMatrix.resize(2); }, false},
      {"the drop beyond node_demands", [](Instance& i) { i.NodeDemands.resize(4); }, false},
      {"the courier beyond start_utilizations", [](Instance& i) { i.StartUtilizations.clear(); }, false},
      {"a window start near overflow",
       [](Instance& i) {
         i.NodeTimeWindows.push_back(TimeWindowConstraint{4, false, std::int64_t{1} << 62, INT64_MAX, 1});
       },
       false},
      {"a duration that does not fit", [](Instance& i) { i.CarDurationMatrix[3][4] = 1e19; }, false},
      {"a duration that is not a number", [](Instance& i) { i.CarDurationMatrix[4][2] = std::nan(""); },
       false},
      {"a service time near overflow", [](Instance& i) { i.DropServiceTime = std::int64_t{1} << 61; }, false},
      {"a load near overflow", [](Instance& i) { i.CourierCapacities[0] = INT64_MAX; }, false},
      {"a pickup demand near overflow", [](Instance& i) { i.NodeDemands[4] = INT64_MIN; }, false},
      // The plan breaches at node 1 and never reads node 3's demand; a pickup
      // giving room back before node 1 reaches it.
      {"a plan node beyond node_demands behind a breach",
       [](Instance& i) {
         i.NodeDemands = {0, 5, -5};
       },
       false,
       {0, 1, 3},
       2,
       0},
  };
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Instance instance{.CarDurationMatrix = std::vector<std::vector<double>>(6, std::vector<double>(6, 7.5)),
                      .PickupNodes = {4},
                      .DropNodes = {5},
                      .NodeTimeWindows = {TimeWindowConstraint{2, false, 100, 120, 2},
                                          TimeWindowConstraint{5, false, 0, 30, 3}},
                      .DropServiceTime = 5,
                      .CourierCapacities = {4},
                      .StartUtilizations = {1},
                      .NodeDemands = {0, 1, -1, 0, 2, -2}};
    c.change(instance);
    const VRP vrp = createVRP(instance);
    TrialScoring scoring(vrp, 1, true);
    scoring.setPlan(0, c.plan);
    const TrialScores got = engineScores(scoring, 0, true, c.pick, c.drop);
    const TrialScores expected = literalScores(vrp, c.plan, 0, true, c.pick, c.drop);
    EXPECT_EQ(got.scores, expected.scores);
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(scoring.shortcutCount(), c.shortcut ? 1u : 0u);
    EXPECT_EQ(scoring.replayCount(), c.shortcut ? 0u : 1u);
  }
}

}  // namespace

namespace {

// The search skips rows by bounds; these cases put a winner exactly on its
// row's bound, ties across plans, and a drop that shortens the walk.
struct SearchCase {
  std::string name;
  std::vector<std::vector<double>> matrix;
  std::vector<Plan> plans;
  std::size_t planIdx;  // where the designed winner stands
  std::size_t pickIdx;
  std::size_t dropIdx;
  std::vector<std::int64_t> capacities = {};
  std::string error = {};  // the designed failure instead
};

TEST(TrialScoring, SearchesAsTheDriverDoesWhereRowsAreSkipped) {
  constexpr double Far = 50;
  const SearchCase cases[] = {
      // Plan 0 scores 3 (its pickup alone 2); plan 1 scores 2, exactly its
      // pickup alone: the bound of its row equals its winner.
      {"a winner on its row's bound",
       {{0, Far, 5, Far}, {Far, 0, 4, Far}, {Far, Far, 0, 1}, {Far, Far, Far, 0}},
       {{0}, {1}},
       1,
       1,
       2},
      {"equal trials on two plans go to the first",
       {{0, Far, 4, Far}, {Far, 0, 4, Far}, {Far, Far, 0, 1}, {Far, Far, Far, 0}},
       {{0}, {1}},
       0,
       1,
       2},
      // Between the pickup and node 1 the drop is a short cut: 2 instead of 100.
      // Plan 1 equals plan 0, room included, but its courier has no capacity entry.
      {"an equal plan whose courier fails",
       {{0, Far, 4, Far}, {Far, 0, 4, Far}, {Far, Far, 0, 1}, {Far, Far, Far, 0}},
       {{0}, {0}},
       0,
       0,
       0,
       {MaxTimestampValue},
       "courier 1 is outside courier_capacities (1 entry)"},
      {"a drop that shortens the walk",
       {{0, 100, 1, Far, Far},
        {Far, 0, Far, Far, 1},
        {Far, 100, 0, 1, Far},
        {Far, 1, Far, 0, Far},
        {0, 0, 0, 0, 0}},
       {{0, 1}, {4}},
       0,
       1,
       2},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VRP vrp = createVRP(Instance{.CarDurationMatrix = c.matrix,
                                       .CourierCapacities = c.capacities,
                                       .StartUtilizations = std::vector<std::int64_t>(c.capacities.size(), 0),
                                       .NodeDemands = std::vector<std::int64_t>(c.matrix.size(), 0)});
    TrialScoring scoring(vrp, c.plans.size(), true);
    std::vector<std::int64_t> penalties;
    for (std::size_t k = 0; k < c.plans.size(); ++k) {
      scoring.setPlan(k, c.plans[k]);
      penalties.push_back(vrp.penalty(&c.plans[k], Insertion{}, static_cast<std::int64_t>(k)).value);
    }
    BestTrial got;
    const Failure gotError = scoring.bestPickupAndDrop(2, 3, penalties, got);
    const auto [expected, error] = literalBest(vrp, c.plans, penalties, 2, 3);
    EXPECT_EQ(gotError, error);
    if (!c.error.empty()) {
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, c.error);
      EXPECT_EQ(error.kind(), FailureKind::Limit);
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(got.planIdx, expected.planIdx);
    EXPECT_EQ(got.pickIdx, expected.pickIdx);
    EXPECT_EQ(got.dropIdx, expected.dropIdx);
    EXPECT_EQ(got.penaltyDiff, expected.penaltyDiff);
    EXPECT_EQ(std::make_tuple(got.planIdx, got.pickIdx, got.dropIdx),
              std::make_tuple(c.planIdx, c.pickIdx, c.dropIdx));
    EXPECT_EQ(scoring.replayCount(), 0u);
  }
}

}  // namespace
