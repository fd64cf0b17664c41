/*
 * Checks the calls that explain an instance together with its plans, as a JSON document or as an
 * SVG timeline. A null solution makes the call plan the instance first, which logs and obeys the
 * deadline; a given solution is decoded and explained without planning. Most expectations compare
 * one route with another, for example planned against given plans, rather than pinning whole
 * outputs. Outcomes carry a kind, a text and an optional failure, and the tests check how these
 * agree across both forms.
 */
#include "boundary/explanation_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "explain/plan_timeline_svg.h"
#include "explain/solution_explanation.h"
#include "log_lines.h"
#include "test_files.h"

namespace {

// Plans the instance inside the explanation call, then feeds planDocument's answer back in as the
// given solution; both routes must produce the same text.
TEST(ExplainDocument, ExplainsThePlannedPlansAsTheGivenOnes) {
  const std::string worked = readExample("worked_example.json");
  RecordedLog planning;
  const PlanOutcome planned = explainDocumentOutcome(worked.c_str(), nullptr, "worked", planning.sink());
  ASSERT_EQ(planned.kind, OutcomeKind::Solution) << planned.text;
  EXPECT_EQ(planning.lines.size(), 2u);  // planning logs as planDocument does
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(planned.text.rfind("{\n  \"title\": \"worked\",\n  \"score_sum\": 100,", 0), 0u) << planned.text;

  RecordedLog given;
  const std::string solution = planDocument(worked.c_str(), noLog());
  const PlanOutcome explained =
      explainDocumentOutcome(worked.c_str(), solution.c_str(), "worked", given.sink());
  EXPECT_EQ(explained.kind, OutcomeKind::Solution);
  EXPECT_EQ(explained.text, planned.text);
  // With a solution given there is no planning run, hence no log lines.
  EXPECT_TRUE(given.lines.empty());
}

struct ErrorCase {
  const char* name;
  const char* document;
  const char* solution;  // nullptr: plan the document
  OutcomeKind kind;
  const char* text;
  // Compared as a whole optional, so std::nullopt demands that the outcome carries no failure at
  // all, not merely a different one.
  std::optional<FailureKind> failure;  // none for the explanation's own errors
};

// The explanation document's call and the picture's answer every fault alike.
TEST(ExplainDocument, AnswersEachFaultWithItsKindAndTextInBothForms) {
  const std::string worked = readExample("worked_example.json");
  // Faults in the solution text carry the prefix "solution document: " and those in the instance
  // do not, which tells the two inputs apart. In the matrix case the plan [1,9] needs column 9 of
  // row 1, which has only columns 0 to 4.
  const ErrorCase cases[] = {
      {"instance does not decode", "{", nullptr, OutcomeKind::DocumentError, "unexpected end of JSON input",
       FailureKind::Document},
      {"instance does not decode, solution given", "[", R"({"plans":[]})", OutcomeKind::DocumentError,
       "unexpected end of JSON input", FailureKind::Document},
      {"solution does not decode", worked.c_str(), R"({"plans":[[0],[1,)", OutcomeKind::DocumentError,
       "solution document: unexpected end of JSON input", FailureKind::Document},
      {"plan count", worked.c_str(), R"({"plans":[[0]]})", OutcomeKind::PlanningError,
       "solution document holds 1 plan for 2 couriers", std::nullopt},
      {"read beyond the matrix", worked.c_str(), R"({"plans":[[0],[1,9]]})", OutcomeKind::PlanningError,
       "node 9 is outside car_duration_matrix row 1 (5 entries)", std::nullopt},
      {"planning error", R"({"deliveries_not_started":[[1,2]]})", nullptr, OutcomeKind::PlanningError,
       "NO ASSIGNMENT FOUND (not started)", FailureKind::NoAssignment},
  };
  for (const auto& call : cases) {
    SCOPED_TRACE(call.name);
    // Both outcomes are computed from the same inputs before the body runs, so a difference
    // between the two forms fails under the same case name.
    for (const auto& outcome : {explainDocumentOutcome(call.document, call.solution, "t", noLog()),
                                timelineSvgOutcome(call.document, call.solution, "t", noLog())}) {
      EXPECT_EQ(outcome.kind, call.kind);
      EXPECT_EQ(outcome.text, call.text);
      EXPECT_EQ(outcome.failure, call.failure);
    }
  }
}

// One courier visiting node 1, whose 1,000 windows an explanation lists at
// every visit, `visits` times.
struct ManyWindows {
  std::string instance;
  std::string solution;
};
// An explanation of these documents counts one entry for the start plus 1 + 1,000 for each visit.
// With visits = 2 the solution is {"plans":[[0,1,1]]}, which makes 1 + 2 x 1,001 = 2,003 entries.
ManyWindows manyWindows(int visits) {
  ManyWindows documents;
  documents.instance = R"({"num_plans_to_create":1,"starts":[0],"car_duration_matrix":[[0,1],[1,0]],)"
                       R"("node_time_windows":[)";
  for (int w = 0; w < 1000; ++w) {
    if (w > 0) documents.instance += ',';
    // to_time runs from 10 to 1009, so no two windows are equal.
    documents.instance +=
        R"({"node":1,"from_time":0,"to_time":)" + std::to_string(10 + w) + R"(,"weight":1})";
  }
  documents.instance += "]}";
  documents.solution = R"({"plans":[[0)";
  for (int v = 0; v < visits; ++v) documents.solution += ",1";
  documents.solution += "]]}";
  return documents;
}

// Every front end gets the same limit: the flow refuses an explanation
// above it before walking, and one at it is explained in full.
TEST(ExplainDocument, RefusesAnExplanationAboveTheEntryLimit) {
  const ManyWindows above = manyWindows(1000);  // 1 + 1,000 x 1,001 entries
  const PlanOutcome refused =
      explainDocumentOutcome(above.instance.c_str(), above.solution.c_str(), "t", noLog());
  EXPECT_EQ(refused.kind, OutcomeKind::PlanningError);
  EXPECT_EQ(refused.text, "the explanation would list 1001001 stops and windows, above 1000000");

  const ManyWindows few = manyWindows(2);  // 1 + 2 x 1,001 entries
  // The last argument replaces the default limit of 1,000,000. The limit is inclusive: 2,003
  // entries pass at 2003 and are refused at 2002 below.
  const ExplanationOutcome atLimit =
      explainDocuments(few.instance.c_str(), few.solution.c_str(), "t", noLog(), Deadline::never(), 2003);
  ASSERT_EQ(atLimit.kind, OutcomeKind::Solution) << atLimit.text;
  // The repeated visit to node 1 is kept, since each visit counts and is explained separately.
  EXPECT_EQ(atLimit.explanation.plans, (std::vector<Plan>{{0, 1, 1}}));
  ASSERT_EQ(atLimit.explanation.report.plans.size(), 1u);
  EXPECT_EQ(atLimit.explanation.report.title, "t");
  const ExplanationOutcome overLimit =
      explainDocuments(few.instance.c_str(), few.solution.c_str(), "t", noLog(), Deadline::never(), 2002);
  EXPECT_EQ(overLimit.kind, OutcomeKind::PlanningError);
  EXPECT_EQ(overLimit.text, "the explanation would list 2003 stops and windows, above 2002");
}

TEST(TimelineSvgDocument, DrawsThePlannedOrGivenPlansUnderTheTitle) {
  const std::string city = readExample("city_morning.json");
  RecordedLog planning;
  const PlanOutcome planned = timelineSvgOutcome(city.c_str(), nullptr, "city", planning.sink());
  ASSERT_EQ(planned.kind, OutcomeKind::Solution) << planned.text;
  EXPECT_EQ(planning.lines.size(), 2u);
  const std::string solution = planDocument(city.c_str(), noLog());
  // Builds the expected picture step by step (decode, explain, draw) from the plans planDocument
  // returns, to compare with the single call above.
  auto [decoded, decodeError] = decodeSolutionDocuments(city.c_str(), solution.c_str());
  ASSERT_FALSE(decodeError);
  // decoded is moved from here and must not be read afterwards.
  auto [explained, explainError] = explainSolution(std::move(decoded), "city");
  ASSERT_FALSE(explainError);
  EXPECT_EQ(planned.text, timelineSvg(explained.report));
  EXPECT_NE(planned.text.find("Plans of city"), std::string::npos);

  // A host's plans: every courier stays at its start.
  const std::string swapped = R"({"plans":[[0],[1],[2]]})";
  // The empty title also matters: the picture then has no "Plans of" heading, which the planned
  // one does have.
  const PlanOutcome given = timelineSvgOutcome(city.c_str(), swapped.c_str(), "", noLog());
  ASSERT_EQ(given.kind, OutcomeKind::Solution) << given.text;
  EXPECT_NE(given.text, planned.text);
  EXPECT_EQ(given.text.find("Plans of"), std::string::npos);
  // An empty duration makes the deadline due at once, and the null solution forces the planning
  // that has to notice it.
  EXPECT_EQ(timelineSvgOutcome(city.c_str(), nullptr, "t", noLog(), Deadline::after({})).kind,
            OutcomeKind::DeadlinePassed);
}

TEST(ExplainDocument, StopsPlanningAtItsDeadline) {
  const std::string worked = readExample("worked_example.json");
  const PlanOutcome outcome =
      explainDocumentOutcome(worked.c_str(), nullptr, "t", noLog(), Deadline::after({}));
  EXPECT_EQ(outcome.kind, OutcomeKind::DeadlinePassed);
  // A passed deadline is reported three ways that must agree: the kind, the failure and the shared
  // DeadlinePassedText.
  EXPECT_EQ(outcome.failure, FailureKind::Deadline);
  EXPECT_EQ(outcome.text, DeadlinePassedText);
}

}  // namespace
