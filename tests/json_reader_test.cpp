/*
 * Checks the JSON reader on three things: which texts it accepts and where and with what message
 * it refuses the others, how it decodes keys, and what integer or double a number's text becomes.
 * Tables of texts go through small helpers that peek, read and then finish, and a reader that has
 * failed once keeps that failure through the later calls. The reader bounded by a length is held
 * to the one for NUL-terminated text by comparing their results on the same bytes. Doubles are
 * compared bit by bit with literals or with std::from_chars.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact_bytes.h"

namespace {

// Reads one whole value as the decoder's skipping does; "" when well formed,
// else the reader's message.
template <typename Reader>
std::string readWhole(Reader reader) {
  // The results of both calls can be dropped because the reader keeps its first error: finish()
  // after a failed skip does not replace the message.
  reader.skipValue();
  reader.finish();
  return reader.error().value_or("");
}
// Overload resolution prefers this plain function for literals and c_str(). Without it the
// template would take Reader to be const char*, which has no skipValue().
std::string readWhole(const char* text) { return readWhole(JsonReader(text)); }

// What a reader makes of a text: the message and where it stands, "" and
// the end for a well-formed one.
template <typename Reader>
std::pair<std::string, std::size_t> verdict(Reader reader) {
  reader.skipValue();
  reader.finish();
  // The place of a failure comes from errorOffset(), the end of a good text from offset().
  // Comparing it as well tells apart two readers that give the same message, such as an unexpected
  // end, at different bytes.
  return {reader.error().value_or(""), reader.failed() ? reader.errorOffset() : reader.offset()};
}

// The bytes read in place by the bounded reader give what the C text of
// the same bytes gives, both from a block of exactly their size and from
// the start of a longer text whose further bytes it must not see.
void expectBytesReadAsTheCText(const std::string& text, std::size_t length) {
  // length must not exceed text.size(): substr would quietly clamp it, but the bounded readers
  // below are given length itself and would be promised bytes that do not exist.
  const std::string cText = text.substr(0, length);
  const auto expected = verdict(JsonReader(cText.c_str()));
  const ExactBytes exact(cText);
  // The two runs catch different mistakes. In the exact block a read too far leaves the block,
  // where a memory checker can notice it; in the longer text it finds real characters, which can
  // change the verdict.
  EXPECT_EQ(verdict(BoundedJsonReader(exact.view().data(), length)), expected) << length << " of " << text;
  EXPECT_EQ(verdict(BoundedJsonReader(text.data(), length)), expected) << length << " of " << text;
}

struct FormCase {
  // Also serves as the test's name once it is reduced to letters, digits and underscores, so it
  // must stay unique in the table even after that.
  const char* name;
  std::string text;
  const char* expected;  // "" for well formed
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FormCase. It makes a failing case show its name instead of the struct's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The message depends on what the reader was in the middle of. "1." is a cut-off number and so an
// unexpected end, while "1.e5" fails at the 'e'. "01" is the complete value 0 with a stray '1'
// behind it, hence the top-level message. Lone surrogates and bytes that are not UTF-8 count as
// well formed inside strings.
const FormCase formCases[] = {
    {"null literal", "null", ""},
    {"true literal", "true", ""},
    {"false literal", "false", ""},
    {"nested mixture", R"( [1, 2.5e-3, -0, "a\u00e9", {"k": [ ], "l": {}}, true, null] )", ""},
    {"whitespace of every kind", " \t\r\n{ \"a\" \n:\t[ 1 ,\r2 ] } \n", ""},
    {"exponent forms", "[1E+2, 1e-2, 0e0, -0.0e-0, 1.5E3]", ""},
    {"every simple escape", R"("\" \\ \/ \b \f \n \r \t")", ""},
    {"lone high surrogate", R"("\ud800")", ""},
    {"lone low surrogate before high", R"("\udc00\ud800")", ""},
    {"raw bytes that are not UTF-8", "\"\xff\xfe\xc3\x28\"", ""},
    {"delete character in a string", "\"\x7f\"", ""},
    {"long string crossing word reads",
     std::string("\"").append(100, 'x').append("\\n").append(13, 'y').append("\""), ""},
    {"empty text", "", "unexpected end of JSON input"},
    {"whitespace only", " \n\t ", "unexpected end of JSON input"},
    {"trailing comma in array", "[1,]", "invalid character ']' looking for beginning of value"},
    {"leading comma in array", "[,1]", "invalid character ',' looking for beginning of value"},
    {"missing colon", R"({"a" 1})", "invalid character '1' after object key"},
    {"missing comma between members", R"({"a":1 "b":2})",
     "invalid character '\"' after object key:value pair"},
    {"missing comma between elements", "[1 2]", "invalid character '2' after array element"},
    {"number as key", "{1:2}", "invalid character '1' looking for beginning of object key string"},
    {"trailing comma in object", R"({"a":1,})",
     "invalid character '}' looking for beginning of object key string"},
    {"member without value", R"({"a":})", "invalid character '}' looking for beginning of value"},
    {"leading zero", "01", "invalid character '1' after top-level value"},
    {"second value", "null null", "invalid character 'n' after top-level value"},
    {"point without digits", "1.", "unexpected end of JSON input"},
    {"point before exponent", "1.e5", "invalid character 'e' after decimal point in numeric literal"},
    {"exponent without digits", "1e+]", "invalid character ']' in exponent of numeric literal"},
    {"minus alone", "-", "unexpected end of JSON input"},
    {"minus before letter", "-a", "invalid character 'a' in numeric literal"},
    {"plus sign", "+1", "invalid character '+' looking for beginning of value"},
    {"leading point", ".5", "invalid character '.' looking for beginning of value"},
    {"not a number", "NaN", "invalid character 'N' looking for beginning of value"},
    {"cut literal", "tru", "unexpected end of JSON input"},
    {"wrong letter in literal", "trUe", "invalid character 'U' in literal true (expecting 'u')"},
    {"wrong letter in null", "nul1", "invalid character '1' in literal null (expecting 'l')"},
    {"unclosed string", "\"abc", "unexpected end of JSON input"},
    {"control character in string", "\"a\x01\"", "invalid character '\\x01' in string literal"},
    {"line feed in string", "\"a\nb\"", "invalid character '\\n' in string literal"},
    {"unknown escape", R"("\x")", "invalid character 'x' in string escape code"},
    {"bad hex digit", R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
    {"unclosed array", "[1,2", "unexpected end of JSON input"},
    {"unclosed object", R"({"a":[1])", "unexpected end of JSON input"},
    {"single quotes", "'a'", "invalid character '\\'' looking for beginning of value"},
    {"byte order mark", "\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
    {"form feed is no whitespace", "\f null", "invalid character '\\x0c' looking for beginning of value"},
    {"raw non-ASCII outside strings", "[\xc3\xa9]",
     "invalid character '\\xc3' looking for beginning of value"},
};

class WellFormedness : public testing::TestWithParam<FormCase> {};

TEST_P(WellFormedness, ReportsTheFirstOffendingCharacter) {
  // No text in the table holds a NUL, so the C string and the byte block carry the same content
  // and one expected message serves both readers.
  EXPECT_EQ(readWhole(GetParam().text.c_str()), GetParam().expected) << GetParam().text;
  const ExactBytes bytes(GetParam().text);
  EXPECT_EQ(readWhole(BoundedJsonReader(bytes.view().data(), bytes.view().size())), GetParam().expected);
}

// Each text cut at every length: the bounded reader ends where the C text's NUL would stand.
TEST_P(WellFormedness, BytesGiveTheCTextsAnswerAtEveryLength) {
  // The bound is inclusive, so the empty cut and the whole text are tried too. For "true" the cuts
  // are "", "t", "tr", "tru" and "true".
  for (std::size_t length = 0; length <= GetParam().text.size(); ++length) {
    expectBytesReadAsTheCText(GetParam().text, length);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, WellFormedness, testing::ValuesIn(formCases),
                         [](const testing::TestParamInfo<FormCase>& info) {
                           // GoogleTest accepts no spaces or punctuation in these names, so "raw
                           // bytes that are not UTF-8" becomes "raw_bytes_that_are_not_UTF_8". The
                           // names are plain ASCII, which matters because std::isalnum must not be
                           // given a negative char.
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(c) ? c : '_';
                           return name;
                         });

TEST(JsonReader, NullPointerReadsAsTheEmptyText) {
  JsonReader reader(nullptr);
  // The error is already present after peek(), with no attempt to read a value.
  EXPECT_EQ(reader.peek(), JsonKind::None);
  EXPECT_EQ(reader.error(), "unexpected end of JSON input");
}

TEST(JsonReader, TextEndsAtTheFirstNul) {
  // The explicit lengths keep the NUL and what follows it in the string; converting the bare
  // literal would stop at the NUL and leave nothing behind it to ignore.
  const std::string complete("[1]\0 garbage", 12);
  EXPECT_EQ(readWhole(complete.c_str()), "");
  // After the comma an element is still due, so the NUL counts as the end of the input and not as
  // an invalid character.
  const std::string cut("[1,\0 2]", 7);
  EXPECT_EQ(readWhole(cut.c_str()), "unexpected end of JSON input");
  const std::string inString("\"ab\0c\"", 6);
  EXPECT_EQ(readWhole(inString.c_str()), "unexpected end of JSON input");
}

// Cuts that the word-at-a-time scans of digits and strings and the literal
// and escape reads straddle: none sees a byte past the length.
TEST(BoundedJsonReader, ScansStopAtTheLength) {
  const std::string texts[] = {
      "[12345678901234567890123, 1.2345678901234567e+300, -0.000000000001]",
      R"(["abcdefghijklmnopqrstuvwxyz0123456789", "\u00e9\ud83d\ude00\n", "x"])",
      R"({"abcdefghijklmnop": true, "\u0041BCDEFGHIJ": false, "k": null})",
      "[true, false, null]   \n\t  ",
  };
  for (const std::string& text : texts) {
    for (std::size_t length = 0; length <= text.size(); ++length) expectBytesReadAsTheCText(text, length);
  }
}

TEST(BoundedJsonReader, EndsAtANulAmongTheBytes) {
  const std::string texts[] = {std::string("[1]\0 garbage", 12), std::string("[1,\0 2]", 7),
                               std::string("\"ab\0c\"", 6), std::string("\0", 1)};
  for (const std::string& text : texts) {
    const ExactBytes bytes(text);
    // The bounded reader is given the full size, NUL included, and must still end where the C text
    // ends.
    EXPECT_EQ(verdict(BoundedJsonReader(bytes.view().data(), text.size())),
              verdict(JsonReader(text.c_str())));
    // text() ends there too: for the first text it is the 3 bytes "[1]" out of 12, and for the
    // lone NUL it is empty.
    EXPECT_EQ(BoundedJsonReader(bytes.view().data(), text.size()).text(), std::string_view(text.c_str()));
  }
  EXPECT_EQ(readWhole(BoundedJsonReader(nullptr, 0)), "unexpected end of JSON input");
}

TEST(JsonReader, KeepsTheFirstErrorAndStopsThere) {
  JsonReader reader("[1 x");
  ASSERT_EQ(reader.peek(), JsonKind::Array);
  ASSERT_TRUE(reader.enterArray());
  ASSERT_EQ(reader.peek(), JsonKind::Number);
  JsonNumber number;
  ASSERT_TRUE(reader.readNumber(number));
  // The element 1 was read without trouble; the fault shows only here, where a comma or a closing
  // bracket is due and 'x' stands. The calls after it must fail without touching the message.
  EXPECT_FALSE(reader.nextElement());
  EXPECT_EQ(reader.peek(), JsonKind::None);
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(reader.error(), "invalid character 'x' after array element");
}

TEST(JsonReader, DeepNestingNeedsNoRecursion) {
  const std::size_t depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(readWhole(arrays.c_str()), "");

  // Objects get their own run because each level has a key to pass before the next one opens. Two
  // levels would read {"a":{"a":1}}.
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += '1';
  objects.append(depth, '}');
  EXPECT_EQ(readWhole(objects.c_str()), "");

  const std::string unclosed(1000000, '[');
  EXPECT_EQ(readWhole(unclosed.c_str()), "unexpected end of JSON input");

  // Judging the '}' takes knowledge of the innermost open container, so the record of the nesting
  // must still be right 100000 levels down.
  const std::string mismatched = std::string(depth, '[') + "1}";
  EXPECT_EQ(readWhole(mismatched.c_str()), "invalid character '}' after array element");
}

struct KeyCase {
  std::string text;  // an object with one member whose value is 0
  std::string key;
};

TEST(JsonReader, DecodesEscapesInKeys) {
  const KeyCase cases[] = {
      {R"({"starts":0})", "starts"},
      {R"({"st\u0061rts":0})", "starts"},
      {R"({"\u0053TARTS":0})", "STARTS"},
      {R"({"\"\\\/\b\f\n\r\t":0})", "\"\\/\b\f\n\r\t"},
      {R"({"\ud83d\ude00":0})", "\xf0\x9f\x98\x80"},
      {R"({"\ud800x":0})", "\xed\xa0\x80x"},
      {R"({"\ud800\ud800\udc00":0})", "\xed\xa0\x80\xf0\x90\x80\x80"},
      {R"({"\u0000":0})", std::string(1, '\0')},
      {R"({"\u00e9\u20ac":0})", "\xc3\xa9\xe2\x82\xac"},
      {std::string("{\"").append(40, 'k').append("\\u0041").append(20, 'z').append("\":0}"),
       std::string(40, 'k').append("A").append(20, 'z')},
      {"{\"\xff\xfe\" : 0}", "\xff\xfe"},
  };
  for (const auto& [text, expected] : cases) {
    JsonReader reader(text.c_str());
    ASSERT_EQ(reader.peek(), JsonKind::Object) << text;
    ASSERT_TRUE(reader.enterObject()) << text;
    std::string_view key;
    ASSERT_TRUE(reader.readKey(key)) << text << ": " << reader.error().value_or("");
    EXPECT_EQ(key, expected) << text;
    // The colon needs no call of its own: the value follows directly on readKey(), even with
    // spaces around the colon.
    EXPECT_TRUE(reader.skipValue()) << text;
    // False is the regular end of the object here, though it can also mean an error. That finish()
    // succeeds afterwards tells the two apart.
    EXPECT_FALSE(reader.nextMember()) << text;
    EXPECT_TRUE(reader.finish()) << text;
  }
}

// A successful finish() shows that the number took up the whole text, so stopping after the 2 of
// "2e0" would be noticed. The checks are EXPECT because GoogleTest's ASSERT macros need a function
// returning void.
JsonNumber readOneNumber(const std::string& text) {
  JsonReader reader(text.c_str());
  JsonNumber number;
  EXPECT_EQ(reader.peek(), JsonKind::Number) << text;
  EXPECT_TRUE(reader.readNumber(number)) << text;
  EXPECT_TRUE(reader.finish()) << text << ": " << reader.error().value_or("");
  return number;
}

struct IntegerCase {
  std::string text;
  bool fits;
  // Used only when fits is true.
  std::int64_t value;
};

TEST(JsonNumbers, IntegersAreJudgedFromTheirOwnText) {
  // The spelling decides: 2.0 and 2e0 are whole numbers but refused as integers. On both sides the
  // last value that fits stands beside the first that does not. 18446744073709551616 is 2^64,
  // which would wrap to 0 in unsigned 64-bit arithmetic and look harmless.
  const IntegerCase cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"-17", true, -17},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"2.0", false, 0},
      {"2e0", false, 0},
      {"2E+0", false, 0},
      {"0.5", false, 0},
      {std::string(1000000, '7'), false, 0},
  };
  for (const auto& [text, fits, value] : cases) {
    const JsonNumber number = readOneNumber(text);
    EXPECT_EQ(number.text, text);
    // No fitting case has the value 12345, so it shows whether a refused conversion wrote to its
    // output all the same.
    std::int64_t result = 12345;
    // One text is a million digits long, so messages show only the first 40 characters.
    EXPECT_EQ(numberToInt64(number, result), fits) << text.substr(0, 40);
    EXPECT_EQ(result, fits ? value : 12345) << text.substr(0, 40);
  }
}

// The decoder's path: readDouble, which converts short decimals itself.
bool readAsDouble(const std::string& text, double& out) {
  JsonReader reader(text.c_str());
  EXPECT_EQ(reader.peek(), JsonKind::Number) << text;
  // A number out of range is no reader error: readDouble() returns false and hands its text out in
  // refused, and the reader can go on, so finish() still succeeds. For a number that fits, refused
  // stays empty.
  std::string_view refused;
  const bool fits = reader.readDouble(out, refused);
  EXPECT_FALSE(reader.failed()) << text << ": " << reader.error().value_or("");
  EXPECT_TRUE(reader.finish()) << text;
  EXPECT_EQ(refused, fits ? std::string_view() : std::string_view(text)) << text;
  return fits;
}

// Comparing with == would take -0.0 for 0.0; the bits differ in the sign.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

struct FloatCase {
  std::string text;
  bool fits;
  double value;
};

TEST(JsonNumbers, FloatsCoverTheWholeFloat64Range) {
  // The digits alone are 10^500, far beyond a double, but the exponent brings the value back to
  // exactly 1. Overflow can therefore not be judged from the count of digits.
  const std::string longOne = std::string("1").append(500, '0').append("e-500");
  const std::string tinyFraction = std::string("0.").append(1000000, '0').append("1");
  // Too large is refused, too small is not: 1e309 does not fit, while 2e-324, less than half the
  // smallest subnormal, becomes zero, and -1e-400 keeps its sign as -0.0. 9007199254740993 is 2^53
  // + 1, halfway between two doubles, and goes down to the even one; 9007199254740995 goes up to
  // 9007199254740996 by the same rule.
  const FloatCase cases[] = {
      {"90", true, 90.0},
      {"90.9", true, 90.9},
      {"9e1", true, 90.0},
      {"1234.5", true, 1234.5},
      {"1234.5678901234567", true, 1234.5678901234567},
      {"-0.1", true, -0.1},
      {"1e308", true, 1e308},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"1e309", false, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1e99999999999999999999999", false, 0},
      {std::string(400, '9'), false, 0},
      {"5e-324", true, 5e-324},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      {"1e-400", true, 0.0},
      {"2e-324", true, 0.0},
      {"-1e-400", true, -0.0},
      {"1e-99999999999999999999999", true, 0.0},
      {"0e999999999", true, 0.0},
      {"-0", true, -0.0},
      {"-0.0", true, -0.0},
      {"0.000", true, 0.0},
      {"9007199254740993", true, 9007199254740992.0},
      {"9007199254740995", true, 9007199254740996.0},
      {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
      {"0.1000000000000000055511151231257827", true, 0.1},
      {longOne, true, 1.0},
      {tinyFraction, true, 0.0},
  };
  for (const auto& [text, fits, value] : cases) {
    const JsonNumber number = readOneNumber(text);
    // Both routes are tried on each text, numberToDouble() on a number already read and
    // readDouble() on the reader. Both must leave 12345 in place when they refuse.
    double general = 12345;
    EXPECT_EQ(numberToDouble(number, general), fits) << text.substr(0, 40);
    double decoded = 12345;
    EXPECT_EQ(readAsDouble(text, decoded), fits) << text.substr(0, 40);
    const double expected = fits ? value : 12345;
    EXPECT_EQ(bitsOf(general), bitsOf(expected)) << text.substr(0, 40) << " gave " << general;
    EXPECT_EQ(bitsOf(decoded), bitsOf(expected)) << text.substr(0, 40) << " gave " << decoded;
  }
}

// The reference conversion. It expects from_chars to use up the whole text without a range error,
// so callers must keep to values a double can hold.
double fromChars(const std::string& text) {
  double value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(code, std::errc{}) << text;
  EXPECT_EQ(end, text.data() + text.size()) << text;
  return value;
}

// Plain decimals of every length the reader converts itself (up to 15
// digits by one exact division, 16 to 19 by the 128-bit product) and some
// beyond, signed, with and without exponents, must give the very double
// that from_chars gives.
TEST(JsonNumbers, ShortDecimalsAgreeWithFromChars) {
  // The C++ standard fixes the sequence of this engine, and the code draws from it with % instead
  // of a library distribution, so a failing text comes up again on the next run.
  std::mt19937_64 random(20240607);
  auto digitsOf = [&](std::size_t count) {
    std::string digits;
    for (std::size_t d = 0; d < count; ++d) digits += static_cast<char>('0' + random() % 10);
    return digits;
  };
  for (std::size_t i = 0; i < 600000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    // Up to 11 digits before the point and 11 after it make at most 22, beyond the 19 the reader
    // converts itself. A count of 0 writes a single '0', and longer integers begin with 1 to 9,
    // because JSON allows no leading zeros.
    const std::size_t integerDigits = random() % 12;
    if (integerDigits == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + random() % 9);
      text += digitsOf(integerDigits - 1);
    }
    const std::size_t fractionDigits = random() % 12;
    if (fractionDigits > 0) text.append(".").append(digitsOf(fractionDigits));
    // The cast comes before the subtraction, so exponents run from -40 to 40; in unsigned
    // arithmetic the negative ones would wrap.
    if (random() % 5 == 0) text.append("e").append(std::to_string(static_cast<int>(random() % 81) - 40));

    const double reference = fromChars(text);
    double decoded = 0;
    // ASSERT ends the test at the first bad text, where EXPECT could print a failure for each of
    // the 600000.
    ASSERT_TRUE(readAsDouble(text, decoded)) << text;
    ASSERT_EQ(bitsOf(decoded), bitsOf(reference)) << text;
    double general = 0;
    ASSERT_TRUE(numberToDouble(readOneNumber(text), general)) << text;
    ASSERT_EQ(bitsOf(general), bitsOf(reference)) << text;
  }
}

std::string decimalText(std::uint64_t mantissa, int exponent10) {
  return std::to_string(mantissa).append("e").append(std::to_string(exponent10));
}

// Every power of ten the 128-bit product covers, with mantissas of every
// length up to 19 digits, against from_chars.
TEST(JsonNumbers, ProductPathCoversItsWholeRange) {
  std::mt19937_64 random(7);
  std::size_t converted = 0;
  for (int exponent10 = -27; exponent10 <= 55; ++exponent10) {
    for (int i = 0; i < 4000; ++i) {
      const int digits = 1 + static_cast<int>(random() % 19);
      // limit becomes 10^digits, at most 10^19, which still fits 64 unsigned bits. With 3 digits
      // the mantissa lies between 0 and 999, so it may be shorter than asked for, or 0.
      std::uint64_t limit = 1;
      for (int d = 0; d < digits; ++d) limit *= 10;
      const std::uint64_t mantissa = random() % limit;
      double value = 0;
      ASSERT_TRUE(shortDecimalToDouble(mantissa, exponent10, false, value))
          << decimalText(mantissa, exponent10);
      ASSERT_EQ(bitsOf(value), bitsOf(fromChars(decimalText(mantissa, exponent10))))
          << decimalText(mantissa, exponent10);
      ++converted;
    }
  }
  double value = 0;
  // One step outside -27 to 55 on either side the function must refuse instead of giving an
  // approximate value.
  EXPECT_FALSE(shortDecimalToDouble(1, -28, false, value));
  EXPECT_FALSE(shortDecimalToDouble(1, 56, false, value));
  // The sign is an argument of its own because a mantissa of 0 cannot carry it.
  EXPECT_TRUE(shortDecimalToDouble(0, 0, true, value));
  EXPECT_EQ(bitsOf(value), bitsOf(-0.0));
  // The powers from -27 to 55 are 27 + 1 + 55 = 83.
  EXPECT_EQ(converted, 83u * 4000u);
}

// Decimals that lie exactly halfway between two doubles round to the even
// one: odd multiples of half an ulp around 2^53, scaled by powers of ten
// where they still fit 19 digits.
TEST(JsonNumbers, ProductPathRoundsHalfwayToEven) {
  // __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
  __extension__ typedef unsigned __int128 UInt128;
  std::size_t ties = 0;
  for (int exponent10 = -4; exponent10 <= 23; ++exponent10) {
    for (std::uint64_t k = 1; k < 4000; k += 2) {
      // Doubles in [2^53, 2^54) are 2 apart, so (2^53 + k) * 2^s lies halfway
      // for odd k; written as mantissa * 10^exponent10, mantissa an integer.
      for (int s = -4; s <= 30; ++s) {
        const UInt128 tie = (UInt128{1} << 53) + k;
        UInt128 mantissa = 0;
        if (exponent10 >= 0) {
          // tie * 2^s / 10^exponent10 must be an integer.
          UInt128 power = 1;
          for (int e = 0; e < exponent10; ++e) power *= 10;
          // tie is odd, so halving it leaves no integer.
          if (s < 0) continue;
          // Below 2^84, so the shift cannot overflow. With k = 3, s = 1 and exponent10 = 1 it is
          // 18014398509481990, and dividing by 10 gives the mantissa 1801439850948199.
          const UInt128 scaled = tie << s;
          if (scaled % power != 0) continue;
          mantissa = scaled / power;
        } else {
          // tie * 2^s * 10^-exponent10 must be an integer.
          if (s > 0) continue;
          UInt128 scaled = tie;
          for (int e = 0; e < -exponent10; ++e) scaled *= 10;  // below 2^68
          // tie is odd, so each factor of ten brings just one factor of two, and exponent10 = -1
          // leaves only s = 0 and s = -1. With k = 1 and s = -1 the mantissa is 45035996273704965,
          // meaning 4503599627370496.5, halfway between two neighbouring doubles.
          if (scaled % (UInt128{1} << -s) != 0) continue;
          mantissa = scaled >> -s;
        }
        // 10^19 is the first number of 20 digits. Staying below it also makes the cast to 64 bits
        // lossless.
        if (mantissa >= UInt128{10000000000000000000u}) continue;
        const auto m = static_cast<std::uint64_t>(mantissa);
        double value = 0;
        ASSERT_TRUE(shortDecimalToDouble(m, exponent10, false, value)) << decimalText(m, exponent10);
        ASSERT_EQ(bitsOf(value), bitsOf(fromChars(decimalText(m, exponent10)))) << decimalText(m, exponent10);
        ++ties;
      }
    }
  }
  // Most combinations may be skipped by the conditions above; this makes sure that enough ties
  // were really compared.
  EXPECT_GT(ties, 1000u);
}

TEST(JsonReader, QuotesCharactersForMessages) {
  // Between the single quotes a double quote stands bare, while the single quote and the backslash
  // are escaped. '\xff' is negative where char is signed and must still show as just the two
  // digits ff.
  const std::pair<char, const char*> cases[] = {
      {'a', "'a'"},      {'}', "'}'"},        {'"', "'\"'"},       {'\'', "'\\''"},
      {'\\', "'\\\\'"},  {'\n', "'\\n'"},     {'\t', "'\\t'"},     {'\r', "'\\r'"},
      {'\0', "'\\x00'"}, {'\x7f', "'\\x7f'"}, {'\xff', "'\\xff'"},
  };
  for (const auto& [character, expected] : cases) EXPECT_EQ(quoteCharacter(character), expected);
}

}  // namespace
