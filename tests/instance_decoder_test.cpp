/*
 * Checks the decoding of JSON text into a VehicleRoutingProblemInstance, its error messages and
 * the ways of reading a large matrix on several threads or ahead of the decode. Two tables, one of
 * texts with the instance expected and one of texts with the exact message expected, drive the
 * basic tests and are run again with the text given by its length. The matrix tests take the
 * decode on one thread as the reference and demand the same record and error on every other path.
 * Instances are compared through their rendering by describe, not member by member. The last tests
 * hold the field table against the published schema and against the members it writes to.
 */
#include "documents/instance_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "documents/matrix_rows.h"
#include "exact_bytes.h"
#include "json/json_reader.h"
#include "li_lim_instances.h"
#include "test_files.h"

namespace {

using Instance = VehicleRoutingProblemInstance;

// A readable, exact rendering of an instance, so that a failed comparison
// shows what differs; doubles keep their sign and every bit.
std::string describeNumber(double value) {
  // The shortest text that reads back as the same double needs at most 24 characters, so 32
  // suffice and the conversion's error code can go unread. Negative zero comes out as "-0", a
  // difference that == on the numbers would not see.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
std::string describeNumber(std::int64_t value) { return std::to_string(value); }

// Declared ahead because describeValue for a nested list calls it, while its own body calls
// describeValue for each element. Argument lookup for std types searches std and not this
// namespace, so both names must be visible before the templates that use them.
template <typename T>
std::string describeList(const std::vector<T>& list);

// These overloads must stay above the body of describeList: an overload for a new element type
// placed below it would not be found for a standard type such as double or std::vector.
std::string describeValue(double value) { return describeNumber(value); }
std::string describeValue(std::int64_t value) { return describeNumber(value); }
std::string describeValue(const DeliveryPair& pair) {
  return cat("[", describeNumber(pair[0]), ",", describeNumber(pair[1]), "]");
}
// An absent window and one made of defaults are different results: the first renders as "absent",
// the second as "{node 0 soft from 0 to 0 weight 0}".
std::string describeValue(const WindowEntry& entry) {
  if (!entry) return "absent";
  return cat("{node ", describeNumber(entry->Node), entry->IsHard ? " hard" : " soft", " from ",
             describeNumber(entry->FromTime), " to ", describeNumber(entry->ToTime), " weight ",
             describeNumber(entry->Weight), "}");
}
template <typename T>
std::string describeValue(const std::vector<T>& list) {
  return describeList(list);
}

// Joins the elements with commas inside brackets, recursing through describeValue for lists of
// lists: {{1, 2}, {}} gives "[[1,2],[]]", so an empty row stays visible.
template <typename T>
std::string describeList(const std::vector<T>& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ',';
    text += describeValue(list[i]);
  }
  return text += ']';
}

// Puts each field on a labelled line of its own, so a failed comparison points at the field. The
// tests see only what is written here: a field added to the instance must be added to this list
// too, or a wrong value in it goes unnoticed.
std::string describe(const Instance& instance) {
  std::ostringstream out;
  out << "distance " << describeList(instance.CarDistanceMatrix) << "\nduration "
      << describeList(instance.CarDurationMatrix) << "\nplans " << instance.NumPlansToCreate << "\nstarts "
      << describeList(instance.Starts) << "\nends " << describeList(instance.Ends) << "\npickups "
      << describeList(instance.PickupNodes) << "\ndrops " << describeList(instance.DropNodes)
      << "\nnot started " << describeList(instance.DeliveriesNotStarted) << "\nin progress "
      << describeList(instance.DeliveriesInProgress) << "\nnode windows "
      << describeList(instance.NodeTimeWindows) << "\nstart windows "
      << describeList(instance.StartTimeWindows) << "\npickup service " << instance.PickupServiceTime
      << "\ndrop service " << instance.DropServiceTime << "\nprevious "
      << describeList(instance.PreviousPlans) << "\ncapacities " << describeList(instance.CourierCapacities)
      << "\nutilizations " << describeList(instance.StartUtilizations) << "\ndemands "
      << describeList(instance.NodeDemands);
  return out.str();
}

// The arguments follow the member order of the struct. The two times and the weight share one
// type, so swapping them still compiles.
TimeWindowConstraint window(std::int64_t node, bool isHard, std::int64_t from, std::int64_t to,
                            std::int64_t weight) {
  return TimeWindowConstraint{node, isHard, from, to, weight};
}

// Closed nesting around nothing: a depth of 2 gives "[[]]".
std::string deepArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One text that must decode without error, with the complete instance it must give.
struct DecodeCase {
  const char* name;
  std::string text;
  Instance expected;
};

std::vector<DecodeCase> decodeCases() {
  std::vector<DecodeCase> cases;
  // The expected instance starts out default and fill sets what the text changes, so each case
  // also asserts that the fields it does not mention stay at their defaults. The parameter is auto
  // because every lambda passed has a type of its own.
  auto add = [&](const char* name, std::string text, auto fill) {
    Instance expected;
    fill(expected);
    cases.push_back({name, std::move(text), std::move(expected)});
  };
  // For texts that must leave the instance as it was constructed.
  auto nothing = [](Instance&) {};
  add("null is the empty instance", "null", nothing);
  add("empty object is the empty instance", "{}", nothing);
  add("whitespace around the value", " \t\r\n{ } \n", nothing);
  add("every field", R"({
      "car_distance_matrix": [[0, 1.5], [2.5, 0]],
      "car_duration_matrix": [[0, 10], [20, 0]],
      "num_plans_to_create": 2,
      "starts": [0, 1], "ends": [5], "pickup_nodes": [2], "drop_nodes": [3],
      "deliveries_not_started": [[2, 3]], "deliveries_in_progress": [[1, 4]],
      "node_time_windows": [{"node": 3, "is_hard": true, "from_time": 100, "to_time": 200, "weight": 2}],
      "start_time_windows": [{"node": 0, "is_hard": false, "from_time": -5, "to_time": 2147483647,
                              "weight": 1}],
      "pickup_service_time": 60, "drop_service_time": 90,
      "previous_plans": [[4], []], "courier_capacities": [10, 20], "start_utilizations": [1, 0],
      "node_demands": [0, 0, 3, -3, -1]})",
      [](Instance& i) {
        i.CarDistanceMatrix = {{0, 1.5}, {2.5, 0}};
        i.CarDurationMatrix = {{0, 10}, {20, 0}};
        i.NumPlansToCreate = 2;
        i.Starts = {0, 1};
        i.Ends = {5};
        i.PickupNodes = {2};
        i.DropNodes = {3};
        i.DeliveriesNotStarted = {{2, 3}};
        i.DeliveriesInProgress = {{1, 4}};
        i.NodeTimeWindows = {window(3, true, 100, 200, 2)};
        // The text spells this bound out as 2147483647, so the case also ties MaxTimestampValue to
        // that number.
        i.StartTimeWindows = {window(0, false, -5, MaxTimestampValue, 1)};
        i.PickupServiceTime = 60;
        i.DropServiceTime = 90;
        i.PreviousPlans = {{4}, {}};
        i.CourierCapacities = {10, 20};
        i.StartUtilizations = {1, 0};
        i.NodeDemands = {0, 0, 3, -3, -1};
      });
  // Keys.
  add("key in capitals", R"({"NUM_PLANS_TO_CREATE": 2})", [](Instance& i) { i.NumPlansToCreate = 2; });
  add("key in mixed case", R"({"Num_Plans_To_Create": 2})", [](Instance& i) { i.NumPlansToCreate = 2; });
  // The escape stands for the letter a, so keys are compared after unescaping: the raw bytes
  // differ from "starts", the key does not.
  add("escape in key", R"({"st\u0061rts": [1]})", [](Instance& i) { i.Starts = {1}; });
  // Unescaping comes first and the letter case is ignored after it: the escape gives S, the key
  // reads STARTS and matches starts.
  add("escaped capital in key", R"({"\u0053TARTS": [1]})", [](Instance& i) { i.Starts = {1}; });
  // The first key begins with the long s, U+017F, which full Unicode case folding would turn into
  // an s. The second is STARTS followed by an escaped NUL, one character too long. Neither may
  // match, so both lists are skipped.
  add("case beyond ASCII does not match", "{\"\xc5\xbftarts\": [1], \"STARTS\\u0000\": [2]}", nothing);
  add("key differing by a character is skipped", R"({"start": [1], "startss": [2], "num_plans": 3})",
      nothing);
  add("window keys in capitals", R"({"node_time_windows": [{"NODE": 4, "Is_Hard": true, "WEIGHT": 7}]})",
      [](Instance& i) { i.NodeTimeWindows = {window(4, true, 0, 0, 7)}; });
  // Skipped values are checked for their grammar but not converted: 1e400 exceeds a double and
  // 12345678901234567890 exceeds an int64, yet neither is an error here. The starts between them
  // must still be read.
  add("unknown members of every kind are skipped",
      R"({"x": {"a": [1, {"b": "c"}]}, "y": "str", "z": [1e400, "s", true, null, -0.5],
          "w": 12345678901234567890,
          "starts": [4], "v": false})",
      [](Instance& i) { i.Starts = {4}; });
  add("unknown window member is skipped", R"({"node_time_windows": [{"node": 1, "colour": [{"x": 1e999}]}]})",
      [](Instance& i) { i.NodeTimeWindows = {window(1, false, 0, 0, 0)}; });
  // A skip that called itself once per level would need 100000 nested calls for this value. The
  // member after it shows that the reader comes out at the right bracket.
  add("deep nesting in a skipped member", cat(R"({"x": )", deepArrays(100000), R"(, "starts": [3]})"),
      [](Instance& i) { i.Starts = {3}; });
  // Strings that are skipped need not be valid Unicode: unpaired surrogates and stray bytes pass.
  // The NUL is written as an escape, so it does not end the C text, and the escaped quote does not
  // end the string.
  add("lone surrogates and raw bytes in skipped strings",
      "{\"x\": \"\\ud800\", \"\xff\xfe\": \"\xc3\\udc00\\ud800\\u0000\\\"\", \"starts\": [8]}",
      [](Instance& i) { i.Starts = {8}; });
  // Values.
  add("pairs take two elements, missing ones 0",
      R"({"deliveries_not_started": [[4, 5, 6], [7], [], [1, 2, {"skipped": ["x"]}], null, [null, 9]]})",
      [](Instance& i) {
        // Going through the entries: [4, 5, 6] drops the 6, [7] is filled up to {7, 0}, [] and
        // null both give {0, 0}, the object in third place is skipped unread, and [null, 9] leaves
        // the first element at 0.
        i.DeliveriesNotStarted = {{4, 5}, {7, 0}, {0, 0}, {1, 2}, {0, 0}, {0, 9}};
      });
  add("window with a node only", R"({"node_time_windows": [{"node": 3}]})",
      [](Instance& i) { i.NodeTimeWindows = {window(3, false, 0, 0, 0)}; });
  // Null and {} differ in a list of windows: null gives an entry without a window, {} a window
  // with every field at its default. Both take up a place in the list.
  add("null window entry is absent", R"({"node_time_windows": [null, {}]})", [](Instance& i) {
    i.NodeTimeWindows = {std::nullopt, window(0, false, 0, 0, 0)};
  });
  add("null window fields keep their defaults",
      R"({"start_time_windows": [{"node": null, "is_hard": null, "from_time": null, "to_time": null,
                                  "weight": null}]})",
      [](Instance& i) { i.StartTimeWindows = {window(0, false, 0, 0, 0)}; });
  add("null list is empty, null number 0",
      R"({"starts": null, "pickup_service_time": null, "car_duration_matrix": null,
          "node_time_windows": null})",
      nothing);
  // A null keeps its position: as a number it becomes 0, as a row it becomes an empty row, so the
  // elements after it do not move up.
  add("null elements are 0", R"({"starts": [null, 1], "car_duration_matrix": [[null, 2], null]})",
      [](Instance& i) {
        i.Starts = {0, 1};
        i.CarDurationMatrix = {{0, 2}, {}};
      });
  add("matrix entries with fraction and exponent", R"({"car_duration_matrix": [[90, 90.9, 9e1, -0, 1E-2]]})",
      [](Instance& i) {
        // The fourth entry must keep its sign: "-0" has to decode to negative zero, and the
        // rendering tells it from 0.
        i.CarDurationMatrix = {{90.0, 90.9, 90.0, -0.0, 0.01}};
      });
  // Too small is not an error, unlike too large: 1e-400 becomes 0 and -1e-400 becomes -0. The 1
  // with 400 zeros and e-400 is exactly 1, though its digits alone would exceed a double, so
  // digits and exponent must be weighed together. The last entry has its first nonzero digit after
  // 1000 zeros and becomes 0.
  add("float64 edges",
      cat(R"({"car_distance_matrix": [[1e308, 1.7976931348623157e308, 5e-324, 1e-400, -1e-400, 1)",
          std::string(400, '0'), "e-400, 0.", std::string(1000, '0'), "1]]}"),
      [](Instance& i) {
        i.CarDistanceMatrix = {{1e308, 1.7976931348623157e308, 5e-324, 0.0, -0.0, 1.0, 0.0}};
      });
  // Both ends of the range are accepted, though the negative one has a magnitude one larger than
  // the positive can hold. For an integer "-0" is allowed and is plain 0.
  add("int64 edges", R"({"node_demands": [9223372036854775807, -9223372036854775808, -0, 0]})",
      [](Instance& i) {
        i.NodeDemands = {INT64_MAX, INT64_MIN, 0, 0};
      });
  // Rows need not match each other in length, and an empty row keeps its place; the decoder does
  // not ask for a square matrix.
  add("rows of any length", R"({"car_duration_matrix": [[1, 2, 3], [], [4], [5, 6, 7, 8, 9]]})",
      [](Instance& i) {
        i.CarDurationMatrix = {{1, 2, 3}, {}, {4}, {5, 6, 7, 8, 9}};
      });
  add("booleans", R"({"node_time_windows": [{"is_hard": true}, {"is_hard": false}]})", [](Instance& i) {
    i.NodeTimeWindows = {window(0, true, 0, 0, 0), window(0, false, 0, 0, 0)};
  });
  // Repeated keys.
  add("later number wins", R"({"num_plans_to_create": 1, "num_plans_to_create": 3})",
      [](Instance& i) { i.NumPlansToCreate = 3; });
  // A key in other letter case is the same field, so this counts as a repeat and not as an unknown
  // member.
  add("later key in other case wins", R"({"num_plans_to_create": 1, "NUM_PLANS_TO_CREATE": 3})",
      [](Instance& i) { i.NumPlansToCreate = 3; });
  // Null means no change for a number or a boolean, so 3, true and 4 survive it. A decoder that
  // reset the field on null would give 0, false and 0.
  add("null keeps an earlier number and boolean",
      R"({"num_plans_to_create": 3, "num_plans_to_create": null,
          "node_time_windows": [{"is_hard": true, "is_hard": null, "weight": 4, "weight": null}]})",
      [](Instance& i) {
        i.NumPlansToCreate = 3;
        i.NodeTimeWindows = {window(0, true, 0, 0, 4)};
      });
  // Lists differ from numbers here: a null in place of the whole list discards what an earlier key
  // put there.
  add("null empties an earlier list", R"({"starts": [1, 2], "starts": null})", nothing);
  // The later list is written over the earlier one, place by place. [1, 2, 3] then [null, 5] keeps
  // the 1, replaces the 2 and drops the 3; [1] then [null, null, 4] keeps the 1, and the new
  // second place starts at 0.
  add("list takes the later length, null elements keep earlier ones",
      R"({"starts": [1, 2, 3], "starts": [null, 5], "ends": [1], "ends": [null, null, 4]})", [](Instance& i) {
        i.Starts = {1, 5};
        i.Ends = {1, 0, 4};
      });
  // The same rule one level down: row 0 keeps its 1 under the null and grows to {1, 7, 8}, row 1
  // is emptied by null, and the third row is dropped because the later matrix has two.
  add("rows decode over earlier rows",
      R"({"car_duration_matrix": [[1, 2], [3], [4]], "car_duration_matrix": [[null, 7, 8], null]})",
      [](Instance& i) {
        i.CarDurationMatrix = {{1, 7, 8}, {}};
      });
  // A null pair keeps {1, 2} whole. For [9] over {3, 4} the missing second element is set to 0 and
  // does not stay 4, whereas an explicit null in [null, 8] keeps the 5.
  add("pairs decode over earlier pairs",
      R"({"deliveries_in_progress": [[1, 2], [3, 4], [5, 6]],
          "deliveries_in_progress": [null, [9], [null, 8]]})",
      [](Instance& i) {
        i.DeliveriesInProgress = {{1, 2}, {9, 0}, {5, 8}};
      });
  // An object changes just the fields it names: the first window keeps node 1 and its hardness and
  // takes weight 9, the third keeps node 5 and gains an end of 7. The null removes the second
  // window, and the fourth, having no earlier one, starts from defaults.
  add("windows decode over earlier windows",
      R"({"node_time_windows": [{"node": 1, "weight": 4, "is_hard": true}, {"node": 2}, {"node": 5}],
          "node_time_windows": [{"weight": 9}, null, {"to_time": 7}, {"from_time": 1}]})",
      [](Instance& i) {
        i.NodeTimeWindows = {window(1, true, 0, 0, 9), std::nullopt, window(5, false, 0, 7, 0),
                             window(0, false, 1, 0, 0)};
      });
  add("repeated key inside a window", R"({"node_time_windows": [{"node": 1, "node": 2}]})",
      [](Instance& i) { i.NodeTimeWindows = {window(2, false, 0, 0, 0)}; });
  // Once null has made an entry absent there is nothing to decode over, so the later object starts
  // from a default window.
  add("an absent window is filled afresh",
      R"({"node_time_windows": [null], "node_time_windows": [{"weight": 2}]})",
      [](Instance& i) { i.NodeTimeWindows = {window(0, false, 0, 0, 2)}; });
  return cases;
}

