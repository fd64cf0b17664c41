// The check of instance and solution documents: a table of faulty documents
// with the findings each must give (code, path, line, column, in document
// order); agreement with the decoder's messages and places; agreement with
// the planner's limit texts, on a table and on generated instances; the cap;
// and hostile shapes.

#include "explain/document_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "documents/solution_reader.h"
#include "instance_document.h"
#include "instance_generator.h"
#include "json/json_reader.h"
#include "planner/insertion_heuristics.h"

namespace {

// "severity code path line:column" per finding, in report order.
std::vector<std::string> summary(const CheckReport& report) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    // The path sits between two spaces and may be empty, so a finding about the whole text shows
    // as "error syntax  1:1" with a double space. The expected lists below depend on that spacing.
    lines.push_back(cat(severityName(finding.severity), " ", finding.code, " ", finding.path, " ",
                        std::to_string(finding.line), ":", std::to_string(finding.column)));
  }
  return lines;
}

// Gives one "code: message" line per finding, in report order. Some tests compare this text in
// full, others print it beside a failed expectation so that the wording behind an unexpected code
// can be read.
std::string messages(const CheckReport& report) {
  std::string text;
  for (const Finding& finding : report.findings) text += cat(finding.code, ": ", finding.message, "\n");
  return text;
}

// One document and the complete list of its findings. The list is compared as a whole, so a
// finding too many, too few or out of order fails the case, and an empty list demands a clean
// report.
struct CheckCase {
  const char* name;
  std::string document;
  std::vector<std::string> findings;
};

// A square matrix for nodes 0 to 2, so node 3 is the first one outside it. It is a bare member
// without braces or a trailing comma, which is why the cases append it last and close the object
// after it.
const std::string Matrix3 = R"("car_duration_matrix": [[0, 1, 1], [1, 0, 1], [1, 1, 0]])";

