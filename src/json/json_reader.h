#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The kind of a JSON value, told by its first character. None stands for a
// character that cannot begin a value; the reader has then failed.
enum class JsonKind : std::uint8_t { None, Object, Array, String, Number, True, False, Null };

// A number as written: its own text and, when short enough, its digits as
// an integer. value = (negative ? -1 : 1) * mantissa * 10^exponent10 holds
// whenever digitCount <= 19 (the mantissa cannot have wrapped then).
struct JsonNumber {
  std::string_view text;
  std::uint64_t mantissa = 0;
  std::int64_t exponent10 = 0;   // explicit exponent minus fraction digits, saturated
  std::uint64_t digitCount = 0;  // digits before and after the point, leading zeros included
  bool negative = false;
  bool plainInteger = false;  // no fraction, no exponent
};

namespace decimal_detail {

__extension__ typedef unsigned __int128 UInt128;

struct ScaledPowerOfFive {
  std::uint64_t high;
  std::uint64_t low;
};

constexpr int SmallestPower = -27;
constexpr int LargestPower = 55;

// 5^q times a power of two, in [2^127, 2^128): exact for q >= 0, rounded
// up for q < 0. Within these bounds the truncated 128-bit product below
// never needs a third word.
constexpr ScaledPowerOfFive scaledPowerOfFive(int q) {
  UInt128 scaled = 0;
  if (q >= 0) {
    scaled = 1;
    for (int i = 0; i < q; ++i) scaled *= 5;
    while (scaled < (UInt128{1} << 127)) scaled <<= 1;
  } else {
    std::uint64_t divisor = 1;  // 5^27 < 2^63
    for (int i = 0; i < -q; ++i) divisor *= 5;
    int z = 0;
    while ((UInt128{1} << z) < divisor) ++z;
    // floor(2^(z + 127) / divisor) + 1, by long division.
    std::uint64_t remainder = 1;
    for (int bit = 0; bit < z + 127; ++bit) {
      remainder <<= 1;
      scaled <<= 1;
      if (remainder >= divisor) {
        remainder -= divisor;
        scaled |= 1;
      }
    }
    scaled += 1;
  }
  return {static_cast<std::uint64_t>(scaled >> 64), static_cast<std::uint64_t>(scaled)};
}

inline constexpr auto ScaledPowersOfFive = [] {
  std::array<ScaledPowerOfFive, LargestPower - SmallestPower + 1> table{};
  for (int q = SmallestPower; q <= LargestPower; ++q)
    table[static_cast<std::size_t>(q - SmallestPower)] = scaledPowerOfFive(q);
  return table;
}();

}  // namespace decimal_detail

// The correctly rounded double of (negative ? -1 : 1) * mantissa * 10^exponent10
// for a mantissa of up to 19 digits and a power of ten in [-27, 55], by the
// Eisel-Lemire method: a 128-bit product with 5^q that is exact enough to
// round from. False outside those bounds; from_chars then decides.
inline bool shortDecimalToDouble(std::uint64_t mantissa, std::int64_t exponent10, bool negative,
                                 double& out) {
  using decimal_detail::UInt128;
  if (exponent10 < decimal_detail::SmallestPower || exponent10 > decimal_detail::LargestPower) return false;
  const auto q = static_cast<int>(exponent10);
  const std::uint64_t sign = static_cast<std::uint64_t>(negative) << 63;
  if (mantissa == 0) {
    out = std::bit_cast<double>(sign);
    return true;
  }
  const int leadingZeros = std::countl_zero(mantissa);
  const std::uint64_t normalized = mantissa << leadingZeros;
  const auto& power =
      decimal_detail::ScaledPowersOfFive[static_cast<std::size_t>(q - decimal_detail::SmallestPower)];
  const UInt128 first = static_cast<UInt128>(normalized) * power.high;
  std::uint64_t low = static_cast<std::uint64_t>(first);
  std::uint64_t high = static_cast<std::uint64_t>(first >> 64);
  // 52 stored bits, the implicit one, a rounding bit and one that the
  // normalisation below may drop: only when all bits past those are ones
  // can the lower half of 5^q change the outcome.
  constexpr std::uint64_t precisionMask = ~std::uint64_t{0} >> 55;
  if ((high & precisionMask) == precisionMask) {
    const UInt128 second = static_cast<UInt128>(normalized) * power.low;
    const auto secondHigh = static_cast<std::uint64_t>(second >> 64);
    low += secondHigh;
    if (secondHigh > low) ++high;
  }
  const int upperBit = static_cast<int>(high >> 63);
  const int shift = upperBit + 64 - 52 - 3;
  std::uint64_t significand = high >> shift;
  // floor(log2(10^q)) + 63, plus the exponent bias. Within the bounds on q
  // and the mantissa, 1e-27 <= value < 1e74: always a normal double.
  const int biasedExponent = (((152170 + 65536) * q) >> 16) + 63 + upperBit - leadingZeros + 1023;
  // A product that dropped only zeros lies exactly halfway: round to even.
  if (low <= 1 && q >= -4 && q <= 23 && (significand & 3) == 1 && (significand << shift) == high) {
    significand &= ~std::uint64_t{1};
  }
  significand = (significand + (significand & 1)) >> 1;
  // The implicit bit lands in the exponent field, so a rounding carry to
  // 2^53 moves the exponent up by itself.
  const std::uint64_t bits = (static_cast<std::uint64_t>(biasedExponent - 1) << 52) + significand;
  out = std::bit_cast<double>(sign | bits);
  return true;
}

