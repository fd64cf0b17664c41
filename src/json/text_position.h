#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Where a byte offset lies in a text, for messages: 1-based line and column.
// A line ends at '\n'; the column counts characters (UTF-8 code points, a
// stray byte counting as one) from the start of the line.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The positions of the offsets, which must be ascending and within the
// NUL-terminated text; one pass over the text up to the last of them.
std::vector<TextPosition> textPositions(const char* text, const std::vector<std::size_t>& offsets);

// The line that holds the offset (within the text, its NUL at most) and, below it, a caret under the offset's
// character: "line text\n    ^". A long line is cut around the offset, the
// cuts marked "..."; bytes that are not well-formed UTF-8, and control
// characters other than tab, show as '?'.
std::string caretExcerpt(const char* text, std::size_t offset);