// Lines and columns count from 1, and a line break in the text starts a new line. In " [1, 0]x]}",
// the second line of the first faulty document, x is the eighth byte, hence 2:8. The path there is
// car_duration_matrix[1][1], the last value that was read before the stray byte. Inserting even
// one space into a document moves the columns after it on that line.
std::vector<CheckCase> instanceCases() {
  // A finding about a key points at the key's opening quote, one about a value at the value's
  // first byte. In {"num_plans_to_create": -1 the key starts at column 2 and is 21 bytes long with
  // its quotes, a colon and a space follow, and so the value is at 25. Errors stand for documents
  // that do not decode or do not plan, warnings for ones that plan all the same. A fault that
  // breaks several reads is expected once, at the value that causes it.
  return {
      {"a clean document",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 2]], )" + Matrix3 + "}",
       {}},
      {"null is the empty instance", "null", {}},
      // The decoder's refusals, placed.
      {"a stray byte",
       "{\"car_duration_matrix\": [[0, 1],\n [1, 0]x]}",
       {"error syntax car_duration_matrix[1][1] 2:8"}},
      {"a stray byte inside a row",
       "{\"car_duration_matrix\": [[0, 1],\n [1, 0x]]}",
       {"error syntax car_duration_matrix[1][1] 2:7"}},
      {"the text ends early", "{\"starts\": [0,", {"error syntax starts[1] 1:15"}},
      {"the empty text", "", {"error syntax  1:1"}},
      {"text after the document", "{}\n{}", {"error syntax  2:1"}},
      {"a malformed text inside a skipped member",
       R"({"notes": {"a": [1, 2}})",
       {"warning unknown-key notes 1:2", "error syntax notes 1:22"}},
      {"a string in a pair",
       "{\"deliveries_in_progress\": [[0, 1],\n  [1, \"x\"]]}",
       {"error type deliveries_in_progress[1][1] 2:7"}},
      {"every mismatch, each placed",
       R"({"num_plans_to_create": 2.0, "node_time_windows": [{"node": 1, "to_time": "late"}], "starts": {}})",
       {"error type num_plans_to_create 1:25", "error type node_time_windows[0].to_time 1:75",
        "error type starts 1:95"}},
      {"a list at the top", "[1]", {"error type  1:1"}},
      // Keys.
      {"misspelled keys are skipped",
       R"({"start": [0, 1], "num_plan_to_create": 5})",
       {"warning unknown-key start 1:2", "warning unknown-key num_plan_to_create 1:19"}},
      {"a key in another case decodes",
       R"({"Starts": [0], "NUM_PLANS_TO_CREATE": 1})",
       {"warning case-insensitive-key starts 1:2", "warning case-insensitive-key num_plans_to_create 1:17"}},
      {"a repeated key",
       R"({"num_plans_to_create": 1, "num_plans_to_create": 2, "starts": [0, 1]})",
       {"warning repeated-key num_plans_to_create 1:28"}},
      {"keys of a window",
       R"({"node_time_windows": [{"node": 0, "to": 5, "to_time": 5, "to_time": 6, "weight": 1}]})",
       {"warning unknown-key node_time_windows[0].to 1:36",
        "warning repeated-key node_time_windows[0].to_time 1:59"}},
      {"a key that is no name", R"({"a b": 1})", {R"(warning unknown-key ["a b"] 1:2)"}},
      // Limits crossed before planning.
      {"null window entries",
       R"({"node_time_windows": [{"node": 0, "to_time": 9, "weight": 1}, null], "start_time_windows": [null]})",
       {"error null-window node_time_windows[1] 1:64", "error null-window start_time_windows[0] 1:94"}},
      {"negative count",
       R"({"num_plans_to_create": -1, "starts": [0, 1]})",
       {"error plan-count-out-of-range num_plans_to_create 1:25"}},
      {"count above the limit",
       R"({"num_plans_to_create": 1048577})",
       {"error plan-count-out-of-range num_plans_to_create 1:25"}},
      {"more starts than couriers",
       R"({"num_plans_to_create": 1, "starts": [0, 1, 2], "previous_plans": [[], []], )" + Matrix3 + "}",
       {"error too-many-starts starts[1] 1:42", "error too-many-previous-plans previous_plans[1] 1:72"}},
      // Limits crossed while planning, at the value that causes them.
      {"courier of a parcel under way beyond the plans",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[1, 2]], )" + Matrix3 + "}",
       {"error courier-outside-plans deliveries_in_progress[0][0] 1:71"}},
      {"a parcel on a courier without nodes",
       R"({"num_plans_to_create": 2, "starts": [0], "deliveries_in_progress": [[1, 2]], )" + Matrix3 + "}",
       {"warning courier-without-start starts 1:38",
        "error no-assignment deliveries_in_progress[0][0] 1:71"}},
      {"deliveries without any plan",
       R"({"deliveries_not_started": [[1, 2]]})",
       {"error no-assignment deliveries_not_started[0] 1:29"}},
      {"capacities without utilizations",
       R"({"num_plans_to_create": 1, "starts": [0], "courier_capacities": [5], "node_demands": [0, 1, -1], )" +
           Matrix3 + "}",
       {"error missing-list courier_capacities 1:65"}},
      {"capacities with too few utilizations",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5, 5], "start_utilizations": [0],
 "node_demands": [0, 1, -1], )" +
           Matrix3 + "}",
       {"error courier-outside-utilizations start_utilizations 1:98"}},
      {"capacities without demands, one error for every node read",
       R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5, 5], "start_utilizations": [0, 0],
 "deliveries_not_started": [[1, 2]], )" +
           Matrix3 + "}",
       {"error missing-list courier_capacities 1:68"}},
      {"capacities with empty demands",
       R"({"num_plans_to_create": 1, "starts": [0], "courier_capacities": [5], "start_utilizations": [0],
 "node_demands": [], "deliveries_not_started": [[1, 2]], )" +
           Matrix3 + "}",
       {"error missing-list node_demands 2:18"}},
      {"a node beyond the demands",
       R"({"num_plans_to_create": 1, "starts": [0], "courier_capacities": [5], "start_utilizations": [0],
 "node_demands": [0, 1], "deliveries_not_started": [[1, 2]], )" +
           Matrix3 + "}",
       {"error node-outside-demands deliveries_not_started[0][1] 2:57"}},
      {"a node beyond the matrix",
       R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 7]], )" + Matrix3 + "}",
       {"error node-outside-matrix deliveries_not_started[0][1] 1:74"}},
      {"a node beyond the rows and a row: one error",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], "deliveries_not_started": [[4, 2]], )" +
           Matrix3 + "}",
       {"error node-outside-matrix deliveries_not_started[0][0] 1:96"}},
      {"a node beyond the rows read by the initial plan",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[2]], "car_duration_matrix": [[0, 1], [1, 0]]})",
       {"error node-outside-matrix previous_plans[0][0] 1:63"}},
      {"a short row read by the initial plan",
       R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[2]],
 "car_duration_matrix": [[0, 1], [1, 0, 1], [1, 1, 0]]})",
       {"error node-outside-row previous_plans[0][0] 1:63",
        "warning matrix-not-square car_duration_matrix[0] 2:26"}},
      // Data that plans, but is surely not meant.
      {"durations beyond 64 bits, negative, beyond 32 bits",
       R"({"car_duration_matrix": [[0, 1e19], [-5, 0]], "car_distance_matrix": [[-1]], "x": [[3e9]]})",
       {"warning duration-out-of-range car_duration_matrix[0][1] 1:30",
        "warning negative-duration car_duration_matrix[1][0] 1:38", "warning unknown-key x 1:78"}},
      {"a duration beyond 32 bits",
       "{\"car_duration_matrix\": [[0, 3000000000],\n  [1, 0]]}",
       {"warning duration-above-32-bits car_duration_matrix[0][1] 1:30"}},
      {"a matrix that is not square",
       R"({"car_duration_matrix": [[0, 1, 2], [1, 0]]})",
       {"warning matrix-not-square car_duration_matrix[0] 1:26"}},
      {"windows that end before they start, weigh nothing, have no end, mix hard and soft",
       R"({"node_time_windows": [
  {"node": 1, "is_hard": true, "from_time": 200, "to_time": 100, "weight": 1},
  {"node": 1, "is_hard": false, "to_time": 300, "weight": 0},
  {"node": 2, "from_time": 5}]})",
       {"warning window-ends-before-start node_time_windows[0].to_time 2:61",
        "warning mixed-hard-soft node_time_windows[1].is_hard 3:26",
        "warning non-positive-weight node_time_windows[1].weight 3:59",
        "warning window-without-to-time node_time_windows[2] 4:3",
        "warning non-positive-weight node_time_windows[2] 4:3"}},
      {"windows that end before time 0, and one before it starts too: one finding each",
       R"({"node_time_windows": [
  {"node": 1, "to_time": -60, "weight": 2},
  {"node": 2, "from_time": -100, "to_time": -60, "weight": 1},
  {"node": 3, "from_time": 200, "to_time": -100, "weight": 1}]})",
       {"warning window-ends-before-zero node_time_windows[0].to_time 2:26",
        "warning window-ends-before-zero node_time_windows[1].to_time 3:45",
        "warning window-ends-before-start node_time_windows[2].to_time 4:44"}},
      {"deliveries listed twice, to their own pickup, without service",
       R"({"num_plans_to_create": 1, "starts": [0], "pickup_nodes": [1], "drop_nodes": [2],
 "pickup_service_time": 60, "drop_service_time": 30,
 "deliveries_not_started": [[1, 2], [1, 2], [2, 2], [0, 1]], )" +
           Matrix3 + "}",
       {"warning duplicate-delivery deliveries_not_started[1] 3:37",
        "warning pickup-is-drop deliveries_not_started[2] 3:45",
        "warning node-without-service-time deliveries_not_started[3][0] 3:54"}},
      {"fleet data that is left unread",
       R"({"num_plans_to_create": 3, "starts": [0, 1], "previous_plans": [[2]], "start_utilizations": [0],
 "pickup_service_time": -5, )" +
           Matrix3 + "}",
       {"warning courier-without-start starts 1:38", "warning previous-plans-ignored previous_plans 1:64",
        "warning unused-list start_utilizations 1:93",
        "warning negative-service-time pickup_service_time 2:25"}},
  };
}

