/*
 * Implements the parts of a JSON reader that report errors, convert numbers, decode escapes and
 * skip whole values. The helpers for exponents and escapes take a position and return the one
 * after what they read, or null once they have failed, while the string and value routines advance
 * the shared cursor themselves. Failures end in one recorded error, and the cursor then jumps to
 * the end of the text so that reading stops. Skipping a value goes through the same escape and
 * number routines as reading, so malformed text fails there too.
 */
#include "json/json_reader.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace {

// Returns -1 for a character that is no hex digit, which readEscape takes as the end of a valid
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), so one range test serves both cases.
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Code points, lone surrogates included, as (generalised) UTF-8: only the
// bytes matter for matching keys, and no field key holds such characters.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    // U+20AC becomes the bytes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Whether a number text that from_chars found out of range is too large
// (rather than too small): the sign of its decimal exponent in scientific
// notation. Out of range means that exponent is beyond +-300, so the digits
// before the point and the leading zeros after it decide it together with
// the written exponent.
bool isBeyondLargest(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  const std::size_t integerStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const auto integerDigits = static_cast<std::int64_t>(i - integerStart);
  std::int64_t scientific = 0;
  if (text[integerStart] != '0') {
    // "123e400" has 3 integer digits, so 2 + 400 = 402: too large.
    scientific = integerDigits - 1;
  } else {
    std::int64_t leadingZeros = 0;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] == '0') {
        ++i;
        ++leadingZeros;
      }
    }
    // "0.001e-400" has 2 zeros after the point, so -3 - 400 = -403: too small.
    scientific = -leadingZeros - 1;
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  // Relies on the number grammar: a sign or a digit follows the `e`, so text[i] exists after the
  // step.
  if (i < text.size()) {
    ++i;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    std::int64_t exponent = 0;
    constexpr std::int64_t cap = std::int64_t{1} << 40;  // keeps the sum below int64 limits
    for (; i < text.size(); ++i) {
      if (exponent < cap) exponent = exponent * 10 + (text[i] - '0');
    }
    scientific += negative ? -exponent : exponent;
  }
  return scientific > 0;
}

}  // namespace

// Returns false for a magnitude too large for a double and for text that does not start with a
// number. The end of the parse is ignored, so the caller must pass text that is one number
// throughout.
bool decimalTextToDouble(std::string_view text, double& out) {
  double value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (code == std::errc{}) {
    out = value;
    return true;
  }
  // The range error leaves the value unset; an underflow rounds to zero.
  if (code == std::errc::result_out_of_range && !isBeyondLargest(text)) {
    // Keeps the sign of the underflow: "-1e-400" gives -0.0.
    out = text[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}

std::string quoteCharacter(char c) {
  static constexpr char hex[] = "0123456789abcdef";
  // Unsigned, so that a byte from 0x80 up gives table indices from 0 to 15 below: 0xE9 is shown as
  // '\xe9'.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  if (byte >= 0x20 && byte < 0x7F) return std::string{'\'', c, '\''};
  return std::string{'\'', '\\', 'x', hex[byte >> 4], hex[byte & 0xF], '\''};
}

// The first error wins, as later ones are often its consequences. Its offset is stored before the
// cursor jumps to the end.
template <typename Ending>
void BasicJsonReader<Ending>::failWith(std::string message) {
  if (!error_) {
    error_ = std::move(message);
    errorOffset_ = offset();
  }
  cursor_ = end_;
}

// The cursor must stand on the offending character, since the message quotes it, as in "invalid
// character 'x' after object key". At the end of the text there is none to quote and `context` is
// dropped.
template <typename Ending>
void BasicJsonReader<Ending>::fail(const char* context) {
  if (error_) {
    cursor_ = end_;
    return;
  }
  if (cursor_ == end_) {
    failWith("unexpected end of JSON input");
  } else {
    failWith(
        std::string("invalid character ").append(quoteCharacter(at(cursor_))).append(" ").append(context));
  }
}

// `at` is the first character that departs from `word`: "trx" gives "invalid character 'x' in
// literal true (expecting 'u')". The result is always false, so a caller can return it directly.
template <typename Ending>
bool BasicJsonReader<Ending>::failLiteral(const char* at, const char* word, char expected) {
  cursor_ = at;
  fail(std::string("in literal ")
           .append(word)
           .append(" (expecting ")
           .append(quoteCharacter(expected))
           .append(")")
           .c_str());
  return false;
}

// False has two meanings, told apart by `refused`: left as it was when no number could be read,
// set to the number's text when it was read but has no double.
template <typename Ending>
bool BasicJsonReader<Ending>::readGeneralDouble(double& out, std::string_view& refused) {
  JsonNumber number;
  if (!readNumber(number)) return false;
  if (numberToDouble(number, out)) return true;
  refused = number.text;
  return false;
}

// `p` stands just after the `e`. The written exponent is added to what `exponent10` already holds:
// -2 followed by "+5" gives 3.
template <typename Ending>
const char* BasicJsonReader<Ending>::readExponent(const char* p, std::int64_t& exponent10) {
  const bool negative = at(p) == '-';
  if (at(p) == '-' || at(p) == '+') ++p;
  if (!isDigit(at(p))) {
    failAt(p, "in exponent of numeric literal");
    return nullptr;
  }
  std::int64_t exponent = 0;
  do {
    // Digits past the limit are still consumed, so the returned position is the end of the number,
    // but they no longer change the value.
    if (exponent < exponentLimit) exponent = exponent * 10 + (at(p) - '0');
    ++p;
  } while (isDigit(at(p)));
  // Both terms are within 2^44, so the sum cannot overflow.
  exponent10 += negative ? -exponent : exponent;
  return p;
}

template <typename Ending>
const char* BasicJsonReader<Ending>::readEscape(const char* p, std::uint32_t& codePoint) {
  switch (at(p)) {
    case '"':
    case '\\':
    case '/':
      codePoint = static_cast<unsigned char>(at(p));
      return p + 1;
    case 'b':
      codePoint = '\b';
      return p + 1;
    case 'f':
      codePoint = '\f';
      return p + 1;
    case 'n':
      codePoint = '\n';
      return p + 1;
    case 'r':
      codePoint = '\r';
      return p + 1;
    case 't':
      codePoint = '\t';
      return p + 1;
    case 'u':
      break;
    default:
      failAt(p, "in string escape code");
      return nullptr;
  }
  ++p;
  codePoint = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const int digit = hexValue(at(p));
    if (digit < 0) {
      failAt(p, "in \\u hexadecimal character escape");
      return nullptr;
    }
    // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233, which is U+00E9.
    codePoint = codePoint * 16 + static_cast<std::uint32_t>(digit);
  }
  return p;
}

// Takes over a key whose plain beginning, from `start` to `stop`, has been scanned already. The
// resulting `key` views keyBuffer_, so it holds only until that buffer is changed again.
template <typename Ending>
bool BasicJsonReader<Ending>::readEscapedKey(const char* start, const char* stop, std::string_view& key) {
  keyBuffer_.assign(start, stop);
  const char* p = stop;
  for (;;) {
    if (at(p) == '"') break;
    if (at(p) != '\\') return failAt(p, "in string literal");  // a control character or the end
    std::uint32_t codePoint = 0;
    p = readEscape(p + 1, codePoint);
    if (p == nullptr) return false;
    // A high surrogate directly followed by an escaped low one is one
    // character; any other surrogate stands alone, as the grammar allows.
    if (codePoint >= 0xD800 && codePoint < 0xDC00 && at(p) == '\\' && at(p + 1) == 'u') {
      std::uint32_t low = 0;
      const char* after = readEscape(p + 1, low);
      if (after == nullptr) return false;
      // If the second escape is no low surrogate, `p` stays before it and the next round decodes
      // it on its own.
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        p = after;
      }
    }
    appendUtf8(keyBuffer_, codePoint);
    // Copies the plain run up to the next special character in one go; the loop then decides what
    // that character means.
    const char* next = findStringSpecial(p);
    keyBuffer_.append(p, next);
    p = next;
  }
  key = keyBuffer_;
  cursor_ = p + 1;
  return true;
}

