/*
 * Checks explainDocumentOutcome by the kind and text of its outcome. With a null solution the call
 * plans the instance first; with a solution text it explains the plans given there. The tests hold
 * both routes to the same text, pin the message of each listed fault, and check that a passed
 * deadline ends planning.
 */
#include "boundary/explanation_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "log_lines.h"
#include "test_files.h"

namespace {

TEST(ExplainDocument, ExplainsThePlannedPlansAsTheGivenOnes) {
  const std::string worked = readExample("worked_example.json");
  RecordedLog planning;
  const PlanOutcome planned = explainDocumentOutcome(worked.c_str(), nullptr, "worked", planning.sink());
  ASSERT_EQ(planned.kind, OutcomeKind::Solution) << planned.text;
  EXPECT_EQ(planning.lines.size(), 2u);  // planning logs as planDocument does
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(planned.text.rfind("{\n  \"title\": \"worked\",\n  \"score_sum\": 100,", 0), 0u) << planned.text;

  RecordedLog given;
  // The solution goes in as the text planDocument returns, so equal explanations also show that
  // the plans survive being written and decoded again.
  const std::string solution = planDocument(worked.c_str(), noLog());
  const PlanOutcome explained =
      explainDocumentOutcome(worked.c_str(), solution.c_str(), "worked", given.sink());
  EXPECT_EQ(explained.kind, OutcomeKind::Solution);
  EXPECT_EQ(explained.text, planned.text);
  // A given solution needs no planning, hence no log lines; the separate log keeps the first
  // call's two out of this count.
  EXPECT_TRUE(given.lines.empty());
}

struct ErrorCase {
  const char* name;
  const char* document;
  const char* solution;  // nullptr: plan the document
  OutcomeKind kind;
  const char* text;
};

TEST(ExplainDocument, AnswersEachFaultWithItsKindAndText) {
  // The cases keep pointers into this string, so it must outlive them unchanged.
  const std::string worked = readExample("worked_example.json");
  // Solution decoding errors carry a prefix that instance errors lack. In the matrix case, plan
  // [1,9] needs entry 9 of row 1, whose 5 entries end at index 4.
  const ErrorCase cases[] = {
      {"instance does not decode", "{", nullptr, OutcomeKind::DocumentError, "unexpected end of JSON input"},
      {"instance does not decode, solution given", "[", R"({"plans":[]})", OutcomeKind::DocumentError,
       "unexpected end of JSON input"},
      {"solution does not decode", worked.c_str(), R"({"plans":[[0],[1,)", OutcomeKind::DocumentError,
       "solution document: unexpected end of JSON input"},
      {"plan count", worked.c_str(), R"({"plans":[[0]]})", OutcomeKind::PlanningError,
       "solution document holds 1 plan for 2 couriers"},
      {"read beyond the matrix", worked.c_str(), R"({"plans":[[0],[1,9]]})", OutcomeKind::PlanningError,
       "node 9 is outside car_duration_matrix row 1 (5 entries)"},
      {"planning error", R"({"deliveries_not_started":[[1,2]]})", nullptr, OutcomeKind::PlanningError,
       "NO ASSIGNMENT FOUND (not started)"},
  };
  for (const auto& call : cases) {
    SCOPED_TRACE(call.name);
    const PlanOutcome outcome = explainDocumentOutcome(call.document, call.solution, "t", noLog());
    EXPECT_EQ(outcome.kind, call.kind);
    EXPECT_EQ(outcome.text, call.text);
  }
}

TEST(ExplainDocument, StopsPlanningAtItsDeadline) {
  const std::string worked = readExample("worked_example.json");
  // A zero duration puts the deadline at the present moment, so it has passed before planning can
  // finish.
  const PlanOutcome outcome =
      explainDocumentOutcome(worked.c_str(), nullptr, "t", noLog(), Deadline::after({}));
  EXPECT_EQ(outcome.kind, OutcomeKind::DeadlinePassed);
  EXPECT_EQ(outcome.text, DeadlinePassedText);
}

}  // namespace