// The error is dereferenced in the message alone, which is built when the assertion fails and an
// error is therefore there.
TEST(DeserializeInstance, DecodesWellFormedDocuments) {
  for (const auto& [name, text, expected] : decodeCases()) {
    const auto [instance, error] = deserializeInstance(text.c_str());
    ASSERT_FALSE(error.has_value()) << name << ": " << *error;
    EXPECT_EQ(describe(instance), describe(expected)) << name;
  }
}

// The string needs its length spelled out, 15 bytes of document, the NUL and 9 bytes more, because
// a constructor without it would stop at the NUL. What follows the NUL would be trailing text if
// it were read.
TEST(DeserializeInstance, ReadsOnlyUpToTheFirstNul) {
  const std::string text("{\"starts\": [1]}\0 not JSON", 25);
  const auto [instance, error] = deserializeInstance(text.c_str());
  ASSERT_FALSE(error.has_value()) << *error;
  EXPECT_EQ(instance.Starts, std::vector<Node>{1});

  // Here the NUL falls inside the list, so the text ends at "[1" and the closing brackets behind
  // it must not be seen.
  const std::string cut("{\"starts\": [1\0]}", 16);
  EXPECT_EQ(deserializeInstance(cut.c_str()).error, "unexpected end of JSON input");
}

