// Input beyond the model's limits, through the C entry point: each limit class
// gives its error text after both log lines, and its neighbour just inside the
// limit is still planned, so every check sits where the planner would first
// cross the limit and not earlier. The decoder leaves every list without
// slack, so a read one past the end is outside the block and the sanitizer
// build reports it.

#include <gtest/gtest.h>
#include <insertion_heuristics.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "standard_output_capture.h"

namespace {

// What one call gave back: the returned text, either an error text or a solution that opens with a
// brace, and the log split into lines without their newlines.
struct Answer {
  std::string result;
  std::vector<std::string> lines;  // what the call wrote to fd 1
};

// Runs one document through the C entry point and collects both of its outputs. The capture has to
// exist before the call so that the log lines land in it, and it is restored before its text is
// read.
Answer call(const std::string& document) {
  StandardOutputCapture capture;
  // The entry point takes a plain char pointer, hence the cast; the document outlives the call.
  char* result = GOInsertionHeuristics(const_cast<char*>(document.c_str()));
  // Copies the text into a string while the block is still there; the block belongs to the caller
  // and is released on the next line with free.
  Answer answer{result, {}};
  std::free(result);
  capture.restore();
  std::istringstream stream(capture.text());
  // A final newline adds no empty line here, so two terminated log lines count as exactly two, and
  // any stray extra line would raise the count.
  for (std::string line; std::getline(stream, line);) answer.lines.push_back(line);
  return answer;
}

// Builds the complete expected answer around the plans, without spaces, because the comparison is
// on the whole text. Both etas and etds are expected as empty lists, and a courier with an empty
// plan appears as null.
std::string solution(const std::string& plans) { return "{\"plans\":" + plans + ",\"etas\":[],\"etds\":[]}"; }

// One document and the exact answer it must give. The first character of the expected result also
// tells whether the case is a refusal or a planned neighbour.
struct LimitCase {
  const char* name;
  std::string document;
  std::string result;  // an error text, or the solution of the neighbour inside the limit
};

// A bare member without enclosing braces, so that a case can append it to its own members and then
// close the document. It covers nodes 0 to 3, which makes node 4 the first one outside.
const std::string Matrix4 =
    R"("car_duration_matrix": [[0, 1, 1, 1], [1, 0, 1, 1], [1, 1, 0, 1], [1, 1, 1, 0]])";

// Lists the cases in the order in which a call meets the limits: before planning, at a delivery
// under way, then at a read while scoring. Where a document breaks two limits, the expected text
// shows which is met first: with a count of -1 and a null window at entry 2, the null window is
// reported.
std::vector<LimitCase> limitCases() {
  // The matrix cases turn on which legs are read. The plan 0, 2, 1 reads row 0 column 2 and row 2
  // column 1, so the empty row of node 1 does no harm while node 1 comes last. The plan 0, 1, 0
  // has to leave node 1 and fails on that row. In the breach case the room is 0 - 0 - 1 = -1 at
  // node 0, so the walk ends before node 9 is looked up in a demand list of one entry.
  return {
      // Before planning.
      {"null node window", R"({"node_time_windows": [{"node": 1}, null]})",
       "node_time_windows entry 1 is null"},
      {"null start window", R"({"num_plans_to_create": 1, "start_time_windows": [null]})",
       "start_time_windows entry 0 is null"},
      {"null window before other limits",
       R"({"num_plans_to_create": -1, "start_time_windows": [{}, {}, null]})",
       "start_time_windows entry 2 is null"},
      {"negative count", R"({"num_plans_to_create": -1})", "num_plans_to_create -1 is negative"},
      {"most negative count", R"({"num_plans_to_create": -9223372036854775808})",
       "num_plans_to_create -9223372036854775808 is negative"},
      {"count above the limit", R"({"num_plans_to_create": 1048577})",
       "num_plans_to_create 1048577 is above 1048576"},
      {"largest count", R"({"num_plans_to_create": 9223372036854775807, "starts": [0]})",
       "num_plans_to_create 9223372036854775807 is above 1048576"},
      {"more starts than couriers", R"({"num_plans_to_create": 2, "starts": [0, 1, 2]})",
       "starts holds 3 nodes for 2 couriers"},
      {"starts without couriers", R"({"starts": [0]})", "starts holds 1 node for 0 couriers"},
      {"as many starts as couriers", R"({"num_plans_to_create": 2, "starts": [0, 1]})",
       solution("[[0],[1]]")},
      {"more previous plans than couriers", R"({"num_plans_to_create": 1, "previous_plans": [[1], [2]]})",
       "previous_plans holds 2 lists for 1 courier"},
      {"a previous plan for every courier",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], )" + Matrix4 + "}",
       solution("[[0,1]]")},
      // When the delivery under way is reached.
      {"courier under way beyond the plans",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "deliveries_in_progress": [[2, 3]], )" + Matrix4 + "}",
       "courier 2 of delivery in progress [2, 3] is outside the plans (2 plans)"},
      {"negative courier under way",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "deliveries_in_progress": [[-1, 3]], )" + Matrix4 +
           "}",
       "courier -1 of delivery in progress [-1, 3] is outside the plans (2 plans)"},
      {"most negative courier after one placed",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 2], [-9223372036854775808, 3]], )" +
           Matrix4 + "}",
       "courier -9223372036854775808 of delivery in progress [-9223372036854775808, 3] is outside the plans "
       "(1 plan)"},
      {"courier of a delivery set aside is never looked at",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[3]], "deliveries_in_progress": [[99, 3]], )" +
           Matrix4 + "}",
       solution("[[0,3]]")},
      // At the read, while scoring.
      {"capacities too short for a courier",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5], "start_utilizations": [0, 0],
           "node_demands": [0, 0], )" +
           Matrix4 + "}",
       "courier 1 is outside courier_capacities (1 entry)"},
      {"utilizations too short for a courier",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5, 5], "start_utilizations": [0],
           "node_demands": [0, 0], )" +
           Matrix4 + "}",
       "courier 1 is outside start_utilizations (1 entry)"},
      {"an empty plan reads no capacity",
       R"({"num_plans_to_create": 2, "starts": [0], "courier_capacities": [5], "start_utilizations": [0],
           "node_demands": [0, 0], )" +
           Matrix4 + "}",
       solution("[[0],null]")},
      {"node beyond the demands",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 3]], "courier_capacities": [5],
           "start_utilizations": [0], "node_demands": [0, 0], )" +
           Matrix4 + "}",
       "node 3 is outside node_demands (2 entries)"},
      {"negative node and the demands",
       R"({"num_plans_to_create": 1, "starts": [-1], "courier_capacities": [5], "start_utilizations": [0],
           "node_demands": [0, 0]})",
       "node -1 is outside node_demands (2 entries)"},
      {"demands are not read without capacities",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 3]], "node_demands": [0, 0], )" +
           Matrix4 + "}",
       solution("[[0,3]]")},
      {"a breach ends the walk before later reads",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[9]], "courier_capacities": [0],
           "start_utilizations": [0], "node_demands": [1]})",
       solution("[[0,9]]")},
      {"node without a row",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[9, 2]],
           "car_duration_matrix": [[0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]})",
       "node 9 is outside car_duration_matrix (1 row)"},
      {"negative node and the rows",
       R"({"num_plans_to_create": 1, "starts": [-1], "previous_plans": [[0]], "car_duration_matrix": [[0]]})",
       "node -1 is outside car_duration_matrix (1 row)"},
      {"the last node needs no row",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 9]],
           "car_duration_matrix": [[0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]})",
       solution("[[0,9]]")},
      {"node beyond a row",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 7]], )" + Matrix4 + "}",
       "node 7 is outside car_duration_matrix row 1 (4 entries)"},
      {"negative node beyond a row",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[-9223372036854775808]], )" + Matrix4 +
           "}",
       "node -9223372036854775808 is outside car_duration_matrix row 0 (4 entries)"},
      {"rows of their own lengths",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[2, 1]],
           "car_duration_matrix": [[0, 0, 5], [], [0, 7]]})",
       solution("[[0,2,1]]")},
      {"an empty row",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1, 0]],
           "car_duration_matrix": [[0, 0, 5], [], [0, 7]]})",
       "node 0 is outside car_duration_matrix row 1 (0 entries)"},
  };
}

