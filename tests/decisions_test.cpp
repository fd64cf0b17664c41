/*
 * Checks the record of decisions that planDecisions returns by carrying it out again: each
 * recorded insertion is applied to the initial plans and scored by the literal penalty, and the
 * resulting plans must equal those of InsertionHeuristics. replay does this for one record, and
 * expectReplaysToThePlans repeats the comparison over engines and thread counts, for edge-case,
 * generated and public instances. The remaining cases pin small instances by hand: the JSON text,
 * the outcomes of the document calls, deliveries set aside, the cap on alternatives, and the
 * reasons a courier has no trial. Decisions depend on order, since each is scored against the
 * plans left by those before it.
 */
#include "planner/decisions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/wrapping.h"
#include "boundary/decisions_call.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "explain/decisions_json.h"
#include "instance_generator.h"
#include "li_lim_instances.h"
#include "planner/insertion_heuristics.h"
#include "small_instances.h"

// Cases name only the fields they set; the rest stay default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Instance = VehicleRoutingProblemInstance;

TimeWindowConstraint window(Node node, std::int64_t from, std::int64_t to, std::int64_t weight) {
  return TimeWindowConstraint{.Node = node, .FromTime = from, .ToTime = to, .Weight = weight};
}

// Scores a plan as it stands: the insertion passed is a default one, because the callers have
// already put the new nodes into the plan with inserted.
std::int64_t literalPenalty(const VRP& vrp, const Plan& plan, std::size_t courier) {
  const auto [score, error] = vrp.penalty(&plan, Insertion{}, static_cast<std::int64_t>(courier));
  // The message is evaluated only when the expectation fails, so the error is dereferenced only
  // where there is one.
  EXPECT_FALSE(error) << *error;
  return score;
}

// The plan a decision would make. One position means the pickup is already behind the courier and
// only the drop, delivery[1], goes in. With two, the second index counts in the plan that already
// holds the pickup: positions 1 and 3 on the plan 1, 2 with delivery 3, 4 give 1, 3, 2 and then 1,
// 3, 2, 4. Swapping the two insertions would put the drop elsewhere.
Plan inserted(const Plan& plan, const DeliveryPair& delivery, const Positions& positions) {
  if (positions.size() == 1) return Insert(plan, delivery[1], static_cast<std::int64_t>(positions[0]));
  return Insert(Insert(plan, delivery[0], static_cast<std::int64_t>(positions[0])), delivery[1],
                static_cast<std::int64_t>(positions[1]));
}

// Applies the decisions in order to the initial plans, checking on the way
// each difference (the chosen one and every alternative's, by the literal
// walk of the plan it would make), the tie rule against each alternative,
// and the order of the alternatives; returns the plans.
std::vector<Plan> replay(const Instance& instance, const PlanDecisions& decided, const std::string& label) {
  // Both are built from the instance alone, so the replay shares no state with the run that
  // recorded the decisions.
  const VRP vrp = createVRP(instance);
  std::vector<Plan> plans = vrp.parseInitialRoutes();
  for (const Decision& decision : decided.decisions) {
    if (!decision.placed) {
      // Compares addresses, which works because the loop takes the decisions by reference.
      EXPECT_EQ(&decision, &decided.decisions.back()) << label << ": only the last may stay unplaced";
      EXPECT_TRUE(decided.ending) << label;
      break;
    }
    const std::size_t chosen = decision.courier;
    // Taken before the insertion, since a decision's difference is the score after it less the
    // score before it.
    const std::int64_t before = literalPenalty(vrp, plans[chosen], chosen);
    const Plan next = inserted(plans[chosen], decision.delivery, decision.positions);
    // Scores are sums that wrap in two's complement, so the difference has to wrap as well; a
    // plain subtraction could overflow, which is undefined for signed numbers.
    EXPECT_EQ(wrappingSub(literalPenalty(vrp, next, chosen), before), decision.difference)
        << label << " order " << decision.order;
    for (std::size_t a = 0; a < decision.alternatives.size(); ++a) {
      const Alternative& alternative = decision.alternatives[a];
      // An alternative with a reason had no trial, so it has no positions or difference to verify.
      if (alternative.reason) continue;
      const std::size_t k = alternative.courier;
      // Built on the plans as they were before this decision, which is why plans[chosen] is
      // replaced only after the loop. For a delivery in progress the alternatives are told apart
      // by position, so k can be the chosen courier itself.
      const Plan other = inserted(plans[k], decision.delivery, alternative.positions);
      EXPECT_EQ(wrappingSub(literalPenalty(vrp, other, k), literalPenalty(vrp, plans[k], k)),
                alternative.difference)
          << label << " order " << decision.order << " courier " << k;
      // Earlier in the driver's order it must lose outright; later it may tie.
      const bool earlier =
          decision.kind == DeliveryKind::InProgress ? alternative.positions < decision.positions : k < chosen;
      // The first of equal differences wins. If courier 1 is chosen at 50, courier 0 would have
      // won with 50 too, so it must be above 50, while courier 2 may stand at exactly 50.
      if (earlier) {
        EXPECT_GT(alternative.difference, decision.difference) << label << " order " << decision.order;
      } else {
        EXPECT_GE(alternative.difference, decision.difference) << label << " order " << decision.order;
      }
      // Differences must not fall from one alternative to the next. Only neighbours that both had
      // a trial are compared.
      if (a > 0 && !decision.alternatives[a - 1].reason) {
        EXPECT_LE(decision.alternatives[a - 1].difference, alternative.difference) << label;
      }
    }
    // The next decision is scored against this longer plan.
    plans[chosen] = next;
  }
  return plans;
}