// One text that must be refused, with the whole message expected, compared letter by letter.
struct FailureCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Builds the message for a mismatch below a field of the instance. The type is that of the value
// that failed, not always that of the field: a string in place of starts names []int64, a string
// inside the list names int64, and the key is starts in both.
std::string instanceField(const char* key, const char* found, const char* type) {
  return cat("cannot decode ", found, " into VehicleRoutingProblemInstance.", key, " of type ", type);
}

std::vector<FailureCase> failureCases() {
  // A number of a million digits, to check that the message quotes its first digits and its length
  // instead of the whole.
  const std::string huge(1000000, '1');
  // Two rules of precedence run through the table. Malformed text outranks a mismatch wherever it
  // stands, so a mismatch is remembered while the rest is still checked: a string for
  // num_plans_to_create followed by "[1}" reports the brace. Among mismatches the first in
  // document order is reported, whatever the order of the fields. Integers are judged by their
  // spelling, so 2.0 and 2e0 are refused although their values are whole.
  return {
      {"empty text", "", "unexpected end of JSON input"},
      {"whitespace only", "  \n\t", "unexpected end of JSON input"},
      {"trailing text", "{} x", "invalid character 'x' after top-level value"},
      {"trailing value", "null {}", "invalid character '{' after top-level value"},
      {"missing closing brace", R"({"starts": [1])", "unexpected end of JSON input"},
      {"unclosed million-deep text", std::string(1000000, '['), "unexpected end of JSON input"},
      {"unclosed deep text in a skipped member", cat(R"({"x": )", std::string(1000000, '[')),
       "unexpected end of JSON input"},
      {"unclosed deep text in a field", cat(R"({"starts": )", std::string(1000000, '[')),
       "unexpected end of JSON input"},
      // Top level.
      {"array at top level", "[]", "cannot decode array into value of type VehicleRoutingProblemInstance"},
      {"number at top level", "5", "cannot decode number 5 into value of type VehicleRoutingProblemInstance"},
      {"string at top level", "\"{}\"",
       "cannot decode string into value of type VehicleRoutingProblemInstance"},
      {"boolean at top level", "true",
       "cannot decode boolean into value of type VehicleRoutingProblemInstance"},
      // Integers.
      {"fraction for an integer", R"({"num_plans_to_create": 2.0})",
       instanceField("num_plans_to_create", "number 2.0", "int64")},
      {"exponent for an integer", R"({"num_plans_to_create": 2e0})",
       instanceField("num_plans_to_create", "number 2e0", "int64")},
      {"beyond int64", R"({"pickup_service_time": 9223372036854775808})",
       instanceField("pickup_service_time", "number 9223372036854775808", "int64")},
      {"below int64", R"({"drop_service_time": -9223372036854775809})",
       instanceField("drop_service_time", "number -9223372036854775809", "int64")},
      {"million digits shortened", cat(R"({"num_plans_to_create": )", huge, "}"),
       instanceField("num_plans_to_create", "number 11111111111111111111111111111111... (1000000 characters)",
                     "int64")},
      {"string for an integer", R"({"num_plans_to_create": "2"})",
       instanceField("num_plans_to_create", "string", "int64")},
      {"array for an integer", R"({"num_plans_to_create": [2]})",
       instanceField("num_plans_to_create", "array", "int64")},
      {"boolean for an integer", R"({"num_plans_to_create": false})",
       instanceField("num_plans_to_create", "boolean", "int64")},
      {"string for a list", R"({"starts": "abc"})", instanceField("starts", "string", "[]int64")},
      {"object for a list", R"({"starts": {}})", instanceField("starts", "object", "[]int64")},
      {"string in a list", R"({"starts": [1, "2"]})", instanceField("starts", "string", "int64")},
      {"fraction in a plan", R"({"previous_plans": [[1.5]]})",
       instanceField("previous_plans", "number 1.5", "int64")},
      {"number for a plan", R"({"previous_plans": [3]})",
       instanceField("previous_plans", "number 3", "[]int64")},
      {"number for the plans", R"({"previous_plans": 3})",
       instanceField("previous_plans", "number 3", "[][]int64")},
      // Floats.
      {"overflow in the matrix", R"({"car_duration_matrix": [[1, 1e400]]})",
       instanceField("car_duration_matrix", "number 1e400", "float64")},
      {"just beyond float64", R"({"car_distance_matrix": [[1e309]]})",
       instanceField("car_distance_matrix", "number 1e309", "float64")},
      {"string in the matrix", R"({"car_duration_matrix": [[1, "2"]]})",
       instanceField("car_duration_matrix", "string", "float64")},
      {"number for a row", R"({"car_duration_matrix": [1]})",
       instanceField("car_duration_matrix", "number 1", "[]float64")},
      {"object for the matrix", R"({"car_duration_matrix": {"0": [1]}})",
       instanceField("car_duration_matrix", "object", "[][]float64")},
      // Pairs and windows.
      {"number for a pair", R"({"deliveries_not_started": [3]})",
       instanceField("deliveries_not_started", "number 3", "[2]int64")},
      {"fraction in a pair", R"({"deliveries_in_progress": [[1, 2.5]]})",
       instanceField("deliveries_in_progress", "number 2.5", "int64")},
      {"object for the pairs", R"({"deliveries_in_progress": {}})",
       instanceField("deliveries_in_progress", "object", "[][2]int64")},
      {"number for a window", R"({"node_time_windows": [5]})",
       instanceField("node_time_windows", "number 5", "*TimeWindowConstraint")},
      {"array for a window", R"({"start_time_windows": [[]]})",
       instanceField("start_time_windows", "array", "*TimeWindowConstraint")},
      {"object for the windows", R"({"node_time_windows": {}})",
       instanceField("node_time_windows", "object", "[]*TimeWindowConstraint")},
      {"number for is_hard", R"({"node_time_windows": [{"is_hard": 1}]})",
       "cannot decode number 1 into TimeWindowConstraint.is_hard of type bool"},
      {"string for is_hard", R"({"node_time_windows": [{"IS_HARD": "true"}]})",
       "cannot decode string into TimeWindowConstraint.is_hard of type bool"},
      {"fraction for a window time", R"({"node_time_windows": [{"from_time": 1.5}]})",
       "cannot decode number 1.5 into TimeWindowConstraint.from_time of type int64"},
      // Order of reports.
      {"first mismatch in document order", R"({"ends": [1.5], "num_plans_to_create": "x", "starts": "y"})",
       instanceField("ends", "number 1.5", "int64")},
      {"first mismatch inside a window",
       R"({"node_time_windows": [{"weight": "a", "node": "b"}], "starts": "c"})",
       "cannot decode string into TimeWindowConstraint.weight of type int64"},
      {"malformed after a mismatch", R"({"num_plans_to_create": "x", "starts": [1})",
       "invalid character '}' after array element"},
      {"mismatch then missing closing brace", R"({"num_plans_to_create": "x")",
       "unexpected end of JSON input"},
      {"mismatch then trailing text", R"({"starts": "x"}})", "invalid character '}' after top-level value"},
      {"mismatch then malformed skipped member", R"({"starts": "x", "a": [1,]})",
       "invalid character ']' looking for beginning of value"},
      {"mismatch at top level then malformed", "[1, 2", "unexpected end of JSON input"},
  };
}