// Runs the table with no solution, so the report speaks of the instance alone. Findings are
// compared in order, since document order is part of what the report promises.
TEST(DocumentCheck, ReportsEachFaultAtItsPlace) {
  for (const CheckCase& c : instanceCases()) {
    const CheckReport report = checkDocument(c.document.c_str(), nullptr);
    EXPECT_EQ(summary(report), c.findings) << c.name << "\n" << messages(report);
    std::size_t errors = 0;
    // Adds 1 for an error and 0 for anything else. The counters are compared with a recount of the
    // list, and what is not an error must have been counted as a warning.
    for (const Finding& finding : report.findings) errors += finding.severity == Severity::Error;
    EXPECT_EQ(report.errors, errors) << c.name;
    EXPECT_EQ(report.warnings, report.findings.size() - errors) << c.name;
    // These reports stay below the finding cap, so nothing is left out and the counters equal the
    // list. Past the cap the counters exceed the list, as the test of the huge row shows.
    EXPECT_EQ(report.omitted, 0u) << c.name;
  }
}

// The summaries above hold codes and places only. This test pins the wording, including when a
// suggestion is made: "start" is close to "starts", while "zzz" resembles no known key and gets
// none.
TEST(DocumentCheck, MessagesNameTheValueAndTheNearestKey) {
  // The window holds only the unknown key "from", so its node and weight read as 0 and it has no
  // to_time. That gives two warnings at the window's own brace, which precede the warning for the
  // key inside it because the brace comes first in the text.
  const CheckReport keys = checkDocument(
      R"({"start": [0], "num_plan_to_create": 1, "capacities": [1], "node_time_windows": [{"from": 1}], "zzz": 1})",
      nullptr);
  EXPECT_EQ(
      messages(keys),
      "unknown-key: unknown key \"start\" is skipped; did you mean \"starts\"?\n"
      "unknown-key: unknown key \"num_plan_to_create\" is skipped; did you mean \"num_plans_to_create\"?\n"
      "unknown-key: unknown key \"capacities\" is skipped; did you mean \"courier_capacities\"?\n"
      "window-without-to-time: window of node 0 has no to_time: it ends at 0, so every arrival there is "
      "late\n"
      "non-positive-weight: window of node 0 has weight 0: lateness there costs nothing\n"
      "unknown-key: unknown key \"from\" is skipped; did you mean \"from_time\"?\n"
      "unknown-key: unknown key \"zzz\" is skipped\n");
  // Each entry crosses one boundary: 1e19 is above the largest signed 64-bit value of about
  // 9.22e18, -2.5 is below zero, and 2147483648 is 2^31, one more than a signed 32-bit integer
  // holds. The single row with three entries is not square either, and that warning leads because
  // the row starts before its entries.
  const CheckReport durations =
      checkDocument(R"({"car_duration_matrix": [[1e19, -2.5, 2147483648]]})", nullptr);
  EXPECT_EQ(
      messages(durations),
      "matrix-not-square: car_duration_matrix row 0 holds 3 entries for 1 row\n"
      "duration-out-of-range: duration 1e19 does not fit in 64 bits: it counts as -9223372036854775808, "
      "the cheapest leg of all\n"
      "negative-duration: duration -2.5 is negative\n"
      "duration-above-32-bits: duration 2147483648 does not fit in 32 bits (it is over 68 years)\n");
}