// The decisions of every engine replay to the planner's plans on every
// engine and team size, and end with its error where it fails.
void expectReplaysToThePlans(const Instance& instance, const std::string& label, std::size_t& failures) {
  // The literal engine's record is the reference: it is replayed once, and every other run below
  // is compared with it or with its replayed plans.
  const PlanDecisions literal = planDecisions(instance, {.engine = ScoringEngine::Literal});
  const std::vector<Plan> replayed = replay(instance, literal, label);
  // Counted here and judged by the caller over all its instances, so that a set of instances that
  // never fails, or nearly always does, is noticed.
  failures += literal.ending ? 1 : 0;

  const std::size_t teams[] = {2, 3, 8};
  // One team size per instance keeps the run short, while the hash of the label spreads the sizes
  // over the instances. A remainder of 1, for example, gives three threads.
  const std::size_t team = teams[std::hash<std::string>{}(label) % 3];
  const ParallelSearch searches[] = {ParallelSearch{.threads = 1}, ParallelSearch{},
                                     ParallelSearch{.threads = team, .fromTrials = 0}};
  for (const ParallelSearch& search : searches) {
    const PlanDecisions fast = planDecisions(instance, {.engine = ScoringEngine::Fast, .parallel = search});
    // Comparing the JSON covers every field it writes in one step. A failed ASSERT leaves only
    // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(decisionsJson(fast), decisionsJson(literal)) << label << " on " << search.threads << " threads";
  }
  for (const ScoringEngine engine : {ScoringEngine::Literal, ScoringEngine::Fast}) {
    for (const ParallelSearch& search : searches) {
      if (engine == ScoringEngine::Literal && search.threads != 1)
        continue;  // the literal walk is one thread's
      const auto planned = InsertionHeuristics(instance, engine, Deadline::never(), search);
      // Compares both ways: neither side may fail alone, and where both fail the errors must be
      // equal.
      ASSERT_EQ(literal.ending, planned.error) << label << " on " << search.threads << " threads";
      // After a failure the replayed plans hold only the decisions made before it, so there is no
      // finished solution to compare them with.
      if (!planned.error) {
        ASSERT_EQ(replayed, planned.value.Plans) << label << " on " << search.threads << " threads";
      }
    }
  }
  // The record's own plans are compared only for a run that reached its end.
  if (!literal.ending) {
    EXPECT_EQ(literal.plans, replayed) << label;
  }
}