// The document's bytes, decoded in place from a block of exactly their size,
// give the record and the message of the C text that holds them.
void expectBytesDecodeAsTheCText(const std::string& text, std::size_t threads = 1) {
  const auto [fromText, textError] = deserializeInstance(text.c_str(), threads);
  // With a block of exactly this size a read beyond the last byte leaves the allocation, where a
  // memory checker can catch it; the terminator of a std::string would hide it.
  const ExactBytes bytes(text);
  const auto [fromBytes, bytesError] = deserializeInstance(bytes.view(), threads);
  EXPECT_EQ(bytesError, textError);
  EXPECT_EQ(describe(fromBytes), describe(fromText));
}

// Every case, and every cut of the short ones: what the decoder tells of a
// text (the record, the message naming a key, the first mismatch, the end
// of the text) is the same when the text is given by its length.
TEST(DeserializeInstance, BytesDecodeAsTheCTextAtEveryLength) {
  // Malformed texts belong here as much as good ones, since the messages must agree as well as the
  // records.
  std::vector<std::string> texts;
  for (const auto& c : decodeCases()) texts.push_back(c.text);
  for (const auto& c : failureCases()) texts.push_back(c.text);
  // Texts that carry a NUL: given by length they must also end there, though more bytes follow.
  texts.emplace_back("{\"starts\": [1]}\0 not JSON", 25);
  texts.emplace_back("{\"starts\": [1\0]}", 16);
  for (const std::string& text : texts) {
    // Some texts are a million bytes long, so the trace shows no more than their beginning.
    SCOPED_TRACE(text.substr(0, 80));
    expectBytesDecodeAsTheCText(text);
    // The cuts cost one pair of decodes per byte, each over a growing prefix, which is affordable
    // for short texts alone.
    if (text.size() > 400) continue;
    // Starts at the empty text and stops one short of the full length, which has been compared
    // above. Cuts fall inside keys, escapes, numbers and literals.
    for (std::size_t length = 0; length < text.size(); ++length)
      expectBytesDecodeAsTheCText(text.substr(0, length));
  }
}