// A window that cannot be met tells what it costs at the least; one cause
// is one finding, whose message lists what it breaks.
TEST(DocumentCheck, MessagesTellTheLeastCostAndNameOneCauseOnce) {
  // The least cost is the least lateness times the weight. Node 1: 60 s times 2 is 120. Node 2:
  // 200 - 100 = 100 s times 3 is 300. Node 3 has weight 0, so no cost is named. Node 4 reaches
  // exactly 2^63 - 1, the largest value that can still be printed. Node 5 would need 2^62 times 4
  // = 2^64, so the message says that 64 bits do not hold it instead of printing a wrapped number.
  const CheckReport windows = checkDocument(R"({"node_time_windows": [
  {"node": 1, "to_time": -60, "weight": 2}, {"node": 2, "from_time": 200, "to_time": 100, "weight": 3},
  {"node": 3, "to_time": -5, "weight": 0}, {"node": 4, "to_time": -9223372036854775807, "weight": 1},
  {"node": 5, "to_time": -4611686018427387904, "weight": 4}]})",
                                            nullptr);
  EXPECT_EQ(
      messages(windows),
      "window-ends-before-zero: window of node 1 ends (to_time -60) before time 0: every arrival there "
      "is at least 60 s late, which costs at least 120 (weight 2)\n"
      "window-ends-before-start: window of node 2 ends (to_time 100) before it starts (from_time 200): "
      "every arrival there is at least 100 s late, which costs at least 300 (weight 3)\n"
      "window-ends-before-zero: window of node 3 ends (to_time -5) before time 0: every arrival there is "
      "at least 5 s late\n"
      "non-positive-weight: window of node 3 has weight 0: lateness there costs nothing\n"
      "window-ends-before-zero: window of node 4 ends (to_time -9223372036854775807) before time 0: every "
      "arrival there is at least 9223372036854775807 s late, which costs at least 9223372036854775807 "
      "(weight 1)\n"
      "window-ends-before-zero: window of node 5 ends (to_time -4611686018427387904) before time 0: every "
      "arrival there is at least 4611686018427387904 s late, which costs more than 64 bits hold (weight "
      "4)\n");

  // The document is a temporary that is gone once this statement ends, while the report is read
  // afterwards. Findings therefore have to own their texts and must not point into the document.
  // Node 9 breaks the reads from rows 1 and 2 as well as its own row, yet one finding is expected,
  // with the other failed reads listed at the end of its message.
  const CheckReport outside = checkDocument(
      (R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], "deliveries_not_started": [[2, 9]], )" +
       Matrix3 + "}")
          .c_str(),
      nullptr);
  EXPECT_EQ(
      messages(outside),
      "node-outside-matrix: node 9 is outside car_duration_matrix row 2 (3 entries); the node is outside "
      "the matrix (3 rows), which also fails the reads of row 1 (3 entries) and its own row\n");

  // Two lists are absent beside courier_capacities, and each absent list is one cause. Although
  // there are two couriers and several nodes, the report names just the first courier and the
  // first node that would be read beyond the empty lists.
  const CheckReport lists =
      checkDocument((R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5, 5],
  "deliveries_in_progress": [[0, 2]], "deliveries_not_started": [[1, 2]], )" +
                     Matrix3 + "}")
                        .c_str(),
                    nullptr);
  EXPECT_EQ(
      messages(lists),
      "missing-list: courier 0 is outside start_utilizations (0 entries): start_utilizations is missing "
      "beside courier_capacities\n"
      "missing-list: node 0 is outside node_demands (0 entries): node_demands is missing beside "
      "courier_capacities, so every node's demand is read beyond it\n");
}

// The check and the decoder must word the same fault identically, so the expected text is taken
// from the decoder at run time and no copy of it is kept here.
TEST(DocumentCheck, SyntaxAndTypeFindingsCarryTheDecodersMessages) {
  // The escapes work on two levels: "\\x" puts a backslash and an x into the JSON text, a bad
  // escape, while "\x01" puts a raw control byte into a JSON string. 1e400 is well-formed JSON but
  // lies beyond the range of a double, so it belongs to the mismatches and not to the malformed
  // texts.
  const char* documents[] = {
      "",
      " ",
      "{",
      "{\"starts\": [1, 2",
      "{\"starts\": [1 2]}",
      "{\"a\" 1}",
      "{\"a\": tru}",
      "{\"a\": 1,}",
      "[1] [2]",
      "{\"starts\": [01]}",
      "{\"starts\": [1.]}",
      "{\"s\": \"\\x\"}",
      "{\"s\": \"\x01\"}",
      "{\"num_plans_to_create\": 2.0}",
      "{\"num_plans_to_create\": 1e400}",
      "{\"car_duration_matrix\": [[1e400]]}",
      "{\"starts\": \"0\"}",
      "{\"node_time_windows\": [{\"is_hard\": 1}]}",
      "{\"deliveries_in_progress\": [[0, []]]}",
      "true",
      // A mismatch first, then a malformed text: the malformed one is the decoder's answer.
      "{\"starts\": \"0\", \"ends\": [}",
  };
  for (const char* document : documents) {
    const auto decoded = deserializeInstance(document);
    // A document that decodes has no message to compare, and the dereference of the error below
    // relies on this assertion.
    ASSERT_TRUE(decoded.error) << document;
    const CheckReport report = checkDocument(document, nullptr);
    // Looks for the first decoder-type finding, passing over warnings such as the one for the
    // unknown key "s", which are no answer of the decoder.
    const auto first = std::find_if(
        report.findings.begin(), report.findings.end(),
        [](const Finding& finding) { return finding.code == "syntax" || finding.code == "type"; });
    ASSERT_NE(first, report.findings.end()) << document;
    // The decoder gives one answer, whereas the report lists both kinds of fault. A syntax finding
    // takes precedence over a type finding wherever it stands, so for the last document the
    // comparison must pick the fault in "ends" although the one in "starts" comes first.
    const bool malformed = std::any_of(report.findings.begin(), report.findings.end(),
                                       [](const Finding& finding) { return finding.code == "syntax"; });
    // Both branches yield an element of report.findings, so the reference binds to it without a
    // copy and stays valid as long as the report does. The dereferences hold because malformed was
    // computed by the same search and first was asserted above.
    const Finding& answer =
        malformed ? *std::find_if(report.findings.begin(), report.findings.end(),
                                  [](const Finding& finding) { return finding.code == "syntax"; })
                  : *first;
    EXPECT_EQ(answer.message, *decoded.error) << document;
    // The offset is the byte the message names, or the end of the text.
    const std::string message = answer.message;
    // The prefix is 19 characters long, so index 19 is the quoted character itself. A backslash
    // there means that the message shows the byte in escaped form, as for a control byte, and then
    // it cannot be compared with the document directly.
    if (message.rfind("invalid character '", 0) == 0 && message[19] != '\\') {
      EXPECT_EQ(document[answer.offset], message[19]) << document;
    } else if (message == "unexpected end of JSON input") {
      // The offset is one past the last byte: 0 for the empty text and 1 for "{".
      EXPECT_EQ(answer.offset, std::strlen(document)) << document;
    }
    // An excerpt belongs to malformed text only, and even the empty document must give one. A type
    // finding is located by its path and carries none.
    if (answer.code == "syntax") {
      EXPECT_FALSE(answer.excerpt.empty()) << document;
    } else {
      EXPECT_TRUE(answer.excerpt.empty()) << document;
    }
  }
}