TEST(Decisions, ReplayToThePlannersPlansOnEveryEdgeCaseInstance) {
  const std::uint64_t count = differentialInstanceCount(600);
  std::size_t failures = 0;
  for (std::uint64_t seed = 1; seed <= count; ++seed) {
    // The factor is odd, so different seeds stay different after the multiplication wraps at 64
    // bits. The label below carries the seed, which is enough to build the same instance again.
    SplitMix64 random(seed * 0xbf58476d1ce4e5b9ULL);
    // Shape, node count and instance all draw from the one generator in this order; reordering the
    // draws would change the instance a seed stands for.
    const EdgeCaseShape shape = drawEdgeCaseShape(random);
    const std::int64_t nodes = drawEdgeCaseNodeCount(random, shape);
    ASSERT_NO_FATAL_FAILURE(expectReplaysToThePlans(generateEdgeCaseInstance(random, shape, nodes),
                                                    "seed " + std::to_string(seed), failures));
  }
  // Runs that end with the planner's failure are replayed up to it.
  EXPECT_GT(failures, count / 20);
  // Keeps both outcomes well represented. With 600 instances the two bounds are 30 and 450, so
  // between 31 and 449 of them must fail.
  EXPECT_LT(failures, count - count / 4);
}

TEST(Decisions, ReplayToThePlannersPlansOnGeneratedAndPublicInstances) {
  std::size_t failures = 0;
  for (const GeneratedInstanceOptions& options : GeneratedDispatchShapes) {
    ASSERT_NO_FATAL_FAILURE(
        expectReplaysToThePlans(generateInstance(options), "seed " + std::to_string(options.seed), failures));
  }
  for (const std::string_view variant : PlannedLiLimVariants) {
    ASSERT_NO_FATAL_FAILURE(expectReplaysToThePlans(liLimInstance(variant), std::string(variant), failures));
  }
  // No failure is expected here, so each of these instances goes through the full comparison of
  // plans.
  EXPECT_EQ(failures, 0u);
}

// Follows two decisions through one instance: the delivery under way is placed first, and the one
// not started is then tried against the plan it lengthened.
TEST(Decisions, OfTheWorkedExampleAreItsHandCheckedTrials) {
  const PlanDecisions decided = planDecisions(workedExampleInstance());
  ASSERT_FALSE(decided.ending) << *decided.ending;
  ASSERT_EQ(decided.decisions.size(), 2u);

  const Decision& underWay = decided.decisions[0];
  EXPECT_EQ(underWay.kind, DeliveryKind::InProgress);
  EXPECT_EQ(underWay.courier, 1u);
  EXPECT_EQ(underWay.positions, Positions(1));
  EXPECT_EQ(underWay.difference, 50);
  EXPECT_TRUE(underWay.alternatives.empty());  // a plan of one node offers one position
  // The margin compares the choice with another trial, and here there was none.
  EXPECT_FALSE(underWay.margin);

  const Decision& notStarted = decided.decisions[1];
  EXPECT_EQ(notStarted.courier, 1u);
  // The pickup at 1 makes a plan of three nodes, so index 3 puts the drop at its end.
  EXPECT_EQ(notStarted.positions, Positions(1, 3));
  EXPECT_EQ(notStarted.difference, 50);
  ASSERT_EQ(notStarted.alternatives.size(), 1u);
  EXPECT_EQ(notStarted.alternatives[0].courier, 0u);
  EXPECT_EQ(notStarted.alternatives[0].positions, Positions(1, 2));
  EXPECT_EQ(notStarted.alternatives[0].difference, 80);
  // The alternative's 80 less the chosen 50.
  EXPECT_EQ(notStarted.margin, 30);

  EXPECT_EQ(
      decisionsJson(decided),
      "{\n"
      "  \"decisions\": [\n"
      "    {\"order\": 0, \"kind\": \"in_progress\", \"delivery\": [1, 2], \"sort_key\": null, "
      "\"courier\": 1, \"positions\": [1], \"difference\": 50, \"alternatives\": [], \"margin\": null},\n"
      "    {\"order\": 1, \"kind\": \"not_started\", \"delivery\": [3, 4], \"sort_key\": null, "
      "\"courier\": 1, \"positions\": [1, 3], \"difference\": 50, \"alternatives\": [{\"courier\": 0, "
      "\"positions\": [1, 2], \"difference\": 80}], \"margin\": 30}\n"
      "  ],\n"
      "  \"set_aside\": []\n"
      "}\n");
}