// The correctly rounded double of any number text; false when it lies beyond
// the float64 range. An underflow is no failure: it gives 0 with the sign.
bool decimalTextToDouble(std::string_view text, double& out);

// False when the number does not fit a float64.
inline bool numberToDouble(const JsonNumber& number, double& out) {
  if (number.digitCount <= 19 &&
      shortDecimalToDouble(number.mantissa, number.exponent10, number.negative, out)) {
    return true;
  }
  return decimalTextToDouble(number.text, out);
}

// False unless the number is written without fraction and exponent and lies
// within int64.
inline bool numberToInt64(const JsonNumber& number, std::int64_t& out) {
  constexpr std::uint64_t int64Max = 9223372036854775807u;
  if (!number.plainInteger || number.digitCount > 19) return false;
  if (number.negative) {
    if (number.mantissa > int64Max + 1) return false;
    out = static_cast<std::int64_t>(0 - number.mantissa);  // modular; 2^63 gives INT64_MIN
  } else {
    if (number.mantissa > int64Max) return false;
    out = static_cast<std::int64_t>(number.mantissa);
  }
  return true;
}

// Keys match exactly first, then differing only in the case of ASCII letters.
inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The JSON kind as a mismatch message names it.
inline const char* kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Object:
      return "object";
    case JsonKind::Array:
      return "array";
    case JsonKind::String:
      return "string";
    case JsonKind::Number:
      return "number";
    case JsonKind::True:
    case JsonKind::False:
      return "boolean";
    case JsonKind::Null:
      return "null";
    case JsonKind::None:
      break;
  }
  return "nothing";
}

// Where a reader's text ends and what reading there gives. A C text ends at
// its NUL, which every scan stops at, so the reader may look at it freely. A
// text given by a length has no NUL after it: the reader sees one at its end
// all the same (and ends it at a NUL within, as the C text would), so that
// both kinds give the same answer for the same bytes while the second never
// reads past its length.
struct NulTerminatedText {
  static constexpr bool bounded = false;
  static char at(const char* p, const char* /*end*/) { return *p; }
};
struct LengthBoundedText {
  static constexpr bool bounded = true;
  static char at(const char* p, const char* end) { return p < end ? *p : '\0'; }
};