// Limit documents: the planner's own text comes back as an error finding at the value that causes it.
TEST(DocumentCheck, GivesThePlannersLimitTextsWithTheirPaths) {
  // Holds the place alone. The message to expect comes from running the planner on the same
  // document, so a change in the planner's wording needs no change here, but the check has to
  // follow it.
  struct LimitCase {
    std::string document;
    std::string path;
  };
  // Nodes 0 to 3 are valid and 4 is the first one outside. The cases use node 3 where the matrix
  // must not be the cause, for instance to run past a node_demands list of two entries.
  const std::string matrix4 =
      R"("car_duration_matrix": [[0, 1, 1, 1], [1, 0, 1, 1], [1, 1, 0, 1], [1, 1, 1, 0]])";
  // An absent count reads as 0, so in {"starts": [0]} the very first start is already one too
  // many. The extreme 64-bit values are there because negating them or adding to them would
  // overflow; they have to be compared as they are. Where two values take part in a failed read,
  // the path names the one at fault: with starts [9] and a previous plan [1] it is starts[0], with
  // starts [0] and a previous plan [9, 1] it is previous_plans[0][0].
  const LimitCase cases[] = {
      {R"({"node_time_windows": [{"node": 1}, null]})", "node_time_windows[1]"},
      {R"({"num_plans_to_create": 1, "start_time_windows": [null]})", "start_time_windows[0]"},
      {R"({"num_plans_to_create": -9223372036854775808})", "num_plans_to_create"},
      {R"({"num_plans_to_create": 9223372036854775807, "starts": [0]})", "num_plans_to_create"},
      {R"({"starts": [0]})", "starts[0]"},
      {R"({"num_plans_to_create": 1, "previous_plans": [[1], [2]]})", "previous_plans[1]"},
      {R"({"num_plans_to_create": 2, "starts": [0, 1], "deliveries_in_progress": [[-1, 3]], )" + matrix4 +
           "}",
       "deliveries_in_progress[0][0]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 2], [-9223372036854775808, 3]], )" +
           matrix4 + "}",
       "deliveries_in_progress[1][0]"},
      {R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5], "start_utilizations": [0, 0],
           "node_demands": [0, 0], )" +
           matrix4 + "}",
       "courier_capacities"},
      {R"({"num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5, 5], "start_utilizations": [0],
           "node_demands": [0, 0], )" +
           matrix4 + "}",
       "start_utilizations"},
      {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 3]], "courier_capacities": [5],
           "start_utilizations": [0], "node_demands": [0, 0], )" +
           matrix4 + "}",
       "deliveries_in_progress[0][1]"},
      {R"({"num_plans_to_create": 1, "starts": [-1], "courier_capacities": [5], "start_utilizations": [0],
           "node_demands": [0, 0]})",
       "starts[0]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[9, 1]], )" + matrix4 + "}",
       "previous_plans[0][0]"},
      {R"({"num_plans_to_create": 1, "starts": [9], "previous_plans": [[1]], )" + matrix4 + "}", "starts[0]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 7]], )" + matrix4 + "}",
       "deliveries_in_progress[0][1]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], "deliveries_in_progress": [[0, 7]], )" +
           matrix4 + "}",
       "deliveries_in_progress[0][1]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 2], [3, -4]], )" +
           matrix4 + "}",
       "deliveries_not_started[1][1]"},
      {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 2], [3, 5]],
           "car_duration_matrix": [[0, 1, 1, 1], [1, 0, 1, 1], [1, 1, 0, 1], [1, 1, 1, 0], [1, 1, 1, 1]]})",
       "deliveries_not_started[1][1]"},
      {R"({"num_plans_to_create": 2, "starts": [0, 1], "deliveries_in_progress": [[1, 3]]})", "starts[1]"},
      {R"({"num_plans_to_create": 1, "deliveries_not_started": [[1, 2]]})", "deliveries_not_started[0]"},
      {R"({"num_plans_to_create": 2, "starts": [0], "deliveries_in_progress": [[1, 2]], )" + matrix4 + "}",
       "deliveries_in_progress[0][0]"},
  };
  for (const LimitCase& c : cases) {
    const auto decoded = deserializeInstance(c.document.c_str());
    // The fault has to be a planning limit. A document that the decoder refuses would never reach
    // the planner and would prove nothing here.
    ASSERT_FALSE(decoded.error) << c.document;
    const auto planned = InsertionHeuristics(decoded.value);
    ASSERT_TRUE(planned.error) << c.document;
    const CheckReport report = checkDocument(c.document.c_str(), nullptr);
    const auto found =
        std::find_if(report.findings.begin(), report.findings.end(), [&](const Finding& finding) {
          // Calling rfind with position 0 tests for a prefix. Equality would be too strict,
          // because the check may continue after the planner's text, for example to list further
          // reads that the same node breaks.
          return finding.severity == Severity::Error && finding.message.rfind(*planned.error, 0) == 0;
        });
    ASSERT_NE(found, report.findings.end()) << c.document << "\nplanner: " << *planned.error << "\n"
                                            << messages(report);
    // The path is compared only after the finding was matched by its text, so a right message at
    // the wrong place still fails.
    EXPECT_EQ(found->path, c.path) << c.document;
  }
}