// The document's writer takes numbers and texts at their extremes: signs,
// the widest values, escapes, and a record's worth of long text.
TEST(Decisions, JsonWritesExtremeNumbersAndEscapedTexts) {
  constexpr std::int64_t Lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t Highest = std::numeric_limits<std::int64_t>::max();
  constexpr std::size_t Widest = std::numeric_limits<std::size_t>::max();
  // Each of these control characters is written as six characters, so 3000 of them take 18000 in
  // the JSON, far more than the text's own length.
  const std::string longText(3000, '\x01');
  PlanDecisions decided;
  Decision& decision = decided.decisions.emplace_back();
  constexpr auto Farthest = static_cast<std::size_t>(Highest);  // orders and couriers are written signed
  decision.order = Farthest;
  decision.delivery = {Lowest, -1};
  decision.sortKey = Highest;
  decision.courier = Farthest;
  decision.positions = Positions(Widest, 0);
  decision.difference = Lowest;
  // Covers the forms an alternative can take: one with a trial, which writes positions and
  // difference, and three with a reason. Only a failed walk writes its text, so the text given
  // with OverCapacity must not appear in the output.
  decision.alternatives = {
      {3, {}, Positions(Widest), Highest, {}},
      {4, NoTrialReason::WalkFails, {}, 0, "a \"quote\", a \\ and a \n\x1f\x7f \xc3\xa9"},
      {5, NoTrialReason::WalkFails, {}, 0, longText},
      {6, NoTrialReason::OverCapacity, {}, 0, "not written"},
  };
  decision.margin = -1;
  // Many alternatives at their widest: the room made for each must hold it.
  const Alternative widest{static_cast<std::size_t>(Lowest), {}, Positions(Widest, Widest), Lowest, {}};
  // Growing the list can move the first record, so `decision` is not to be used from here on.
  Decision& wide = decided.decisions.emplace_back();
  // Each number in these copies takes 20 characters, the most a 64-bit value needs. The courier is
  // cast from the lowest signed value because couriers are written signed, where the largest
  // unsigned one would come out as -1.
  wide.alternatives.assign(300, widest);
  decided.setAside.push_back(
      {DeliveryKind::InProgress, {Highest, Lowest}, PlannedAt::PreviousPlan, Farthest});
  // The quote and the tab check that the error text is escaped like any other.
  decided.ending = Failure(FailureKind::Limit, "row \"7\"\t");

  std::string wideAlternatives;
  for (std::size_t a = 0; a < 300; ++a) {
    wideAlternatives += a == 0 ? "" : ", ";
    wideAlternatives +=
        "{\"courier\": -9223372036854775808, \"positions\": [18446744073709551615, "
        "18446744073709551615], \"difference\": -9223372036854775808}";
  }
  std::string escapedLong;
  // The backslash is doubled so that the expected text holds the escape sequence itself and not
  // the character.
  for (std::size_t c = 0; c < longText.size(); ++c) escapedLong += "\\u0001";
  EXPECT_EQ(
      decisionsJson(decided),
      "{\n"
      "  \"decisions\": [\n"
      "    {\"order\": 9223372036854775807, \"kind\": \"not_started\", "
      "\"delivery\": [-9223372036854775808, -1], \"sort_key\": 9223372036854775807, "
      "\"courier\": 9223372036854775807, \"positions\": [18446744073709551615, 0], "
      "\"difference\": -9223372036854775808, \"alternatives\": ["
      "{\"courier\": 3, \"positions\": [18446744073709551615], \"difference\": 9223372036854775807}, "
      "{\"courier\": 4, \"reason\": \"walk_fails\", "
      "\"text\": \"a \\\"quote\\\", a \\\\ and a \\u000a\\u001f\x7f \xc3\xa9\"}, "
      "{\"courier\": 5, \"reason\": \"walk_fails\", \"text\": \"" +
          escapedLong +
          "\"}, "
          "{\"courier\": 6, \"reason\": \"over_capacity\"}], \"margin\": -1},\n"
          "    {\"order\": 0, \"kind\": \"not_started\", \"delivery\": [0, 0], \"sort_key\": null, "
          "\"courier\": 0, \"positions\": [], \"difference\": 0, \"alternatives\": [" +
          wideAlternatives +
          "], \"margin\": null}\n"
          "  ],\n"
          "  \"set_aside\": [\n"
          "    {\"kind\": \"in_progress\", \"delivery\": [9223372036854775807, -9223372036854775808], "
          "\"reason\": \"drop_planned\", \"where\": \"previous_plan\", \"courier\": 9223372036854775807}\n"
          "  ],\n"
          "  \"error\": \"row \\\"7\\\"\\u0009\"\n"
          "}\n");

  // Empty lists close on the same line, and without an ending there is no error key at all.
  EXPECT_EQ(decisionsJson(PlanDecisions{}), "{\n  \"decisions\": [],\n  \"set_aside\": []\n}\n");
}