TEST(Limits, EachLimitGivesItsTextAfterBothLogLinesAndItsNeighbourIsPlanned) {
  // The temporary vector lives until the loop ends, so the references bound to its members stay
  // valid.
  for (const auto& [name, document, expected] : limitCases()) {
    SCOPED_TRACE(name);
    const Answer answer = call(document);
    EXPECT_EQ(answer.result, expected);
    // Compares only the kind of answer, so a failure here says that a refusal and a solution were
    // mixed up, not merely that a text differs.
    EXPECT_EQ(answer.result.front() == '{', expected.front() == '{');
    // Fatal because the next lines index both entries; a wrong count therefore ends the whole
    // test, while a wrong text lets the remaining cases run.
    ASSERT_EQ(answer.lines.size(), 2u);
    EXPECT_EQ(answer.lines[0], "insertion started");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the duration after it changes from run to run.
    EXPECT_EQ(answer.lines[1].rfind("insertion finished in ", 0), 0u) << answer.lines[1];
  }
}

// The largest fleet is planned: 2^20 plans, all but the first empty.
TEST(Limits, PlansTheLargestFleet) {
  // No matrix is given or needed: courier 0 holds node 5 alone, so no leg is ever read.
  const Answer answer = call(R"({"num_plans_to_create": 1048576, "starts": [5]})");
  std::string plans = "[[5]";
  // Starts at 1 because courier 0 is already written, giving 1048575 null entries after the first
  // plan.
  for (int courier = 1; courier < (1 << 20); ++courier) plans += ",null";
  plans += "]";
  // Compares through a bool so that a failure prints the first 100 characters instead of two texts
  // of more than five million characters each.
  EXPECT_TRUE(answer.result == solution(plans)) << answer.result.substr(0, 100);
  EXPECT_EQ(answer.lines.size(), 2u);
}

}  // namespace
