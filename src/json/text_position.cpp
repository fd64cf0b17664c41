#include "json/text_position.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/text.h"

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters in [begin, end): bytes that do not continue a UTF-8 sequence,
// eight at a time while eight remain (the matrices' lines run to megabytes).
std::size_t countCharacters(const char* begin, const char* end) {
  std::size_t continuations = 0;
  const char* p = begin;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // A continuation byte is 10xxxxxx: bit 7 set and bit 6 clear.
    continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & highs));
    p += 8;
  }
  for (; p < end; ++p) continuations += isContinuationByte(*p) ? 1 : 0;
  return static_cast<std::size_t>(end - begin) - continuations;
}

}  // namespace

std::vector<TextPosition> textPositions(const char* text, const std::vector<std::size_t>& offsets) {
  std::vector<TextPosition> positions;
  positions.reserve(offsets.size());
  std::size_t at = 0;  // where the counting stands
  std::size_t line = 1;
  std::size_t characters = 0;  // from the start of the line to `at`
  for (const std::size_t offset : offsets) {
    for (;;) {
      const void* newline = std::memchr(text + at, '\n', offset - at);
      if (newline == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(newline) - text) + 1;
      ++line;
      characters = 0;
    }
    characters += countCharacters(text + at, text + offset);
    at = offset;
    positions.push_back({line, characters + 1});
  }
  return positions;
}

std::string caretExcerpt(const char* text, std::size_t offset) {
  constexpr std::size_t before = 60;  // bytes shown before the offset, at most
  constexpr std::size_t after = 40;   // and after it
  std::size_t lineStart = offset;
  while (lineStart > 0 && text[lineStart - 1] != '\n') --lineStart;
  std::size_t lineEnd = offset;
  while (text[lineEnd] != '\0' && text[lineEnd] != '\n') ++lineEnd;
  if (lineEnd > lineStart && text[lineEnd - 1] == '\r') --lineEnd;
  if (lineEnd < offset) lineEnd = offset;  // the offset sits on the '\r'

  std::size_t shownStart = offset - lineStart > before ? offset - before : lineStart;
  while (shownStart > lineStart && isContinuationByte(text[shownStart])) --shownStart;
  std::size_t shownEnd = lineEnd - offset > after ? offset + after : lineEnd;
  while (shownEnd < lineEnd && isContinuationByte(text[shownEnd])) ++shownEnd;

  auto visible = [](std::string_view bytes) {
    std::string shown = wellFormedUtf8(bytes);
    for (char& c : shown) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '?';
    }
    return shown;
  };
  const std::string lead = shownStart > lineStart ? "..." : "";
  const std::string head = visible(std::string_view(text + shownStart, offset - shownStart));
  const std::string tail = visible(std::string_view(text + offset, shownEnd - offset));
  std::string excerpt = lead + head + tail + (shownEnd < lineEnd ? "..." : "");
  excerpt += '\n';
  // One space per character before the caret; tabs stay tabs so that the
  // caret lines up however the terminal sets them.
  excerpt.append(lead.size(), ' ');
  for (const char c : head) {
    if (c == '\t') {
      excerpt += '\t';
    } else if (!isContinuationByte(c)) {
      excerpt += ' ';
    }
  }
  excerpt += '^';
  return excerpt;
}
