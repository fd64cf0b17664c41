/*
 * Takes an instance and a solution document through decodeSolutionDocuments and explainSolution,
 * and compares the outcome with a report built by hand from explainPlans. Further tests count the
 * entries an explanation would list and check which message each kind of bad input gives. Decoded
 * values are moved into the next step, so a second use needs a fresh decode.
 */
#include "explain/solution_explanation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "documents/explanation_json.h"
#include "documents/instance_decoder.h"
#include "explain/plan_explanation.h"
#include "test_files.h"

namespace {

constexpr const char* WorkedSolution = R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})";

TEST(SolutionExplanation, ExplainsLikeTheWalkAndSurvivesAMove) {
  const std::string instance = readExample("worked_example.json");
  auto [decodedSolution, decodeSolutionError] = decodeSolutionDocuments(instance.c_str(), WorkedSolution);
  ASSERT_FALSE(decodeSolutionError) << *decodeSolutionError;
  auto [explained, error] = explainSolution(std::move(decodedSolution), "worked");
  ASSERT_FALSE(error) << *error;

  auto [decoded, decodeError] = deserializeInstance(instance.c_str());
  ASSERT_FALSE(decodeError);
  const VRP vrp = createVRP(std::move(decoded));
  // The same plans as in WorkedSolution, written as node lists.
  auto [expectedPlans, explainError] = explainPlans(vrp, {{0}, {1, 3, 2, 4}});
  ASSERT_FALSE(explainError);
  PlanReport expected;
  expected.title = "worked";
  // The report only points at the instance, so vrp must outlive it.
  expected.instance = &vrp.instance;
  expected.plans = std::move(expectedPlans);

  // The report points into the model held beside it. After the move that pointer must still lead
  // to the instance of the moved object's own model, or the report would refer to something it no
  // longer travels with.
  const SolutionExplanation moved = std::move(explained);
  EXPECT_EQ(moved.report.instance, &moved.model->instance);
  EXPECT_EQ(explanationJson(moved.report), explanationJson(expected));
}

TEST(SolutionExplanation, CountsStopsAndTheirWindows) {
  const std::string instance = readExample("worked_example.json");
  auto [decoded, decodeError] = deserializeInstance(instance.c_str());
  ASSERT_FALSE(decodeError);
  const VRP vrp = createVRP(std::move(decoded));
  // Nodes 2 and 4 hold a window each; 0, 1 and 3 none.
  EXPECT_EQ(explanationEntries(vrp, {{0}, {1, 3, 2, 4}}), 7u);
  // A window counts again at each visit: three stops at node 2 and its one window three times make
  // 6.
  EXPECT_EQ(explanationEntries(vrp, {{}, {2, 2, 2}}), 6u);
  EXPECT_EQ(explanationEntries(vrp, {}), 0u);
}

// Decoding, then explaining: the first fault either step finds.
Error explained(const std::string& instance, const char* solution, std::uint64_t maxEntries) {
  auto [decoded, decodeError] = decodeSolutionDocuments(instance.c_str(), solution);
  // Returning here keeps explainSolution from running on a failed decode.
  if (decodeError) return decodeError;
  return explainSolution(std::move(decoded), "", maxEntries).error;
}

TEST(SolutionExplanation, NamesTheFault) {
  const std::string instance = readExample("worked_example.json");
  struct Case {
    const char* name;
    std::string instance;
    const char* solution;
    std::uint64_t maxEntries;
    std::string expected;
  };
  // Faults in reading the solution carry the prefix "solution document:", those of the instance
  // none. Node 9 fails because row 1 has 5 entries, columns 0 to 4. The last case needs 5 stops
  // and 2 windows, 7 entries, against a limit of 6.
  const Case cases[] = {
      {"malformed solution", instance, R"({"plans":[[0],)", 100,
       "solution document: unexpected end of JSON input"},
      {"mistyped solution", instance, R"({"plans":7})", 100,
       "solution document: cannot decode number 7 into VehicleRoutingProblemSolution.plans of type "
       "[][]int64"},
      {"malformed instance", "{", WorkedSolution, 100, "unexpected end of JSON input"},
      {"a plan short", instance, R"({"plans":[[0]]})", 100, "solution document holds 1 plan for 2 couriers"},
      {"no plans member", instance, R"({})", 100, "solution document holds 0 plans for 2 couriers"},
      {"node beyond the matrix", instance, R"({"plans":[[0],[1,9]]})", 100,
       "node 9 is outside car_duration_matrix row 1 (5 entries)"},
      {"explanation too long", instance, WorkedSolution, 6,
       "the explanation would list 7 stops and windows, above 6"},
  };
  for (const Case& c : cases) {
    const Error error = explained(c.instance, c.solution, c.maxEntries);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(*error, c.expected) << c.name;
  }
  // The limit is inclusive: 7 entries pass at 7.
  const Error justInside = explained(instance, WorkedSolution, 7);
  EXPECT_FALSE(justInside) << *justInside;
}

}  // namespace
