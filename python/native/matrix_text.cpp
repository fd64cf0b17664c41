#include "matrix_text.h"

#include <charconv>
#include <cmath>

namespace {

// The longest shortest-form double: "-2.2250738585072014e-308" (24 bytes).
constexpr std::size_t LongestEntry = 24;

}  // namespace

void appendNumberText(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

bool appendMatrixText(std::string& out, const double* entries, std::size_t rows, std::size_t columns,
                      std::size_t& badIndex) {
  // Written into a buffer sized for the longest entries and cut to length
  // after: no growth checks in the loop, which formats one entry per step.
  const std::size_t start = out.size();
  out.resize(start + 2 + rows * (3 + columns * (LongestEntry + 1)));
  char* cursor = out.data() + start;
  *cursor++ = '[';
  for (std::size_t row = 0; row < rows; ++row) {
    if (row > 0) *cursor++ = ',';
    *cursor++ = '[';
    const double* entry = entries + row * columns;
    for (std::size_t column = 0; column < columns; ++column) {
      const double value = entry[column];
      if (!std::isfinite(value)) {
        badIndex = row * columns + column;
        return false;
      }
      if (column > 0) *cursor++ = ',';
      cursor = std::to_chars(cursor, cursor + LongestEntry, value).ptr;
    }
    *cursor++ = ']';
  }
  *cursor++ = ']';
  out.resize(static_cast<std::size_t>(cursor - out.data()));
  return true;
}
