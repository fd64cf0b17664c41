#include "matrix_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

namespace {

// The longest shortest-form double: "-2.2250738585072014e-308" (24 bytes).
constexpr std::size_t LongestEntry = 24;
// Below this many entries a thread costs more than it saves.
constexpr std::size_t EntriesPerThread = std::size_t{1} << 16;

// Rows [first, last) as "[a,b],[c,d]" (the caller adds the separators
// between bands and the outer brackets). Written into a buffer sized for the
// longest entries and cut to length after: no growth checks in the loop.
// Returns the index of the first entry that is not finite, or npos.
std::size_t appendRows(std::string& out, const double* entries, std::size_t first, std::size_t last,
                       std::size_t columns) {
  out.resize((last - first) * (3 + columns * (LongestEntry + 1)));
  char* cursor = out.data();
  for (std::size_t row = first; row < last; ++row) {
    if (row > first) *cursor++ = ',';
    *cursor++ = '[';
    const double* entry = entries + row * columns;
    for (std::size_t column = 0; column < columns; ++column) {
      const double value = entry[column];
      if (!std::isfinite(value)) return row * columns + column;
      if (column > 0) *cursor++ = ',';
      cursor = std::to_chars(cursor, cursor + LongestEntry, value).ptr;
    }
    *cursor++ = ']';
  }
  out.resize(static_cast<std::size_t>(cursor - out.data()));
  return std::string::npos;
}

}  // namespace

void appendNumberText(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

bool matrixTextPieces(const double* entries, std::size_t rows, std::size_t columns, unsigned threads,
                      std::vector<std::string>& pieces, std::size_t& badIndex) {
  const std::size_t byEntries = rows * std::max<std::size_t>(columns, 1) / EntriesPerThread;
  const std::size_t bands = std::max<std::size_t>(1, std::min({std::size_t{threads}, byEntries, rows}));
  // "[" band "," band ... "]": the separators and brackets are pieces too.
  std::vector<std::string> bandTexts(bands);
  std::vector<std::size_t> bad(bands, std::string::npos);
  auto write = [&](std::size_t band) {
    const std::size_t first = rows * band / bands;
    const std::size_t last = rows * (band + 1) / bands;
    bad[band] = appendRows(bandTexts[band], entries, first, last, columns);
  };
  // A band whose thread cannot be had is written here, after band 0.
  std::vector<std::thread> workers;
  std::vector<std::size_t> here{0};
  workers.reserve(bands - 1);
  here.reserve(bands);
  for (std::size_t band = 1; band < bands; ++band) {
    try {
      workers.emplace_back(write, band);
    } catch (const std::system_error&) {
      here.push_back(band);
    }
  }
  for (const std::size_t band : here) write(band);
  for (std::thread& worker : workers) worker.join();
  for (const std::size_t index : bad) {
    if (index != std::string::npos) {
      badIndex = index;
      return false;
    }
  }
  pieces.clear();
  pieces.emplace_back("[");
  for (std::size_t band = 0; band < bands; ++band) {
    if (band > 0) pieces.emplace_back(",");
    pieces.push_back(std::move(bandTexts[band]));
  }
  pieces.emplace_back("]");
  return true;
}