// The call a front end makes: the planner's own solution from the one run,
// logged as planning is, and each failure with its kind.
TEST(Decisions, TheCallGivesThePlannersSolutionAndTellsItsFailures) {
  // By hand: courier 1 drives 1 to 2 in 100, which scores half, 50. Going 1, 3, 2, 4 takes 40 + 90
  // + 70 = 200, scoring 100, so the second delivery adds 50. Node 2 is reached at 130 and node 4
  // at 200, neither past its window's end, so no lateness is charged. Courier 0 would drive 100 +
  // 60 = 160 and add 80.
  const std::string worked =
      R"({"num_plans_to_create": 2, "starts": [0, 1],
          "car_duration_matrix": [[0, 120, 200, 100, 150], [120, 0, 100, 40, 90], [200, 100, 0, 90, 70],
                                  [100, 40, 90, 0, 60], [150, 90, 70, 60, 0]],
          "node_time_windows": [{"node": 2, "is_hard": false, "from_time": 0, "to_time": 150, "weight": 1},
                                {"node": 4, "is_hard": false, "from_time": 0, "to_time": 200, "weight": 2}],
          "deliveries_in_progress": [[1, 2]], "deliveries_not_started": [[3, 4]]})";
  std::vector<std::string> lines;
  const DecisionsOutcome decided = decideDocument(worked.c_str(), std::numeric_limits<std::size_t>::max(),
                                                  Deadline::never(), collectedLog(lines));
  ASSERT_EQ(decided.kind, OutcomeKind::Solution) << decided.error;
  EXPECT_EQ(decided.solution, planDocument(worked.c_str(), noLog()));
  EXPECT_EQ(decided.error, "");
  EXPECT_FALSE(decided.failure);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "insertion started");
  // Finding the prefix at index 0 means the line starts with it; the rest holds the elapsed time,
  // which differs from run to run.
  EXPECT_EQ(lines[1].rfind("insertion finished in ", 0), 0u) << lines[1];
  EXPECT_EQ(decisionsDocumentOutcome(worked.c_str()).text, decided.decisions);

  // No start for the courier that carries the parcel: the decisions up to there, and the planner's text.
  std::string stranded = worked;
  // Replaces the six characters of the starts list, its first occurrence in the document. Courier
  // 1, who carries the parcel picked up at node 1, then has no start.
  stranded.replace(stranded.find("[0, 1]"), 6, "[0]");
  const DecisionsOutcome failed = decideDocument(stranded.c_str());
  // The document itself was readable, so the kind is still Solution although planning failed. A
  // caller has to look at `failure` to tell the two apart.
  EXPECT_EQ(failed.kind, OutcomeKind::Solution);
  EXPECT_EQ(failed.error, planDocument(stranded.c_str(), noLog()));
  EXPECT_EQ(failed.failure, FailureKind::NoAssignment);
  EXPECT_EQ(failed.solution, "");
  EXPECT_NE(failed.decisions.find("\"error\": "), std::string::npos);

  // Emptied because the first call's two lines are still in it, and the check below is that a
  // document that cannot be read logs nothing.
  lines.clear();
  const DecisionsOutcome broken =
      decideDocument("{", std::numeric_limits<std::size_t>::max(), Deadline::never(), collectedLog(lines));
  EXPECT_EQ(broken.kind, OutcomeKind::DocumentError);
  EXPECT_EQ(broken.failure, FailureKind::Document);
  EXPECT_EQ(broken.error, planDocument("{", noLog()));
  EXPECT_TRUE(lines.empty());
  const PlanOutcome hosted = decisionsDocumentOutcome("{");
  EXPECT_EQ(hosted.kind, OutcomeKind::DocumentError);
  EXPECT_EQ(hosted.failure, FailureKind::Document);
}