// Besides the exact text, each message must keep a general form that a case added later is held to
// as well.
TEST(DeserializeInstance, ReportsMalformedTextBeforeMismatches) {
  for (const auto& [name, text, expected] : failureCases()) {
    const auto [instance, error] = deserializeInstance(text.c_str());
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(*error, expected) << name;
    // The message is a single line, does not look like a JSON object, and stays short even when
    // the offending number has a million digits.
    EXPECT_EQ(error->find('\n'), std::string::npos) << name;
    EXPECT_NE(error->front(), '{') << name;
    EXPECT_LT(error->size(), 200u) << name;
    // A failed decode hands back an untouched instance, even when fields before the failure had
    // already been read.
    EXPECT_EQ(describe(instance), describe(Instance{})) << name;
  }
}

// A null pointer is treated like the empty text and gives the same message.
TEST(DeserializeInstance, NullPointerIsMalformed) {
  EXPECT_EQ(deserializeInstance(nullptr).error, "unexpected end of JSON input");
}

// Matrix rows are reserved from the row before, so equal rows hold no slack.
TEST(DeserializeInstance, MatrixRowsHoldNoSlack) {
  // Fifty rows of a thousand numbers each, where entry (row, column) is row + column, so a
  // misplaced entry can be told by its value.
  std::string text = R"({"car_duration_matrix": [)";
  for (int row = 0; row < 50; ++row) {
    text += row > 0 ? ",[" : "[";
    for (int column = 0; column < 1000; ++column) {
      if (column > 0) text += ',';
      text += std::to_string(row + column);
    }
    text += "]";
  }
  // The thousand spaces belong to no element: the list must still come out as 1 and 2.
  text += cat("], \"node_demands\": [1,", std::string(1000, ' '), "2]}");
  const auto [instance, error] = deserializeInstance(text.c_str());
  ASSERT_FALSE(error.has_value()) << *error;
  ASSERT_EQ(instance.CarDurationMatrix.size(), 50u);
  // The list of rows is held to the same standard as the rows: room for 50 and no more.
  EXPECT_EQ(instance.CarDurationMatrix.capacity(), 50u);
  for (const auto& row : instance.CarDurationMatrix) {
    ASSERT_EQ(row.size(), 1000u);
    // The standard promises that reserve gives at least the room asked for, so this equality also
    // relies on a library that gives exactly that.
    EXPECT_EQ(row.capacity(), row.size());
  }
  EXPECT_EQ(instance.CarDurationMatrix[49][999], 49.0 + 999.0);
  EXPECT_EQ(instance.NodeDemands, (std::vector<std::int64_t>{1, 2}));
}

// A large matrix, entry by entry as written, so that a case can change any
// one entry or what lies between rows.
struct MatrixText {
  // Each entry is the JSON text of a value and not a number, so a case can put in a string, an
  // object or malformed text.
  std::vector<std::vector<std::string>> entries;
  std::vector<std::string> separators;  // before row r + 1

  // A square matrix whose entries vary by row and column, every third column with a fraction. Row
  // 1, column 3 gives 7 + 39 = 46 and so "46.5"; row 1, column 1 gives "20".
  static MatrixText numbers(std::size_t size) {
    MatrixText matrix;
    matrix.entries.assign(size, std::vector<std::string>(size));
    for (std::size_t r = 0; r < size; ++r) {
      for (std::size_t c = 0; c < size; ++c)
        matrix.entries[r][c] = std::to_string((r * 7 + c * 13) % 9973) + (c % 3 == 0 ? ".5" : "");
    }
    // One separator per row, though text() uses one fewer, since nothing follows the last row.
    matrix.separators.assign(size, ",");
    return matrix;
  }

  // Writes the rows with separators[r - 1] in front of row r. The separator is the whole text
  // between two brackets, comma included, so a case can leave the comma out or slip a value in.
  // Separators beyond the last row are ignored, which lets a case drop rows by shrinking entries
  // alone.
  std::string text() const {
    std::string text = "[";
    for (std::size_t r = 0; r < entries.size(); ++r) {
      if (r > 0) text += separators[r - 1];
      text += '[';
      for (std::size_t c = 0; c < entries[r].size(); ++c) {
        if (c > 0) text += ',';
        text += entries[r][c];
      }
      text += ']';
    }
    return text + "]";
  }
};

// Puts the matrix between other members, so the tests also see that the decoder carries on
// correctly behind it. It is not the first member here; matrixFirst builds that form.
std::string documentWith(const std::string& matrix) {
  return cat(R"({"num_plans_to_create": 2, "car_duration_matrix": )", matrix,
             R"(, "starts": [0, 1], "node_demands": [0, 1]})");
}