// A validating pull reader over one JSON text (RFC 8259). The
// caller walks the structure it expects; anything it does not want goes to
// skipValue, which validates nested values of any depth with a heap stack.
// The first malformed spot is kept as the error; the reader then sits on the
// text's end, so every later call fails at once and loops end.
// The text is only read, never copied.
template <typename Ending>
class BasicJsonReader {
 public:
  // A C text; null reads as the empty text.
  explicit BasicJsonReader(const char* text) requires(!Ending::bounded)
      : begin_(text == nullptr ? "" : text), cursor_(begin_), end_(cursor_ + std::strlen(cursor_)) {}
  // The `size` bytes at `data`, up to a NUL among them.
  BasicJsonReader(const char* data, std::size_t size) requires Ending::bounded
      : begin_(data == nullptr ? "" : data),
        cursor_(begin_),
        end_(endOf(begin_, data == nullptr ? 0 : size)) {}

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return error_; }
  // Bytes from the start of the text to the first malformed spot; valid once failed().
  std::size_t errorOffset() const { return errorOffset_; }
  // Bytes from the start of the text to where the reader stands: after
  // peek(), the first character of the value ahead.
  std::size_t offset() const { return static_cast<std::size_t>(cursor_ - begin_); }
  // Moves to `offset`, which must be one that offset() gave on this text;
  // a reader that failed stays failed.
  void seek(std::size_t offset) {
    if (!failed()) cursor_ = begin_ + offset;
  }
  // The whole text, up to its first NUL.
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  // A fresh reader over the same text standing at `offset` (one that
  // offset() gave), so that parts of one text can be read on several threads.
  BasicJsonReader readerAt(std::size_t offset) const {
    return BasicJsonReader(begin_, begin_ + offset, end_);
  }

  // Skips whitespace and tells the kind of the value there, failing (None)
  // when no value can begin at that character.
  JsonKind peek() {
    skipWhitespace();
    const JsonKind kind = kindByFirstCharacter[static_cast<unsigned char>(at(cursor_))];
    if (kind == JsonKind::None) fail("looking for beginning of value");
    return kind;
  }

  // After peek() == Object: consumes "{"; true when a member follows.
  bool enterObject() {
    ++cursor_;
    skipWhitespace();
    if (at(cursor_) == '"') return true;
    if (at(cursor_) == '}') {
      ++cursor_;
      return false;
    }
    fail("looking for beginning of object key string");
    return false;
  }

  // Reads a member's key and the colon after it. The key has its escapes
  // decoded; it stays valid until the next call on the reader.
  bool readKey(std::string_view& key) {
    const char* start = cursor_ + 1;
    const char* stop = findStringSpecial(start);
    if (at(stop) == '"') {
      key = std::string_view(start, static_cast<std::size_t>(stop - start));
      cursor_ = stop + 1;
    } else if (!readEscapedKey(start, stop, key)) {
      return false;
    }
    skipWhitespace();
    if (at(cursor_) != ':') {
      fail("after object key");
      return false;
    }
    ++cursor_;
    return true;
  }

  // After a member's value: true when another member follows (its key next).
  bool nextMember() {
    skipWhitespace();
    if (at(cursor_) == ',') {
      ++cursor_;
      skipWhitespace();
      if (at(cursor_) == '"') return true;
      fail("looking for beginning of object key string");
      return false;
    }
    if (at(cursor_) == '}') {
      ++cursor_;
      return false;
    }
    fail("after object key:value pair");
    return false;
  }

  // After peek() == Array: consumes "["; true when an element follows.
  bool enterArray() {
    ++cursor_;
    skipWhitespace();
    if (at(cursor_) != ']') return true;
    ++cursor_;
    return false;
  }

  // After an element: true when another element follows.
  bool nextElement() {
    skipWhitespace();
    if (at(cursor_) == ',') {
      ++cursor_;
      return true;
    }
    if (at(cursor_) == ']') {
      ++cursor_;
      return false;
    }
    fail("after array element");
    return false;
  }

  // After peek() == Number: reads and validates the number.
  bool readNumber(JsonNumber& number) {
    const char* p = cursor_;
    number.negative = at(p) == '-';
    p += number.negative;
    std::uint64_t mantissa = 0;
    const char* digits = p;
    if (at(p) == '0') {
      ++p;
    } else if (isDigit(at(p))) {
      p = readDigits(p, mantissa);
    } else {
      return failAt(p, "in numeric literal");
    }
    std::uint64_t digitCount = static_cast<std::uint64_t>(p - digits);
    std::int64_t exponent10 = 0;
    number.plainInteger = true;
    if (at(p) == '.') {
      ++p;
      const char* fraction = p;
      if (!isDigit(at(p))) return failAt(p, "after decimal point in numeric literal");
      p = readDigits(p, mantissa);
      const auto fractionDigits = static_cast<std::uint64_t>(p - fraction);
      digitCount += fractionDigits;
      exponent10 =
          fractionDigits > exponentLimit ? -exponentLimit : -static_cast<std::int64_t>(fractionDigits);
      number.plainInteger = false;
    }
    if ((at(p) | 0x20) == 'e') {
      p = readExponent(p + 1, exponent10);
      if (p == nullptr) return false;
      number.plainInteger = false;
    }
    number.mantissa = mantissa;
    number.exponent10 = exponent10;
    number.digitCount = digitCount;
    number.text = std::string_view(cursor_, static_cast<std::size_t>(p - cursor_));
    cursor_ = p;
    return true;
  }

  // After peek() == Number: reads the number as the nearest double. False
  // when it is malformed (the reader has failed) or beyond the float64 range
  // (`refused` then holds its text). Plain decimals of up to 19 digits, the
  // bulk of a matrix, are converted on the spot; other forms go through
  // readNumber and from_chars.
  [[gnu::always_inline]] bool readDouble(double& out, std::string_view& refused) {
    const char* p = cursor_;
    const bool negative = at(p) == '-';
    p += negative;
    const char* digits = p;
    std::uint64_t mantissa = 0;
    p = readDigits(p, mantissa);
    auto digitCount = static_cast<std::size_t>(p - digits);
    bool plain = digitCount == 1 || (digitCount > 1 && at(digits) != '0');  // JSON has no leading zeros
    std::int64_t exponent10 = 0;
    if (at(p) == '.') {
      const char* fraction = p + 1;
      p = fraction;
      // A single decimal is common in matrices and cheaper byte by byte.
      if (isDigit(at(p))) {
        mantissa = mantissa * 10 + static_cast<unsigned>(at(p) - '0');
        ++p;
        if (isDigit(at(p))) p = readDigits(p, mantissa);
      }
      const auto fractionDigits = static_cast<std::size_t>(p - fraction);
      plain = plain && fractionDigits > 0;
      digitCount += fractionDigits;
      exponent10 = -static_cast<std::int64_t>(fractionDigits);
    }
    if (plain && (at(p) | 0x20) != 'e' && digitCount <= 19) {
      if (digitCount <= 15) {
        // Clinger's exact case: the mantissa (< 10^15) and the power of ten
        // are exact doubles, so the one division rounds correctly.
        const double value = static_cast<double>(mantissa) / exactPowersOfTen[-exponent10];
        out = negative ? -value : value;
        cursor_ = p;
        return true;
      }
      if (shortDecimalToDouble(mantissa, exponent10, negative, out)) {
        cursor_ = p;
        return true;
      }
    }
    return readGeneralDouble(out, refused);
  }

  // After peek() == True, False or Null: reads the literal.
  bool readLiteral(JsonKind kind) {
    const char* word = kind == JsonKind::True ? "true" : kind == JsonKind::False ? "false" : "null";
    const std::size_t length = kind == JsonKind::False ? 5 : 4;
    // The NUL at the end differs from every letter, so no read passes it.
    for (std::size_t i = 1; i < length; ++i) {
      if (at(cursor_ + i) != word[i]) return failLiteral(cursor_ + i, word, word[i]);
    }
    cursor_ += length;
    return true;
  }

  // Reads and validates one value of any kind and depth.
  bool skipValue();

  // After the top-level value: only whitespace may follow.
  bool finish() {
    skipWhitespace();
    if (cursor_ == end_) return !failed();
    fail("after top-level value");
    return false;
  }

 private:
  BasicJsonReader(const char* begin, const char* cursor, const char* end)
      : begin_(begin), cursor_(cursor), end_(end) {}

  static const char* endOf(const char* data, std::size_t size) {
    const void* nul = size == 0 ? nullptr : std::memchr(data, '\0', size);
    return nul == nullptr ? data + size : static_cast<const char*>(nul);
  }

  char at(const char* p) const { return Ending::at(p, end_); }

  static constexpr std::int64_t exponentLimit = std::int64_t{1} << 40;

  static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  static constexpr double exactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

  // Appends the decimal digits at p to mantissa (wrapping past 19 digits)
  // and returns the end of the digits. While eight bytes remain it takes a
  // word at a time: the run of leading digits is found and combined at once.
  const char* readDigits(const char* p, std::uint64_t& mantissa) const {
    static constexpr std::uint64_t powersOfTen[] = {1,      10,      100,      1000,     10000,
                                                    100000, 1000000, 10000000, 100000000};
    constexpr std::uint64_t ones = 0x0101010101010101u;
    while (end_ - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t values = word - ones * '0';
      // The high bit of a byte ends up set unless it held a digit; carries
      // and borrows only reach bytes above a non-digit, so the lowest flag
      // is exact.
      const std::uint64_t nonDigits = ((values + ones * 0x76) | values) & (ones * 0x80);
      const int count = std::countr_zero(nonDigits) >> 3;  // 64 >> 3 = 8 when all are digits
      if (count == 0) return p;
      // The digits moved to the top bytes, zeros below: one 8-digit number,
      // combined pairwise.
      std::uint64_t lanes = values << (64 - 8 * count);
      lanes = lanes * 10 + (lanes >> 8);
      lanes = (((lanes & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
               (((lanes >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
              32;
      mantissa = mantissa * powersOfTen[count] + (lanes & 0xFFFFFFFFu);
      p += count;
      if (count < 8) return p;
    }
    while (isDigit(at(p))) {
      mantissa = mantissa * 10 + static_cast<unsigned>(at(p) - '0');
      ++p;
    }
    return p;
  }

  static constexpr std::array<JsonKind, 256> kindByFirstCharacter = [] {
    std::array<JsonKind, 256> table{};
    table['{'] = JsonKind::Object;
    table['['] = JsonKind::Array;
    table['"'] = JsonKind::String;
    table['-'] = JsonKind::Number;
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = JsonKind::Number;
    table['t'] = JsonKind::True;
    table['f'] = JsonKind::False;
    table['n'] = JsonKind::Null;
    return table;
  }();

  void skipWhitespace() {
    constexpr std::uint64_t spaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    for (;;) {
      const auto c = static_cast<unsigned char>(at(cursor_));
      if (c > ' ' || ((spaces >> c) & 1) == 0) return;
      ++cursor_;
    }
  }

  // The first '"', '\\' or control character (the terminating NUL included)
  // at or after p, eight bytes at a time while eight remain.
  const char* findStringSpecial(const char* p) const {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end_ - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t quote = word ^ (ones * '"');
      const std::uint64_t backslash = word ^ (ones * '\\');
      // Each term flags its lowest matching byte exactly (a borrow can only
      // flag bytes above a true match), so the lowest flag is the answer.
      const std::uint64_t special =
          ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
      const std::uint64_t flags = special & highs;
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
    while (at(p) != '"' && at(p) != '\\' && static_cast<unsigned char>(at(p)) >= 0x20) ++p;
    return p;
  }

  const char* readExponent(const char* p, std::int64_t& exponent10);
  // Any other form of number, for readDouble; kept out of its inlined body.
  bool readGeneralDouble(double& out, std::string_view& refused);
  bool readEscapedKey(const char* start, const char* stop, std::string_view& key);
  // After the opening quote; leaves the cursor after the closing one.
  bool skipString(const char* p);
  // After a backslash; returns the character after the escape, or null.
  const char* readEscape(const char* p, std::uint32_t& codePoint);
  bool failLiteral(const char* at, const char* word, char expected);
  bool failAt(const char* at, const char* context) {
    cursor_ = at;
    fail(context);
    return false;
  }
  // Keeps the first error; moves the cursor to the end so that every later
  // call fails at once.
  void fail(const char* context);
  void failWith(std::string message);

  const char* begin_;
  const char* cursor_;
  const char* end_;  // the first NUL, or the end of the length: the text ends there
  Error error_;
  std::size_t errorOffset_ = 0;
  std::string keyBuffer_;  // holds a key whose escapes were decoded
};

using JsonReader = BasicJsonReader<NulTerminatedText>;
using BoundedJsonReader = BasicJsonReader<LengthBoundedText>;

// `c` quoted for an error message: printable ASCII as itself, else escaped.
std::string quoteCharacter(char c);
