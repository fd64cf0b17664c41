// JSON conformance through the C entry point: texts the grammar allows are
// decoded (planned, or refused as a type mismatch), texts it forbids are
// reported malformed; numbers at the int64 and float64 edges, deep nesting,
// huge keys and strings, and a NUL inside the text (the text ends there).
// Each case checks the result's kind, its exact text and the log lines
// (written only when the document was decoded).

#include <gtest/gtest.h>
#include <insertion_heuristics.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "standard_output_capture.h"

namespace {

// The outcome a text must have. A value of the wrong type is a Mismatch only when the whole text
// is well formed: a grammar fault further on makes the answer Malformed, as the case "deep
// mismatch then malformed" shows.
enum class Kind { Solution, Malformed, Mismatch };

// One row of the table. The text and the result are owned strings because many of them are
// computed, some of them 16 MiB long, while the names are plain literals.
struct ConformanceCase {
  const char* name;
  std::string text;  // may hold a NUL: the call reads up to the first one
  Kind kind;
  // The complete answer, compared byte for byte. For a Solution it is the JSON document, for the
  // other two kinds the error message, so a change of wording in the decoder has to be matched
  // here.
  std::string result;
};

// Joins pieces; spares the "literal" + std::string form, which g++ 12 warns about wrongly.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  // The first pass adds up the lengths so that the second can append without reallocating, which
  // counts when a piece is 16 MiB. The views have to stay valid just for the call: temporaries in
  // the argument list live that long, and the result owns its own copy.
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

// The answer to a document that leaves num_plans_to_create out. Many cases expect it because their
// value is skipped or does not show in the output; such a case proves that the text was accepted,
// not what value was read.
const std::string NoCouriers = R"({"plans":[],"etas":[],"etds":[]})";

// Wraps the expected list of plans in the full answer with empty etas and etds. plansOf("[[7]]")
// stands for one courier whose plan is its start node 7, and plansOf("[null]") for one courier
// that was given no node.
std::string plansOf(const std::string& plans) {
  return join({"{\"plans\":", plans, ",\"etas\":[],\"etds\":[]}"});
}

// A value where the decoder skips it: only its form counts.
std::string skipped(const std::string& value) { return join({"{\"x\": ", value, "}"}); }

// A value as the only start node of one courier: the plan shows the integer read.
std::string asStart(const std::string& value) {
  // The count of 1 is needed, since a start without a courier to take it is refused by the
  // planner. With it the number comes back as the plan: "-0" is read as an integer and shows up as
  // [[0]].
  return join({"{\"num_plans_to_create\": 1, \"starts\": [", value, "]}"});
}

// A value as a duration entry: read as a float64, never shown.
std::string asDuration(const std::string& value) {
  // No plans are asked for, so an accepted number gives NoCouriers whatever its value, and a
  // refused one gives the mismatch for car_duration_matrix. The leading 0 puts the value second in
  // its row, with a good entry before it.
  return join({"{\"car_duration_matrix\": [[0, ", value, "]]}"});
}

// Builds the refusal of a value inside a known field. The type is the one wanted at the place of
// the fault, so an object given for starts is refused as "[]int64", while an array inside the
// starts list is refused as "int64". A fault at the top level has a different wording and is
// written out in the table.
std::string mismatch(const std::string& found, const std::string& key, const std::string& type) {
  return join({"cannot decode ", found, " into VehicleRoutingProblemInstance.", key, " of type ", type});
}

// The caller passes the offending byte with its apostrophes, in the form the decoder prints: 'x'
// for a plain character, and an escape for a control character, a byte above ASCII or an
// apostrophe, such as '\x0b', '\t', '\xef' or '\''. The context tells what the reader was doing
// when it met the byte.
std::string invalid(const std::string& quoted, const std::string& context) {
  return join({"invalid character ", quoted, " ", context});
}

// The message for a text that stops before its value is complete. The empty text, whitespace alone
// and a text whose first byte is NUL give it too, since no value has begun there. It is the one
// malformed message here that names no character.
const std::string End = "unexpected end of JSON input";

// A literal with the NULs inside it.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // N counts the terminator the compiler adds, so N - 1 bytes are kept. The explicit length
  // matters: built from the pointer alone, the string would stop at the first NUL. For "\0{}" N is
  // 4 and the string holds 3 bytes.
  return std::string(text, N - 1);
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  // The final length is known, so the loop appends without reallocating. A count of 0 gives the
  // empty string. The key of escapes repeats a piece of 6 characters 2^20 times: 6 MiB of text for
  // a key of 1 MiB.
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

// Builds the table when the test runs. A braced list of strings is copied into the returned
// vector, so for a moment each long text is in memory twice; think of that before adding larger
// ones.
std::vector<ConformanceCase> conformanceCases() {
  // Deep enough that a reader which called itself once for each bracket would need 100,000 nested
  // frames. The cases expect the normal answer or the normal error at this depth.
  const std::size_t deep = 100000;
  // 200,000 balanced brackets, valid as they stand. The cases on unclosed or wrongly closed
  // nesting build their own text of opening brackets.
  const std::string deepArrays = join({std::string(deep, '['), std::string(deep, ']')});
  // The innermost null is needed, because an object key without a value is malformed. The text is
  // 100,000 times the 5 characters of {"a": plus 4 for null and 100,000 closing braces, 600,004
  // bytes in all.
  const std::string deepObjects = join({repeated("{\"a\":", deep), "null", std::string(deep, '}')});
  // 16,777,216 characters. The parentheses choose the constructor that takes a count and a
  // character; braces would be taken as a list of characters.
  const std::string sixteenMiB(std::size_t{16} << 20, 'k');
  // Longer than the part of a number that a mismatch quotes. The message shows the first 32
  // characters and then the full length, here "... (1000 characters)". The case of 310 digits
  // follows the same rule with a 1 and 31 zeros.
  const std::string manyDigits(1000, '7');
  // Which byte a message names depends on the wrapper around the value. In {"x": 01} the 0 is
  // already a complete number, so the 1 is reported as following the pair. In {"x": fals} the
  // literal runs into the closing brace, so '}' is named where 'e' was expected. Changing
  // skipped() would change the bytes that such rows expect.
  return {
      // Top level.
      {"null", "null", Kind::Solution, NoCouriers},
      {"empty object", "{}", Kind::Solution, NoCouriers},
      {"all four whitespace characters", " \t\n\r{ \t\n\r} \t\n\r", Kind::Solution, NoCouriers},
      {"array at top level", "[]", Kind::Mismatch,
       "cannot decode array into value of type VehicleRoutingProblemInstance"},
      {"string at top level", "\"\"", Kind::Mismatch,
       "cannot decode string into value of type VehicleRoutingProblemInstance"},
      {"number at top level", "-0.5e1", Kind::Mismatch,
       "cannot decode number -0.5e1 into value of type VehicleRoutingProblemInstance"},
      {"false at top level", "false", Kind::Mismatch,
       "cannot decode boolean into value of type VehicleRoutingProblemInstance"},
      {"empty text", "", Kind::Malformed, End},
      {"whitespace only", " \t\n\r", Kind::Malformed, End},
      {"two values", "{}{}", Kind::Malformed, invalid("'{'", "after top-level value")},
      {"text after the value", "null x", Kind::Malformed, invalid("'x'", "after top-level value")},
      {"byte order mark", "\xef\xbb\xbf{}", Kind::Malformed,
       invalid("'\\xef'", "looking for beginning of value")},
      {"vertical tab is no whitespace", "\v{}", Kind::Malformed,
       invalid("'\\x0b'", "looking for beginning of value")},
      {"form feed is no whitespace", "{}\f", Kind::Malformed, invalid("'\\x0c'", "after top-level value")},
      {"no-break space is no whitespace", "\xc2\xa0{}", Kind::Malformed,
       invalid("'\\xc2'", "looking for beginning of value")},
      {"comment", "/**/{}", Kind::Malformed, invalid("'/'", "looking for beginning of value")},
      {"line comment after the value", "{} // done", Kind::Malformed,
       invalid("'/'", "after top-level value")},

      // Literals.
      {"true, false and null skipped", skipped("[true, false, null]"), Kind::Solution, NoCouriers},
      {"capitalised literal", skipped("True"), Kind::Malformed,
       invalid("'T'", "looking for beginning of value")},
      {"literal in capitals", skipped("nULL"), Kind::Malformed,
       invalid("'U'", "in literal null (expecting 'u')")},
      {"cut literal", skipped("fals"), Kind::Malformed, invalid("'}'", "in literal false (expecting 'e')")},
      {"NaN", skipped("NaN"), Kind::Malformed, invalid("'N'", "looking for beginning of value")},
      {"Infinity", skipped("-Infinity"), Kind::Malformed, invalid("'I'", "in numeric literal")},
      {"undefined", skipped("undefined"), Kind::Malformed, invalid("'u'", "looking for beginning of value")},

      // Number grammar.
      {"every number form",
       skipped("[0, -0, 1, -1, 10, 1.5, -1.5, 0.0, 1e5, 1E5, 1e+5, 1e-5, 1.5E-10, -0e-0, 1E+00]"),
       Kind::Solution, NoCouriers},
      {"plus sign", skipped("+1"), Kind::Malformed, invalid("'+'", "looking for beginning of value")},
      {"leading zero", skipped("01"), Kind::Malformed, invalid("'1'", "after object key:value pair")},
      {"negative leading zero", skipped("-012"), Kind::Malformed,
       invalid("'1'", "after object key:value pair")},
      {"leading point", skipped(".5"), Kind::Malformed, invalid("'.'", "looking for beginning of value")},
      {"trailing point", skipped("1."), Kind::Malformed,
       invalid("'}'", "after decimal point in numeric literal")},
      {"point before exponent", skipped("1.e3"), Kind::Malformed,
       invalid("'e'", "after decimal point in numeric literal")},
      {"exponent without digits", skipped("1e"), Kind::Malformed,
       invalid("'}'", "in exponent of numeric literal")},
      {"signed exponent without digits", skipped("1e-"), Kind::Malformed,
       invalid("'}'", "in exponent of numeric literal")},
      {"minus alone", skipped("-"), Kind::Malformed, invalid("'}'", "in numeric literal")},
      {"space after minus", skipped("- 1"), Kind::Malformed, invalid("' '", "in numeric literal")},
      {"hexadecimal", skipped("0x10"), Kind::Malformed, invalid("'x'", "after object key:value pair")},
      {"digit separator", skipped("1_000"), Kind::Malformed, invalid("'_'", "after object key:value pair")},
      {"comma as decimal point", skipped("[1,5.]"), Kind::Malformed,
       invalid("']'", "after decimal point in numeric literal")},

      // Integers at the int64 edges, shown back in the plan.
      {"largest int64", asStart("9223372036854775807"), Kind::Solution, plansOf("[[9223372036854775807]]")},
      {"smallest int64", asStart("-9223372036854775808"), Kind::Solution,
       plansOf("[[-9223372036854775808]]")},
      {"minus zero integer", asStart("-0"), Kind::Solution, plansOf("[[0]]")},
      {"one past the largest int64", asStart("9223372036854775808"), Kind::Mismatch,
       mismatch("number 9223372036854775808", "starts", "int64")},
      {"one past the smallest int64", asStart("-9223372036854775809"), Kind::Mismatch,
       mismatch("number -9223372036854775809", "starts", "int64")},
      {"twenty digits", asStart("18446744073709551616"), Kind::Mismatch,
       mismatch("number 18446744073709551616", "starts", "int64")},
      {"a thousand digits", asStart(manyDigits), Kind::Mismatch,
       mismatch(join({"number ", manyDigits.substr(0, 32), "... (1000 characters)"}), "starts", "int64")},
      {"integer with a zero fraction", asStart("1.0"), Kind::Mismatch,
       mismatch("number 1.0", "starts", "int64")},
      {"integer with an exponent", asStart("1e0"), Kind::Mismatch, mismatch("number 1e0", "starts", "int64")},
      {"minus zero with fraction", asStart("-0.0"), Kind::Mismatch,
       mismatch("number -0.0", "starts", "int64")},

      // Floats at the float64 edges.
      {"1e308", asDuration("1e308"), Kind::Solution, NoCouriers},
      {"largest float64", asDuration("1.7976931348623157e308"), Kind::Solution, NoCouriers},
      {"rounds down to the largest float64", asDuration("1.7976931348623158e308"), Kind::Solution,
       NoCouriers},
      {"rounds up beyond the largest float64", asDuration("1.7976931348623159e308"), Kind::Mismatch,
       mismatch("number 1.7976931348623159e308", "car_duration_matrix", "float64")},
      {"1e309", asDuration("1e309"), Kind::Mismatch,
       mismatch("number 1e309", "car_duration_matrix", "float64")},
      {"-1e309", asDuration("-1e309"), Kind::Mismatch,
       mismatch("number -1e309", "car_duration_matrix", "float64")},
      {"huge exponent", asDuration("1e99999999999999999999"), Kind::Mismatch,
       mismatch("number 1e99999999999999999999", "car_duration_matrix", "float64")},
      {"1e-400 underflows to zero", asDuration("1e-400"), Kind::Solution, NoCouriers},
      {"smallest subnormal", asDuration("5e-324"), Kind::Solution, NoCouriers},
      {"below the smallest subnormal", asDuration("-2e-324"), Kind::Solution, NoCouriers},
      {"minus zero float", asDuration("-0"), Kind::Solution, NoCouriers},
      {"309 digits", asDuration(join({"1", std::string(308, '0')})), Kind::Solution, NoCouriers},
      {"310 digits", asDuration(join({"1", std::string(309, '0')})), Kind::Mismatch,
       mismatch(join({"number 1", std::string(31, '0'), "... (310 characters)"}), "car_duration_matrix",
                "float64")},
      {"a long fraction", asDuration(join({"0.", std::string(5000, '0'), "1"})), Kind::Solution, NoCouriers},
      {"a long mantissa with a balancing exponent", asDuration(join({"1", std::string(5000, '0'), "e-5000"})),
       Kind::Solution, NoCouriers},
      {"null entry", asDuration("null"), Kind::Solution, NoCouriers},
      {"string entry", asDuration("\"1\""), Kind::Mismatch,
       mismatch("string", "car_duration_matrix", "float64")},

      // Strings.
      {"every escape", skipped(R"("\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \uD834\uDD1E \uFFFF")"),
       Kind::Solution, NoCouriers},
      {"lone surrogates", skipped(R"(["\ud800", "\udfff", "\udc00\ud800"])"), Kind::Solution, NoCouriers},
      {"raw UTF-8", skipped("\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""), Kind::Solution, NoCouriers},
      {"raw bytes that are not UTF-8", skipped("\"\xff\xc0\x80\xed\xa0\x80\""), Kind::Solution, NoCouriers},
      {"delete character", skipped("\"\x7f\""), Kind::Solution, NoCouriers},
      {"empty key", R"({"": 1})", Kind::Solution, NoCouriers},
      {"raw tab in a string", skipped("\"a\tb\""), Kind::Malformed, invalid("'\\t'", "in string literal")},
      {"raw line feed in a string", skipped("\"a\nb\""), Kind::Malformed,
       invalid("'\\n'", "in string literal")},
      {"raw control character in a key", "{\"a\x1f\": 1}", Kind::Malformed,
       invalid("'\\x1f'", "in string literal")},
      {"unknown escape", skipped(R"("\a")"), Kind::Malformed, invalid("'a'", "in string escape code")},
      {"escaped apostrophe", skipped(R"("\'")"), Kind::Malformed, invalid("'\\''", "in string escape code")},
      {"short unicode escape", skipped(R"("\u12")"), Kind::Malformed,
       invalid("'\"'", "in \\u hexadecimal character escape")},
      {"capital U escape", skipped(R"("\U0041")"), Kind::Malformed, invalid("'U'", "in string escape code")},
      {"bad hex digit in a key", R"({"\u00g1": 1})", Kind::Malformed,
       invalid("'g'", "in \\u hexadecimal character escape")},
      {"unclosed string", skipped("\"abc"), Kind::Malformed, End},
      {"escaped closing quote", skipped(R"("abc\")"), Kind::Malformed, End},
      {"single quotes", "{'a': 1}", Kind::Malformed,
       invalid("'\\''", "looking for beginning of object key string")},
      {"string where a number goes", R"({"num_plans_to_create": "1"})", Kind::Mismatch,
       mismatch("string", "num_plans_to_create", "int64")},

      // Arrays.
      {"arrays of every shape", skipped("[[], [[]], [1], [1, [2, [3]]], [ 1 , 2 ], [{}]]"), Kind::Solution,
       NoCouriers},
      {"trailing comma in an array", skipped("[1,]"), Kind::Malformed,
       invalid("']'", "looking for beginning of value")},
      {"comma alone", skipped("[,]"), Kind::Malformed, invalid("','", "looking for beginning of value")},
      {"two commas", skipped("[1,,2]"), Kind::Malformed, invalid("','", "looking for beginning of value")},
      {"missing comma", skipped("[1 2]"), Kind::Malformed, invalid("'2'", "after array element")},
      {"colon in an array", skipped("[1: 2]"), Kind::Malformed, invalid("':'", "after array element")},
      {"unclosed array", skipped("[1"), Kind::Malformed, invalid("'}'", "after array element")},
      {"brace closes an array", skipped("[1}"), Kind::Malformed, invalid("'}'", "after array element")},
      {"array where a number goes", R"({"num_plans_to_create": [1]})", Kind::Mismatch,
       mismatch("array", "num_plans_to_create", "int64")},

      // Objects.
      {"objects of every shape", skipped(R"({"a": {}, "b": {"c": [1]}, "d" : 1 , "e":2})"), Kind::Solution,
       NoCouriers},
      {"duplicate keys, the later wins",
       R"({"num_plans_to_create": 3, "num_plans_to_create": 1, "starts": [4]})", Kind::Solution,
       plansOf("[[4]]")},
      {"unquoted key", "{a: 1}", Kind::Malformed,
       invalid("'a'", "looking for beginning of object key string")},
      {"number as key", "{1: 1}", Kind::Malformed,
       invalid("'1'", "looking for beginning of object key string")},
      {"missing colon", R"({"a" 1})", Kind::Malformed, invalid("'1'", "after object key")},
      {"equals for colon", R"({"a" = 1})", Kind::Malformed, invalid("'='", "after object key")},
      {"missing value", R"({"a":})", Kind::Malformed, invalid("'}'", "looking for beginning of value")},
      {"trailing comma in an object", R"({"a": 1,})", Kind::Malformed,
       invalid("'}'", "looking for beginning of object key string")},
      {"missing comma between members", R"({"a": 1 "b": 2})", Kind::Malformed,
       invalid("'\"'", "after object key:value pair")},
      {"bracket closes an object", R"({"a": 1])", Kind::Malformed,
       invalid("']'", "after object key:value pair")},
      {"unclosed object", R"({"a": 1)", Kind::Malformed, End},
      {"extra closing brace", "{}}", Kind::Malformed, invalid("'}'", "after top-level value")},
      {"object where a list goes", R"({"starts": {"0": 1}})", Kind::Mismatch,
       mismatch("object", "starts", "[]int64")},

      // Deep nesting.
      {"deep arrays skipped", skipped(deepArrays), Kind::Solution, NoCouriers},
      {"deep objects skipped", skipped(deepObjects), Kind::Solution, NoCouriers},
      {"deep arrays where an integer goes", join({"{\"starts\": [", deepArrays, "]}"}), Kind::Mismatch,
       mismatch("array", "starts", "int64")},
      {"deep arrays where a duration goes", join({"{\"car_duration_matrix\": [", deepArrays, "]}"}),
       Kind::Mismatch, mismatch("array", "car_duration_matrix", "float64")},
      {"deep arrays never closed", std::string(1000000, '['), Kind::Malformed, End},
      {"deep arrays closed by a brace", skipped(join({std::string(deep, '['), "}"})), Kind::Malformed,
       invalid("'}'", "looking for beginning of value")},
      {"deep mismatch then malformed", join({"{\"starts\": [", deepArrays, "], \"x\": [1,]}"}),
       Kind::Malformed, invalid("']'", "looking for beginning of value")},

      // Huge keys and strings.
      {"a 16 MiB key", join({"{\"", sixteenMiB, "\": 1, \"num_plans_to_create\": 1}"}), Kind::Solution,
       plansOf("[null]")},
      {"a 16 MiB string", skipped(join({"\"", sixteenMiB, "\""})), Kind::Solution, NoCouriers},
      {"a 1 MiB key of escapes", join({"{\"", repeated("\\u0041", std::size_t{1} << 20), "\": 1}"}),
       Kind::Solution, NoCouriers},
      {"a key written in escapes",
       R"({"\u0073\u0074\u0061\u0072\u0074\u0073": [7], "num_plans_to_create": 1})", Kind::Solution,
       plansOf("[[7]]")},
      {"a 16 MiB key one letter from a field",
       join({"{\"starts", sixteenMiB, "\": [7], \"num_plans_to_create\": 1}"}), Kind::Solution,
       plansOf("[null]")},
      {"a 16 MiB key never closed", join({"{\"", sixteenMiB}), Kind::Malformed, End},
      {"a control character after 16 MiB", skipped(join({"\"", sixteenMiB, "\x01\""})), Kind::Malformed,
       invalid("'\\x01'", "in string literal")},
      {"a 16 MiB string where a list goes", join({"{\"starts\": \"", sixteenMiB, "\"}"}), Kind::Mismatch,
       mismatch("string", "starts", "[]int64")},

      // NUL inside the text: the text ends at the first one.
      {"NUL after the document", bytes("{\"num_plans_to_create\": 1}\0{]"), Kind::Solution,
       plansOf("[null]")},
      {"NUL inside an array", bytes("{\"starts\": [1\0]}"), Kind::Malformed, End},
      {"NUL inside a string", bytes("{\"x\": \"a\0\"}"), Kind::Malformed, End},
      {"NUL first", bytes("\0{}"), Kind::Malformed, End},
      {"escaped NUL is a character", skipped(R"("\u0000")"), Kind::Solution, NoCouriers},
  };
}

// Recognises the two forms of a malformed answer. Searching backwards from position 0 can match at
// the very start alone, so this is a prefix test that does not scan a long text. It ties the kind
// of a row to its wording, beyond the equality check.
bool isMalformedText(const std::string& text) {
  return text == End || text.rfind("invalid character ", 0) == 0;
}

TEST(Conformance, EachTextIsPlannedRefusedOrReportedMalformed) {
  // The vector returned here lives until the loop ends, so the references bound to each row stay
  // valid, and the long texts stay in memory for the whole test.
  for (const auto& [name, text, kind, expected] : conformanceCases()) {
    // The expectations below let the loop go on after a failure, so the name of the row has to go
    // with each message.
    SCOPED_TRACE(name);
    // Opened before the call so that it takes the log lines, and made anew for each row so that
    // the text of one document cannot pass for that of the next.
    StandardOutputCapture capture;
    // The entry point takes a non-const pointer, hence the cast. It gets no length, so a text with
    // a NUL inside ends there for the library although the std::string goes on.
    char* result = GOInsertionHeuristics(const_cast<char*>(text.c_str()));
    // The answer is copied before the buffer is released. The caller owns the buffer and gives it
    // back with free, not delete.
    const std::string answer = result;
    std::free(result);
    // Comes before the first expectation, so a failure that gtest prints is not swallowed by the
    // capture or mixed into the log text compared below.
    capture.restore();
    EXPECT_EQ(answer, expected);
    switch (kind) {
      case Kind::Solution:
        EXPECT_EQ(answer.front(), '{');
        // A prefix is compared because the time that follows "finished in" differs from run to
        // run. The two lines have to be the first output, in this order.
        EXPECT_EQ(capture.text().rfind("insertion started\ninsertion finished in ", 0), 0u);
        break;
      case Kind::Malformed:
        EXPECT_TRUE(isMalformedText(answer)) << answer;
        // The log has to be empty, not just short: "insertion started" would mean that planning
        // began on a text that was not decoded.
        EXPECT_EQ(capture.text(), "");
        break;
      case Kind::Mismatch:
        // The equality above has already fixed the text; this catches a row whose kind was set
        // wrongly. It also holds for mismatches at the top level, whose wording differs after
        // these words.
        EXPECT_EQ(answer.rfind("cannot decode ", 0), 0u) << answer;
        EXPECT_EQ(capture.text(), "");
        break;
    }
  }
}

}  // namespace