constexpr std::size_t LargeMatrix = 400;  // about 1.4 MB of text: read on a team

struct MatrixCase {
  const char* name;
  // A plain function pointer, so the tables can be written with lambdas as long as those capture
  // nothing.
  void (*change)(MatrixText&);

  // The large matrix of numbers with this case's change.
  std::string text() const {
    // Built anew on each call, so the change of one case cannot reach another.
    MatrixText matrix = MatrixText::numbers(LargeMatrix);
    change(matrix);
    return matrix.text();
  }
};

// The first, a middle and the last row each.
void everyPart(MatrixText& matrix, void (*changeRow)(std::vector<std::string>&)) {
  // Rows 0, 200 and 399 of the 400. The zero is spelled as a size_t because the list needs a
  // single element type.
  for (std::size_t r : {std::size_t{0}, LargeMatrix / 2, LargeMatrix - 1}) changeRow(matrix.entries[r]);
}

// Matrices of rows of numbers and nulls, read on a team and ahead.
const MatrixCase PlainMatrices[] = {
    {"numbers", [](MatrixText&) {}},
    {"null entries stay 0", [](MatrixText& m) { everyPart(m, [](auto& row) { row[5] = "null"; }); }},
    {"exponents and signs",
     [](MatrixText& m) { everyPart(m, [](auto& row) { row[1] = "-1.25e2", row[2] = "3E-1"; }); }},
    // More rows than the first has entries: those beyond are read on the caller's thread.
    {"a short first row", [](MatrixText& m) { m.entries[0].resize(7); }},
    {"an empty row and a short one",
     [](MatrixText& m) {
       // The cleared row is written as "[]", and the last keeps 7 entries of 400: rows of unequal
       // length are still plain.
       m.entries[3].clear();
       m.entries[LargeMatrix - 1].resize(7);
     }},
    {"whitespace everywhere",
     [](MatrixText& m) {
       // Whitespace on both sides of the comma between the first two rows, and around one entry in
       // each changed row.
       m.separators[0] = " \n,\t\r ";
       everyPart(m, [](auto& row) { row[4] = cat("\n\t ", row[4], " \r\n"); });
     }},
};

// Anything but rows of numbers and nulls, and every fault: left to the decoder on one thread.
const MatrixCase OtherMatrices[] = {
    {"a string", [](MatrixText& m) { everyPart(m, [](auto& row) { row[9] = R"("9")"; }); }},
    {"a bracket in a string", [](MatrixText& m) { m.entries[LargeMatrix - 1][2] = R"("],[")"; }},
    {"a nested row", [](MatrixText& m) { m.entries[LargeMatrix / 2][0] = "[1, 2]"; }},
    {"an object", [](MatrixText& m) { m.entries[0][0] = "{}"; }},
    {"a boolean", [](MatrixText& m) { m.entries[1][1] = "true"; }},
    {"out of range", [](MatrixText& m) { m.entries[LargeMatrix / 2][3] = "1e999"; }},
    {"a malformed number", [](MatrixText& m) { m.entries[LargeMatrix - 1][3] = "01"; }},
    {"a mismatch, then a malformed number",
     [](MatrixText& m) {
       // The mismatch comes first in the document, but "1." is not a JSON number and malformed
       // text outranks it, so the error must be about the last row.
       m.entries[2][0] = "false";
       m.entries[LargeMatrix - 1][0] = "1.";
     }},
    {"a number between rows", [](MatrixText& m) { m.separators[LargeMatrix / 2] = ", 5,"; }},
    {"a null row", [](MatrixText& m) { m.separators[10] = ", null,"; }},
    {"a missing comma", [](MatrixText& m) { m.separators[20] = " "; }},
    {"two commas", [](MatrixText& m) { m.entries[30][30] = "1,,2"; }},
};

// The decoded record and error are the same on one thread as on a team of
// any size, and the same again from the document's bytes given by length.
void expectSameOnEveryTeam(const std::string& document) {
  // The decode on one thread is the reference; its own correctness is the concern of the tables
  // above.
  const auto [alone, aloneError] = deserializeInstance(document.c_str(), 1);
  const ExactBytes bytes(document);
  for (std::size_t threads : {2, 3, 8, 16}) {
    const auto [team, teamError] = deserializeInstance(document.c_str(), threads);
    EXPECT_EQ(teamError, aloneError) << threads << " threads";
    EXPECT_EQ(describe(team), describe(alone)) << threads << " threads";
    const auto [fromBytes, bytesError] = deserializeInstance(bytes.view(), threads);
    EXPECT_EQ(bytesError, aloneError) << threads << " threads, from the bytes";
    EXPECT_EQ(describe(fromBytes), describe(alone)) << threads << " threads, from the bytes";
  }
}

TEST(TeamDecoding, ReadsALargeMatrixOfNumbersRowByRowOnSeveralThreads) {
  for (const MatrixCase& c : PlainMatrices) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    // The reference must decode without error, otherwise the comparison of rows below would say
    // nothing.
    const auto [alone, aloneError] = deserializeInstance(documentWith(text).c_str(), 1);
    ASSERT_FALSE(aloneError.has_value()) << *aloneError;

    // The reader is given the bare matrix and the team is called directly. Through
    // deserializeInstance alone a refusal by the team would go unnoticed, since the decoder then
    // reads the matrix itself and gives the same result.
    JsonReader reader(text.c_str());
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(readMatrixOnTeam(reader, 8, rows));
    // The rows alone do not show where the reader was left; finishing shows that it was moved to
    // the end of the matrix.
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(rows, alone.CarDurationMatrix);
    for (const auto& row : rows) EXPECT_EQ(row.capacity(), row.size());
    expectSameOnEveryTeam(documentWith(text));
  }
}