TEST(Decisions, SetAsideDeliveriesSayWhereTheirDropNodeIsPlanned) {
  // Three drops are already planned: node 1 is courier 1's start, node 6 is in courier 1's
  // previous plan, and node 0 is courier 0's start. Only the deliveries 1, 3 and 8, 9 are left to
  // place.
  Instance instance{
      .CarDurationMatrix = uniformMatrix(10, 10),
      .NumPlansToCreate = 2,
      .Starts = {0, 1},
      .DeliveriesNotStarted = {DeliveryPair{7, 6}, DeliveryPair{8, 9}, DeliveryPair{2, 0}},
      .DeliveriesInProgress = {DeliveryPair{0, 1}, DeliveryPair{1, 3}},
      .NodeTimeWindows = {window(9, 500, 900, 1), window(3, 100, 400, 1)},
      .PreviousPlans = {{5}, {6}},
  };
  const PlanDecisions decided = planDecisions(instance);
  ASSERT_FALSE(decided.ending) << *decided.ending;
  // Deliveries in progress come first, then those not started in the instance's order.
  ASSERT_EQ(decided.setAside.size(), 3u);
  EXPECT_EQ(decided.setAside[0].kind, DeliveryKind::InProgress);
  EXPECT_EQ(decided.setAside[0].delivery, (DeliveryPair{0, 1}));
  EXPECT_EQ(decided.setAside[0].where, PlannedAt::Start);
  EXPECT_EQ(decided.setAside[0].courier, 1u);
  EXPECT_EQ(decided.setAside[1].kind, DeliveryKind::NotStarted);
  EXPECT_EQ(decided.setAside[1].delivery, (DeliveryPair{7, 6}));
  EXPECT_EQ(decided.setAside[1].where, PlannedAt::PreviousPlan);
  EXPECT_EQ(decided.setAside[1].courier, 1u);
  EXPECT_EQ(decided.setAside[2].delivery, (DeliveryPair{2, 0}));
  EXPECT_EQ(decided.setAside[2].where, PlannedAt::Start);
  EXPECT_EQ(decided.setAside[2].courier, 0u);

  ASSERT_EQ(decided.decisions.size(), 2u);
  EXPECT_EQ(decided.decisions[0].delivery, (DeliveryPair{1, 3}));
  // The start of the drop node's window, 100 for node 3; the other delivery gets 500 from node 9
  // in the same way.
  EXPECT_EQ(decided.decisions[0].sortKey, 100);
  EXPECT_EQ(decided.decisions[1].delivery, (DeliveryPair{8, 9}));
  // Orders run on across both kinds and pass over the deliveries set aside.
  EXPECT_EQ(decided.decisions[1].order, 1u);
  EXPECT_EQ(decided.decisions[1].sortKey, 500);
  const std::string json = decisionsJson(decided);
  EXPECT_NE(json.find("{\"kind\": \"not_started\", \"delivery\": [7, 6], \"reason\": \"drop_planned\", "
                      "\"where\": \"previous_plan\", \"courier\": 1}"),
            std::string::npos)
      << json;
}

TEST(Decisions, CapTheAlternativesAtTheBestOnesAndKeepTheMargin) {
  const Instance instance = generateInstance({.couriers = 7,
                                              .deliveriesNotStarted = 12,
                                              .deliveriesInProgress = 4,
                                              .previousPlanLength = 2,
                                              .seed = 11});
  const PlanDecisions all = planDecisions(instance);
  ASSERT_FALSE(all.ending) << *all.ending;
  // A cap of 0 leaves no alternative to read the margin from, so it shows that the margin is
  // worked out before the list is cut.
  for (const std::size_t cap : {std::size_t{0}, std::size_t{2}}) {
    const PlanDecisions capped = planDecisions(instance, {.maxAlternatives = cap});
    ASSERT_EQ(capped.decisions.size(), all.decisions.size());
    for (std::size_t d = 0; d < all.decisions.size(); ++d) {
      const Decision& whole = all.decisions[d];
      const Decision& cut = capped.decisions[d];
      EXPECT_EQ(cut.margin, whole.margin) << "order " << d;
      // A decision may have fewer alternatives than the cap, and then all of them stay.
      ASSERT_EQ(cut.alternatives.size(), std::min(cap, whole.alternatives.size())) << "order " << d;
      for (std::size_t a = 0; a < cut.alternatives.size(); ++a) {
        EXPECT_EQ(cut.alternatives[a].courier, whole.alternatives[a].courier);
        EXPECT_EQ(cut.alternatives[a].difference, whole.alternatives[a].difference);
      }
    }
  }
  // Uncapped, a delivery not started lists every other courier.
  EXPECT_EQ(all.decisions.back().kind, DeliveryKind::NotStarted);
  // Seven couriers less the chosen one.
  EXPECT_EQ(all.decisions.back().alternatives.size(), 6u);
}