// `p` stands after the opening quote. Surrogates need no pairing here because nothing is stored
// and either form is accepted.
template <typename Ending>
bool BasicJsonReader<Ending>::skipString(const char* p) {
  for (;;) {
    p = findStringSpecial(p);
    if (at(p) == '"') break;
    if (at(p) != '\\') return failAt(p, "in string literal");
    std::uint32_t codePoint = 0;
    // Steps over the whole escape, so an escaped quote does not end the string.
    p = readEscape(p + 1, codePoint);
    if (p == nullptr) return false;
  }
  cursor_ = p + 1;
  return true;
}

// Walks nested containers with its own stack instead of recursion, so deep nesting does not use up
// the call stack. For [1,{"a":2}] it pushes the array, passes 1, pushes the object, passes the key
// and 2, then pops both and returns.
template <typename Ending>
bool BasicJsonReader<Ending>::skipValue() {
  // One entry per open container: true for an object, false for an array.
  std::vector<bool> open;
  for (;;) {
    // A value begins here.
    const JsonKind kind = peek();
    switch (kind) {
      case JsonKind::None:
        return false;
      case JsonKind::Object:
        // False means an empty object, already complete, or an error; the closing loop below tells
        // them apart with failed().
        if (enterObject()) {
          open.push_back(true);
          if (!skipString(cursor_ + 1)) return false;
          skipWhitespace();
          if (at(cursor_) != ':') return failAt(cursor_, "after object key");
          ++cursor_;
          continue;
        }
        break;
      case JsonKind::Array:
        if (enterArray()) {
          open.push_back(false);
          continue;
        }
        break;
      case JsonKind::String:
        if (!skipString(cursor_ + 1)) return false;
        break;
      case JsonKind::Number: {
        JsonNumber number;
        if (!readNumber(number)) return false;
        break;
      }
      case JsonKind::True:
      case JsonKind::False:
      case JsonKind::Null:
        if (!readLiteral(kind)) return false;
        break;
    }
    // A value ended: close the containers that end with it.
    for (;;) {
      if (open.empty()) return !failed();
      if (open.back()) {
        // Another member: its key and colon are passed here, and the break leaves only the inner
        // loop, so the outer one reads the value.
        if (nextMember()) {
          if (!skipString(cursor_ + 1)) return false;
          skipWhitespace();
          if (at(cursor_) != ':') return failAt(cursor_, "after object key");
          ++cursor_;
          break;
        }
      } else if (nextElement()) {
        break;
      }
      // No further item means either a closed container or an error, and only a closed one may be
      // popped.
      if (failed()) return false;
      open.pop_back();
    }
  }
}

// The member templates are defined in this source file, so a further ending type needs its own
// instantiation here to link.
template class BasicJsonReader<NulTerminatedText>;
template class BasicJsonReader<LengthBoundedText>;