// Anything but rows of numbers and nulls, and every fault, is read on one
// thread: the same record, and the same first error in document order.
TEST(TeamDecoding, LeavesAnyOtherMatrixToOneThread) {
  for (const MatrixCase& c : OtherMatrices) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    JsonReader reader(text.c_str());
    std::vector<std::vector<double>> rows;
    // A refusal must leave no trace: no rows, the reader still at offset 0 and no failure
    // recorded. That is what lets the caller read the same value again from its start, on one
    // thread, and report the right error.
    EXPECT_FALSE(readMatrixOnTeam(reader, 8, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(reader.offset(), 0u);
    EXPECT_FALSE(reader.failed());
    expectSameOnEveryTeam(documentWith(text));
  }
}

TEST(TeamDecoding, CutTextsAndRepeatedKeysGiveWhatOneThreadGives) {
  const std::string matrix = MatrixText::numbers(LargeMatrix).text();
  const std::string document = documentWith(matrix);
  // All three cuts fall inside the matrix. The members after it take 43 bytes, so cutting off 60
  // removes them and the last 17 bytes of the final row and brackets.
  for (const std::size_t cut : {document.size() / 3, document.size() / 2, document.size() - 60}) {
    SCOPED_TRACE(cut);
    expectSameOnEveryTeam(document.substr(0, cut));
  }
  // The later key decodes over what the earlier one left.
  MatrixText shorter = MatrixText::numbers(LargeMatrix);
  // The second matrix has 398 rows over 400, so the last two must go, and its null at the first
  // entry must keep the 0.5 of the earlier matrix. Rows read on a team must obey this rule for
  // repeated keys as well.
  shorter.entries.resize(LargeMatrix - 2);
  shorter.entries[0][0] = "null";
  // The second key differs in letter case and so repeats the first. The distance matrix at the end
  // has the same text but is a field of its own and must come out complete.
  expectSameOnEveryTeam(cat(R"({"car_duration_matrix": )", matrix, R"(, "Car_Duration_Matrix": )",
                            shorter.text(), R"(, "car_distance_matrix": )", matrix, "}"));
}

// The matrix read ahead: the text fed in prefixes of `step` bytes as if it
// arrived, then decoded with what was read; the record and error must be
// those of the plain decode, and `readsAhead` says whether the read-ahead
// read the whole first member (so that a case shows the path it takes).
void expectSameReadAhead(const std::string& bytes, bool readsAhead) {
  const auto [alone, aloneError] = deserializeInstance(bytes.c_str(), 1);
  const ExactBytes exact(bytes);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    // A step of 1 stops at every byte of the text, the last step delivers it in a single piece,
    // and the two between cut rows at scattered places.
    for (const std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, bytes.size()}) {
      SCOPED_TRACE(cat(std::to_string(threads), " threads, step ", std::to_string(step)));
      // Read ahead over the text itself and over the bytes given by length, decoded from each.
      MatrixReadAhead overText(threads);
      // Each read-ahead is fed from one buffer and later handed to the decode of that same buffer.
      MatrixReadAhead overBytes(threads);
      // The length is capped at the full size, so the last prefix is the whole text and the
      // equality below ends the loop, even when the step does not divide the size.
      for (std::size_t arrived = std::min(step, bytes.size());;
           arrived = std::min(arrived + step, bytes.size())) {
        // Each call passes the text from its beginning up to what has arrived, not just the new
        // bytes.
        overText.advance(std::string_view(bytes.data(), arrived));
        overBytes.advance(exact.view().substr(0, arrived));
        if (arrived == bytes.size()) break;
      }
      // Called once no more text will come, and before complete() is asked or the decoder is given
      // the result.
      overText.finish();
      overBytes.finish();
      EXPECT_EQ(overText.complete(), readsAhead);
      EXPECT_EQ(overBytes.complete(), readsAhead);
      // The decode itself runs on one thread, so any team at work here is that of the read-ahead.
      const auto [decoded, error] = deserializeInstance(bytes.c_str(), 1, &overText);
      EXPECT_EQ(error, aloneError);
      EXPECT_EQ(describe(decoded), describe(alone));
      const auto [fromBytes, bytesError] = deserializeInstance(exact.view(), 1, &overBytes);
      EXPECT_EQ(bytesError, aloneError) << "from the bytes";
      EXPECT_EQ(describe(fromBytes), describe(alone)) << "from the bytes";
    }
  }
}

// The matrix as the first member, behind a prefix of 24 bytes; the offsets of the cut cases below
// count on that length.
std::string matrixFirst(const std::string& matrix) {
  return cat(R"({"car_duration_matrix": )", matrix, R"(, "num_plans_to_create": 2, "starts": [0, 1]})");
}

TEST(MatrixReadAhead, ReadsTheFirstMemberRowsAsTheyArriveAndDecodesAsWithout) {
  for (const MatrixCase& c : PlainMatrices) {
    SCOPED_TRACE(c.name);
    expectSameReadAhead(matrixFirst(c.text()), true);
  }
  // Any size: a matrix of one row, and whitespace before the document and around its first key.
  expectSameReadAhead(matrixFirst("[[1, 2.5, null]]"), true);
  // Whitespace may stand before the document, inside the brace, on both sides of the colon and
  // after the matrix, without stopping the read-ahead.
  expectSameReadAhead(" \n{ \"car_duration_matrix\"\t: \r[[0,1],[1,0]] , \"starts\": [0]}", true);
}

TEST(MatrixReadAhead, LeavesEveryOtherTextToTheDecoder) {
  // Rows the team would not read either: the read-ahead stops, the decoder reads them.
  for (const MatrixCase& c : OtherMatrices) {
    SCOPED_TRACE(c.name);
    expectSameReadAhead(matrixFirst(c.text()), false);
  }
  const std::string matrix = MatrixText::numbers(LargeMatrix).text();
  const std::string document = matrixFirst(matrix);
  // The flag says whether the read-ahead gets through the first member. It says nothing about the
  // document: a text cut after the matrix is refused by the decoder, yet its matrix was read to
  // the end.
  struct TextCase {
    const char* name;
    std::string bytes;
    bool readsAhead;
  };
  // With 24 bytes before the matrix, matrix.size() + 24 is the comma right behind it, which one
  // case overwrites with a NUL, and matrix.size() + 30 cuts inside the next key. Byte 5000 lies
  // within the matrix. Both NUL cases replace one byte and keep the rest, so bytes follow that
  // must not be read.
  const TextCase texts[] = {
      {"the matrix not first", documentWith(matrix), false},
      {"an escape in the first key", cat(R"({"car_duration_matri\u0078": )", matrix, "}"), false},
      {"an empty matrix", matrixFirst("[]"), false},
      {"a null matrix", matrixFirst("null"), false},
      {"not an object", cat("[", matrix, "]"), false},
      // Rows of numbers first, but of another member: read, and left where the decoder meets no matrix.
      {"another list of lists first",
       cat(R"({"deliveries_in_progress": [[0, 1]], "car_duration_matrix": )", matrix, "}"), true},
      // The later key decodes over what the earlier one left.
      {"the matrix twice", cat(R"({"car_duration_matrix": )", matrix, R"(, "Car_Duration_Matrix": [[7]]})"),
       true},
      {"cut inside the matrix", document.substr(0, document.size() / 2), false},
      {"cut after the matrix", document.substr(0, matrix.size() + 30), true},
      // The decoder reads up to a NUL: one inside the matrix ends the read-ahead, one after it the document.
      {"a NUL inside the matrix", cat(document.substr(0, 5000), std::string(1, '\0'), document.substr(5001)),
       false},
      {"a NUL right after the matrix",
       cat(document.substr(0, matrix.size() + 24), std::string(1, '\0'), document.substr(matrix.size() + 25)),
       true},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.name);
    expectSameReadAhead(c.bytes, c.readsAhead);
  }
}