TEST(Decisions, NameWhyACourierHasNoTrial) {
  // Courier 0 has room for nothing, courier 2 no plan; courier 1 takes the parcel.
  Instance instance{
      .CarDurationMatrix = uniformMatrix(6, 10),
      .NumPlansToCreate = 3,
      .Starts = {0, 1},
      .DeliveriesNotStarted = {DeliveryPair{4, 5}},
      .CourierCapacities = {0, 5, 5},
      .StartUtilizations = {0, 0, 0},
      .NodeDemands = {0, 0, 0, 0, 1, -1},
  };
  // The pickup at node 4 has demand 1: courier 0's room goes from 0 to -1, a breach, while courier
  // 1 still has 4 left. Starts names two couriers for three plans, so courier 2 has nowhere to
  // begin.
  const PlanDecisions decided = planDecisions(instance);
  ASSERT_FALSE(decided.ending) << *decided.ending;
  ASSERT_EQ(decided.decisions.size(), 1u);
  const Decision& decision = decided.decisions[0];
  EXPECT_EQ(decision.courier, 1u);
  ASSERT_EQ(decision.alternatives.size(), 2u);
  EXPECT_EQ(decision.alternatives[0].courier, 0u);
  EXPECT_EQ(decision.alternatives[0].reason, NoTrialReason::OverCapacity);
  EXPECT_EQ(decision.alternatives[1].courier, 2u);
  EXPECT_EQ(decision.alternatives[1].reason, NoTrialReason::EmptyPlan);
  EXPECT_FALSE(decision.margin);  // no other courier has a trial to compare

  // Node 3's row stops short of the pickup: courier 1's walk fails there, so
  // the planner fails with its text, and the decision stays unplaced.
  instance.CourierCapacities.clear();
  // All three capacity lists are cleared together, so load no longer rules out courier 0, who now
  // has a trial.
  instance.StartUtilizations.clear();
  instance.NodeDemands.clear();
  instance.Starts = {0, 3};
  // Leaves columns 0 to 2 in the row, so the leg from node 3 to the pickup at node 4 cannot be
  // read.
  instance.CarDurationMatrix[3].resize(3);
  const auto planned = InsertionHeuristics(instance);
  ASSERT_TRUE(planned.error);
  const PlanDecisions failed = planDecisions(instance);
  ASSERT_EQ(failed.ending, planned.error);
  ASSERT_EQ(failed.decisions.size(), 1u);
  const Decision& unplaced = failed.decisions[0];
  EXPECT_FALSE(unplaced.placed);
  ASSERT_EQ(unplaced.alternatives.size(), 3u);
  // Courier 0's trial succeeded and is still listed, although courier 1's failure keeps it from
  // being chosen.
  EXPECT_EQ(unplaced.alternatives[0].courier, 0u);
  EXPECT_FALSE(unplaced.alternatives[0].reason);
  EXPECT_EQ(unplaced.alternatives[1].courier, 1u);
  EXPECT_EQ(unplaced.alternatives[1].reason, NoTrialReason::WalkFails);
  EXPECT_EQ(unplaced.alternatives[1].text, *planned.error);
  EXPECT_EQ(unplaced.alternatives[2].reason, NoTrialReason::EmptyPlan);
  // Without a chosen difference there is nothing to measure a margin from.
  EXPECT_FALSE(unplaced.margin);
  const std::string json = decisionsJson(failed);
  EXPECT_NE(json.find("\"courier\": null, \"positions\": null, \"difference\": null"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"error\": "), std::string::npos) << json;
}

}  // namespace