// Generated instances at the edges of the matrix, node_demands and the fleet:
// whenever the planner answers with an error text, the check reports an
// error (with the planner's text, but where several short rows fail one read
// and the planner names another); whenever it plans without capacities (no
// breach can cut a walk short), the check reports none, and the plans it
// returns check clean against the instance.
TEST(DocumentCheck, AgreesWithThePlannerOnGeneratedInstances) {
  // Counts the instances that the planner refuses. Without the lower bound at the end, a generator
  // that stopped producing faulty instances would leave the first branch untested and the test
  // green.
  int plannerErrors = 0;
  // The seeds are fixed and printed with a failure, so a failing instance can be generated again
  // from its number alone.
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    SplitMix64 random(seed);
    EdgeCaseShape shape = drawEdgeCaseShape(random);
    // Overrides the drawn value before the shape is used to draw the node count and to build the
    // instance, so both see the same setting.
    shape.largeFleet = false;
    const auto instance = generateEdgeCaseInstance(random, shape, drawEdgeCaseNodeCount(random, shape));
    // The generated instance goes through text and back, and the planner is given the decoded
    // value. It thus sees exactly the data that the check reads, with no difference left from
    // writing numbers as text.
    const std::string document = instance_document::encodeInstance(instance);
    const auto decoded = deserializeInstance(document.c_str());
    if (decoded.error) continue;  // a NaN or infinite duration has no JSON form
    const auto planned = InsertionHeuristics(decoded.value);
    const std::string solution = planned.error ? std::string() : serializeSolution(planned.value);
    // Where planning failed there is no solution, and a null pointer limits the check to the
    // instance. Otherwise the planner's own output is checked against the instance it was made
    // for.
    const CheckReport report = checkDocument(document.c_str(), planned.error ? nullptr : solution.c_str());
    if (planned.error) {
      ++plannerErrors;
      ASSERT_GT(report.errors, 0u) << "seed " << seed << ": " << *planned.error;
      // The usual case: one of the errors begins with the planner's text.
      const bool sameText =
          std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& finding) {
            return finding.severity == Severity::Error && finding.message.rfind(*planned.error, 0) == 0;
          });
      // With several short rows the same instance can fail at more than one read, and the two
      // sides may name different ones. The exception is kept narrow: the planner's text must be
      // about a row and the report must hold a node-outside-row finding.
      const bool rowRead = planned.error->find(" is outside car_duration_matrix row ") != std::string::npos;
      const bool rowFinding =
          std::any_of(report.findings.begin(), report.findings.end(),
                      [](const Finding& finding) { return finding.code == "node-outside-row"; });
      EXPECT_TRUE(sameText || (rowRead && rowFinding)) << "seed " << seed << ": " << *planned.error << "\n"
                                                       << messages(report);
      // The rest of the loop judges instances that were planned, where errors are judged the other
      // way round.
      continue;
    }
    for (const Finding& finding : report.findings) {
      const bool inSolution = finding.code.rfind("solution-", 0) == 0;
      if (finding.severity != Severity::Error) continue;
      // Warnings are fine for an instance that plans. An error is accepted only if it concerns the
      // instance, not the solution, and capacities are given: a capacity breach can end a walk
      // before it reaches the faulty read, so the planner succeeds where the check still reports
      // the fault.
      EXPECT_TRUE(!inSolution && !instance.CourierCapacities.empty())
          << "seed " << seed << ": " << finding.code << " " << finding.message;
    }
  }
  EXPECT_GT(plannerErrors, 300);  // the shapes reach the limits often
}

// Like CheckCase, but the document is a solution and the instance is the same for all cases, so
// the expected places are places in the solution text.
struct SolutionCase {
  const char* name;
  std::string solution;
  std::vector<std::string> findings;
};

// Two couriers at nodes 0 and 1; courier 1 carries a parcel for node 2 and
// follows a previous plan to node 5; a delivery 3 -> 4 waits; node 4 has a
// hard window that ends at 100.
const std::string SolutionInstance =
    R"({"num_plans_to_create": 2, "starts": [0, 1], "previous_plans": [[], [5]],
  "deliveries_in_progress": [[1, 2]], "deliveries_not_started": [[3, 4]],
  "courier_capacities": [1, 1], "start_utilizations": [0, 1], "node_demands": [0, 0, -1, 1, -1, 0],
  "node_time_windows": [{"node": 4, "is_hard": true, "to_time": 100, "weight": 1}],
  "car_duration_matrix": [[0, 50, 50, 50, 50, 50], [50, 0, 50, 50, 50, 50], [50, 50, 0, 50, 50, 50],
                          [50, 50, 50, 0, 50, 50], [50, 50, 50, 50, 0, 50], [50, 50, 50, 50, 50, 0]]})";

// In the valid solution courier 0 leaves node 0, reaches node 3 at 50 and node 4 at 100, exactly
// when the hard window ends and so still in time. Courier 1 starts full, drops its parcel at node
// 2 and then follows its previous plan to node 5. The other cases each break part of this.
std::vector<SolutionCase> solutionCases() {
  // In [[3,4],null] node 3 stands in the place of the start and does not count as the delivery's
  // pickup, so the delivery is reported at node 4 as well. The null plan has no nodes to point at,
  // so both its findings sit on the plan itself at column 17. In [[0,3,9],[1,2,4]] node 9 lies
  // outside the six matrix rows, which gives a limit error for the plan besides the unknown node.
  return {
      {"a valid solution", R"({"plans":[[0,3,4],[1,2,5]],"etas":[],"etds":[]})", {}},
      {"the parcel may be dropped between previous-plan nodes", R"({"plans":[[0,3,4],[1,5,2]]})", {}},
      {"malformed", "{\"plans\":[[0,3,4],\n[1,2,5]}", {"error solution-syntax plans[1][2] 2:8"}},
      {"a string for a node", R"({"plans":[[0,"3",4],[1,2,5]]})", {"error solution-type plans[0][1] 1:14"}},
      {"keys",
       R"({"Plans":[[0,3,4],[1,2,5]],"routes":[]})",
       {"warning solution-case-insensitive-key plans 1:2", "warning solution-unknown-key routes 1:28"}},
      {"one plan for two couriers", R"({"plans":[[0,3,4]]})", {"error solution-plan-count plans 1:10"}},
      {"a plan that begins elsewhere, a start missing",
       R"({"plans":[[3,4],null]})",
       {"error solution-wrong-start plans[0][0] 1:12", "error solution-delivery-not-placed plans[0][1] 1:14",
        "error solution-missing-start plans[1] 1:17", "error solution-parcel-not-dropped plans[1] 1:17"}},
      {"the drop before its pickup, the parcel on another courier, a node repeated",
       R"({"plans":[[0,4,3,2],[1,5,5]]})",
       {"error solution-delivery-not-placed plans[0][1] 1:14",
        "error solution-parcel-not-dropped plans[0][3] 1:18",
        "error solution-node-repeated plans[1][2] 1:26"}},
      {"pickup and drop on different plans, a node from nowhere, the previous plan lost",
       R"({"plans":[[0,3,9],[1,2,4]]})",
       {"error solution-limit plans[0] 1:11", "error solution-unknown-node plans[0][2] 1:16",
        "error solution-previous-plan plans[1] 1:19", "error solution-delivery-not-placed plans[1][2] 1:24"}},
  };
}