// Every public instance decodes, with the shape its converter gives it.
TEST(DeserializeInstance, DecodesThePublicInstances) {
  // The tables use small or made-up texts; these are whole documents, checked for sizes that agree
  // with each other and not for single values.
  for (const std::string_view variant : PlannedLiLimVariants) {
    SCOPED_TRACE(variant);
    const std::string text = liLimDocument(variant);
    const auto [instance, error] = deserializeInstance(text.c_str());
    ASSERT_FALSE(error.has_value()) << *error;
    expectBytesDecodeAsTheCText(text, 8);
    // The size of the matrix is the count of nodes the other lists are measured by: it must be
    // square, with one demand per node.
    const std::size_t nodes = instance.CarDurationMatrix.size();
    EXPECT_GT(nodes, 100u);
    for (const auto& row : instance.CarDurationMatrix) EXPECT_EQ(row.size(), nodes);
    EXPECT_EQ(instance.NodeDemands.size(), nodes);
    EXPECT_EQ(instance.Starts.size(), static_cast<std::size_t>(instance.NumPlansToCreate));
    EXPECT_FALSE(instance.NodeTimeWindows.empty());
  }
}

}  // namespace

namespace {

// Positions the reader at the value of member `name` of the object it stands at.
bool enterMember(JsonReader& reader, std::string_view name) {
  // Walks the members in order, skipping the value of each other key, and stops right before the
  // value wanted. The reader stays inside the object, so calls can be chained to go deeper. After
  // a false result it has moved on and should not be reused. Keys must match exactly, letter case
  // included.
  if (reader.peek() != JsonKind::Object) return false;
  for (bool more = reader.enterObject(); more; more = reader.nextMember()) {
    std::string_view key;
    if (!reader.readKey(key)) return false;
    if (key == name) return true;
    // The value has to be consumed before nextMember, which expects to stand behind it.
    if (!reader.skipValue()) return false;
  }
  return false;
}

// The member keys of the object the reader stands at, sorted.
std::vector<std::string> memberKeys(JsonReader& reader) {
  // Gives an empty list when the value is not an object or cannot be read, so a broken schema
  // shows up as a mismatch with the table.
  std::vector<std::string> keys;
  if (reader.peek() != JsonKind::Object) return keys;
  for (bool more = reader.enterObject(); more; more = reader.nextMember()) {
    std::string_view key;
    if (!reader.readKey(key)) return {};
    // The key is copied out of its view before the reader moves on.
    keys.emplace_back(key);
    if (!reader.skipValue()) return {};
  }
  // Sorted because the order in the schema is free. A key given twice stays twice and makes the
  // comparison fail.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// True when a member holds anything but its default: an entry, or a number other than 0.
template <typename Member>
bool isSet(const Member& member) {
  // The branch must be chosen at compile time, since a number has no empty(). A field decoded to 0
  // counts as not set, so a test using this must write other values.
  if constexpr (std::is_arithmetic_v<Member>) {
    return member != 0;
  } else {
    return !member.empty();
  }
}

template <std::size_t N>
std::vector<std::string> sortedKeys(const std::array<std::string_view, N>& keys) {
  // Copied into strings so that the result has the same type as that of memberKeys and compares
  // directly.
  std::vector<std::string> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

// The published schema speaks of exactly the fields the decoder reads, in
// the instance and in a window object: both come from the one field table.
TEST(InstanceFields, ThePublishedSchemaNamesEveryFieldTheDecoderReads) {
  const std::string schema =
      readFile(std::filesystem::path(INSERTION_HEURISTICS_SOURCE_DIR) / "schema" / "instance.schema.json");
  // Stops here on an empty text, before the readers could turn it into less telling failures.
  ASSERT_FALSE(schema.empty());
  JsonReader instance(schema.c_str());
  ASSERT_TRUE(enterMember(instance, "properties"));
  // Equality works in both directions: a field without a schema entry fails, and so does an entry
  // that the decoder would skip.
  EXPECT_EQ(memberKeys(instance), sortedKeys(InstanceKeys));
  // A second reader from the start, because the first has already gone into the properties of the
  // instance. The window object sits three levels down, and each step relies on the one before.
  JsonReader window(schema.c_str());
  ASSERT_TRUE(enterMember(window, "$defs"));
  ASSERT_TRUE(enterMember(window, "window"));
  ASSERT_TRUE(enterMember(window, "properties"));
  EXPECT_EQ(memberKeys(window), sortedKeys(WindowKeys));
}

// Every field of the table decodes into its own member: a document that sets
// each field alone changes that member alone.
TEST(InstanceFields, EachKeyDecodesIntoItsOwnMember) {
  // Each round decodes a document holding a single key and then looks at all the fields, so a key
  // wired to the wrong member fails twice: its own field stays unset and another one is set.
  for (std::size_t f = 0; f < InstanceKeys.size(); ++f) {
    SCOPED_TRACE(InstanceKeys[f]);
    // A value of each shape the table holds: a list of lists reads as a matrix,
    // integer lists and pairs; the windows and the integers take their own.
    std::string value = "[[1, 2]]";
    // The fields differ in type, so the visitor is generic and picks the value at compile time
    // from the member's type. It relies on index f meaning the same field in InstanceKeys and in
    // InstanceFields.
    visitField(InstanceFields, f, [&](const auto& field) {
      using Member = std::remove_cvref_t<decltype(Instance{}.*field.member)>;
      // The values are nonzero or nonempty because isSet cannot tell a decoded 0 from a field left
      // alone.
      if constexpr (std::is_same_v<Member, std::int64_t>) value = "7";
      if constexpr (std::is_same_v<Member, std::vector<std::int64_t>>) value = "[7]";
      if constexpr (std::is_same_v<Member, std::vector<WindowEntry>>) value = R"([{"node": 7}])";
    });
    const std::string document = cat("{\"", InstanceKeys[f], "\": ", value, "}");
    const auto result = deserializeInstance(document.c_str());
    ASSERT_FALSE(result.error) << *result.error;
    const Instance& decoded = result.value;
    for (std::size_t g = 0; g < InstanceKeys.size(); ++g) {
      visitField(InstanceFields, g, [&](const auto& field) {
        // Exactly the field with the index of the key may be set; the trace names the key decoded,
        // the message the field that is wrong.
        EXPECT_EQ(isSet(decoded.*field.member), g == f) << InstanceKeys[g];
      });
    }
  }
}