TEST(DocumentCheck, ChecksASolutionAgainstItsInstance) {
  for (const SolutionCase& c : solutionCases()) {
    // The instance has no findings of its own, as the first case shows with its empty list.
    // Whatever is reported here comes from the solution and has a code that starts with
    // "solution-".
    const CheckReport report = checkDocument(SolutionInstance.c_str(), c.solution.c_str());
    EXPECT_EQ(summary(report), c.findings) << c.name << "\n" << messages(report);
  }
}

// These solutions can be carried out but score badly. A capacity breach and a late arrival at a
// hard window are warnings, in contrast to the errors for a broken plan structure.
TEST(DocumentCheck, WarnsOfBreachesAndLateHardWindowsInASolution) {
  // Courier 1 carries one parcel at capacity 1: taking on the delivery's load overloads it.
  const CheckReport overloaded = checkDocument(SolutionInstance.c_str(), R"({"plans":[[0],[1,3,2,4,5]]})");
  // Courier 1 has capacity 1 and utilization 1, so its room is 0 and the demand of 1 at node 3
  // takes it to -1. With 50 s per leg, node 4 would be reached at 150, after its window ends at
  // 100, yet no late finding is expected: the walk stops at the breach.
  EXPECT_EQ(summary(overloaded),
            std::vector<std::string>{"warning solution-capacity-breach plans[1][1] 1:18"})
      << messages(overloaded);
  // The score in the text is 2^31 - 1, the largest signed 32-bit value. Using at(0) throws if the
  // list is empty, since the expectation above does not end the test.
  EXPECT_EQ(overloaded.findings.at(0).message,
            "plan 1 overloads courier 1 at node 3: the load room falls to -1, so the plan scores 2147483647");
  // Node 4 served at 100 after the pickup: on time; after a detour through node 5, late.
  const CheckReport late = checkDocument(SolutionInstance.c_str(), R"({"plans":[[0,3,5,4],[1,2,5]]})");
  // The legs 0 to 3, 3 to 5 and 5 to 4 take 50 s each, so node 4 is served at 150, which is 50 s
  // late. Node 5 is also in courier 1's plan, and the repetition is reported at its second place
  // in the text. The parentheses around the vector keep the macro from splitting its arguments at
  // the comma between the two strings.
  EXPECT_EQ(summary(late), (std::vector<std::string>{"warning solution-late-hard-window plans[0][3] 1:18",
                                                     "error solution-node-repeated plans[1][2] 1:26"}))
      << messages(late);
  EXPECT_NE(
      late.findings.at(0).message.find("node 4 is served 50 s after its hard window ends (to_time 100)"),
      std::string::npos);
}

// A node of 100,000 windows visited 1,000 times: judging every window at
// every stop would cost 10^8 steps; the plan is left unwalked and said so.
TEST(DocumentCheck, LeavesAPlanUnwalkedPastTheWalksBudget) {
  std::string instance = R"({"num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0, 1], [1, 0]],
      "node_time_windows": [)";
  // The windows are identical, finite and of positive weight, so they add no warnings of their own
  // and the report shows only what the solution causes.
  for (int i = 0; i < 100000; ++i)
    instance +=
        i == 0 ? R"({"node": 1, "to_time": 9, "weight": 1})" : R"(,{"node": 1, "to_time": 9, "weight": 1})";
  instance += "]}";
  std::string solution = R"({"plans": [[0)";
  for (int i = 0; i < 1000; ++i) solution += ",1";
  solution += "]]}";
  const CheckReport report = checkDocument(instance.c_str(), solution.c_str());
  // Checks that need no walk still run on the unwalked plan. Node 1 is in the matrix, but no
  // start, delivery or previous plan names it, so it is unknown to the solution. Its 1000 visits
  // give one error, at the first of them.
  EXPECT_EQ(summary(report), (std::vector<std::string>{"warning solution-not-walked plans[0] 1:12",
                                                       "error solution-unknown-node plans[0][1] 1:15"}))
      << messages(report);
}

// Without a decoded instance there is nothing to hold the plans against, so no finding about
// couriers, starts or deliveries is expected, just the fault in the solution's own text.
TEST(DocumentCheck, ASolutionIsCheckedForItsTextWhenTheInstanceDoesNotDecode) {
  const CheckReport report = checkDocument("{\"starts\": \"x\"}", "{\"plans\": [1]}");
  EXPECT_EQ(summary(report),
            (std::vector<std::string>{"error type starts 1:12", "error solution-type plans[0] 1:12"}));
  // The instance's findings come first, so index 1 is the solution's, although both stand at 1:12
  // in their texts. Its wording must equal that of the solution decoder.
  EXPECT_EQ(report.findings.at(1).message, *decodeSolutionPlans("{\"plans\": [1]}").error);
}

// The offset counts bytes from 0 over the whole text, while line and column count from 1. The
// first line has 14 bytes and a line break, so the second starts at offset 15, and x in its column
// 16 is at 15 + 15 = 30. The excerpt is that line, an escaped line break, and a caret padded to
// stand under the x.
TEST(DocumentCheck, WritesTheReportAsJson) {
  const CheckReport report = checkDocument("{\"start\": [0],\n \"starts\": [0, x]}", nullptr);
  EXPECT_EQ(
      checkReportJson(report),
      "{\n"
      "  \"findings\": [\n"
      "    {\"severity\": \"warning\", \"code\": \"unknown-key\", \"path\": \"start\", \"line\": 1, "
      "\"column\": 2, "
      "\"offset\": 1, \"message\": \"unknown key \\\"start\\\" is skipped; did you mean \\\"starts\\\"?\", "
      "\"excerpt\": \"\"},\n"
      "    {\"severity\": \"error\", \"code\": \"syntax\", \"path\": \"starts[1]\", \"line\": 2, \"column\": "
      "16, "
      "\"offset\": 30, \"message\": \"invalid character 'x' looking for beginning of value\", "
      "\"excerpt\": \" \\\"starts\\\": [0, x]}\\u000a               ^\"}\n"
      "  ],\n"
      "  \"errors\": 1,\n"
      "  \"warnings\": 1,\n"
      "  \"omitted\": 0\n"
      "}\n");
  // An empty list is written as [] on one line, with no line break between the brackets, and the
  // counters are present even when they are 0.
  EXPECT_EQ(checkReportJson(checkDocument("{}", nullptr)),
            "{\n  \"findings\": [],\n  \"errors\": 0,\n  \"warnings\": 0,\n  \"omitted\": 0\n}\n");
}

// A 10,000,000-entry row of negative durations, then a limit: the cap keeps
// 1000 findings, the error among them, and counts every one.
TEST(DocumentCheck, CapsTheFindingsOfAHugeRowKeepingErrorsFirst) {
  constexpr std::size_t Entries = 10'000'000;
  std::string document = "{\"car_duration_matrix\": [[";
  // An entry takes three bytes with its comma, and 100 more cover the keys and brackets. Reserving
  // them up front spares repeated copying of a text of about 30 MB.
  document.reserve(Entries * 3 + 100);
  for (std::size_t i = 0; i < Entries; ++i) document += i == 0 ? "-1" : ",-1";
  document += "]], \"num_plans_to_create\": -1}";
  const CheckReport report = checkDocument(document.c_str(), nullptr);
  // An assertion and not an expectation, because the fixed indexes up to 998 below would read
  // beyond a shorter list.
  ASSERT_EQ(report.findings.size(), FindingCap);
  EXPECT_EQ(report.errors, 1u);
  // The counters cover what was found, not what was kept: 10,000,001 warnings and one error make
  // 10,000,002 findings, of which 1000 stay and 9,999,002 are omitted.
  EXPECT_EQ(report.warnings, Entries + 1);  // and the row that is not square
  EXPECT_EQ(report.omitted, Entries + 2 - FindingCap);
  // The error is the last finding in the document, long after the warnings have filled the cap, so
  // it has to displace a warning. The kept findings still follow document order, which places it
  // at the end.
  EXPECT_EQ(report.findings.back().code, "plan-count-out-of-range");
  // Of the 999 warnings that stay, the one for the row comes first, as the row's bracket precedes
  // its entries. Indexes 1 to 998 are then the entries 0 to 997: the earliest warnings are kept,
  // and the later ones give way.
  EXPECT_EQ(report.findings[0].code, "matrix-not-square");
  EXPECT_EQ(report.findings[1].path, "car_duration_matrix[0][0]");
  EXPECT_EQ(report.findings[998].path, "car_duration_matrix[0][997]");
  // The text before the first entry is 26 bytes long, so that entry is at column 27, and each
  // further one is 3 columns on. Entry 997 is thus at 27 + 2991 = 3018.
  EXPECT_EQ(report.findings[998].column, 27u + 3 * 997);
}

TEST(DocumentCheck, HandlesDeepNestingAnywhere) {
  // Deep enough to exhaust a typical stack if reading, skipping or describing the text made
  // several nested calls per bracket. The cases place the nesting in a skipped member, in a list
  // of numbers and at the top.
  constexpr std::size_t Depth = 100'000;
  const std::string open(Depth, '['), close(Depth, ']');
  struct Case {
    std::string document;
    std::vector<std::string> findings;
  };
  // The path stays at starts[0] however deep the brackets go. In the third case 11 bytes precede
  // 100,000 opening and 99,999 closing brackets, so the brace that comes where the last bracket is
  // due stands at column 200,011. The mismatch at column 13 is reported beside it, since reading
  // goes on after a wrong type.
  const Case cases[] = {
      {"{\"deep\": " + open + close + "}", {"warning unknown-key deep 1:2"}},
      {"{\"starts\": " + open + close + "}", {"error type starts[0] 1:13"}},
      {"{\"starts\": " + open + close.substr(1) + "}",
       {"error type starts[0] 1:13", "error syntax starts[0] 1:200011"}},
      {open + close, {"error type  1:1"}},
  };
  for (const Case& c : cases) {
    const CheckReport report = checkDocument(c.document.c_str(), nullptr);
    EXPECT_EQ(summary(report), c.findings);
    // The whole document is a single line of about 200,000 bytes, so an excerpt must be cut to the
    // surroundings of the fault and cannot quote the line in full.
    for (const Finding& finding : report.findings) EXPECT_LT(finding.excerpt.size(), 300u);
  }
}

}  // namespace
