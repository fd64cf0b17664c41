#include "documents/matrix_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "base/worker_pool.h"

namespace {

// A matrix is read on several threads when at least this much text is left
// from its start, with at least this much of the matrix for each thread.
constexpr std::size_t TeamMatrixBytes = std::size_t{512} << 10;
constexpr std::size_t BytesPerMember = std::size_t{128} << 10;

// Where the rows of a matrix lie in the text: a row from its '[' to its ']'.
struct RowSpan {
  std::size_t open;
  std::size_t close;
};

struct MatrixLayout {
  std::vector<RowSpan> rows;
  std::size_t close = 0;  // the matrix's own ']'
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rows of the matrix whose '[' is at `open`, when its top level holds
// nothing but rows, commas and whitespace in order; none otherwise. A row is
// taken to end at the first ']' after its '[': true of a row of numbers and
// nulls, the only rows the team reads.
std::optional<MatrixLayout> layOutMatrix(std::string_view text, std::size_t open) {
  MatrixLayout layout;
  bool rowNext = true;  // after the '[' or a comma
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (isJsonSpace(c)) continue;
    if (rowNext && c == '[') {
      const void* close = std::memchr(text.data() + at, ']', text.size() - at);
      if (close == nullptr) return std::nullopt;
      const auto rowClose = static_cast<std::size_t>(static_cast<const char*>(close) - text.data());
      layout.rows.push_back({at, rowClose});
      at = rowClose;
      rowNext = false;
    } else if (!rowNext && c == ',') {
      rowNext = true;
    } else if (!rowNext && c == ']') {
      layout.close = at;
      return layout;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads one row of plain numbers (null keeps an entry at 0, as on a fresh
// row); false on anything else or a number out of range.
template <typename Reader>
bool readPlainRow(Reader reader, RowSpan span, std::vector<double>& row) {
  const auto commas = std::count(reader.text().begin() + static_cast<std::ptrdiff_t>(span.open),
                                 reader.text().begin() + static_cast<std::ptrdiff_t>(span.close), ',');
  row.reserve(static_cast<std::size_t>(commas) + 1);
  for (bool more = reader.enterArray(); more; more = reader.nextElement()) {
    const JsonKind kind = reader.peek();
    if (kind == JsonKind::Number) {
      double value = 0;
      std::string_view refused;
      if (!reader.readDouble(value, refused)) return false;
      row.push_back(value);
    } else if (kind == JsonKind::Null) {
      if (!reader.readLiteral(kind)) return false;
      row.push_back(0.0);
    } else {
      return false;
    }
  }
  if (reader.failed()) return false;
  if (row.capacity() > row.size()) row.shrink_to_fit();
  return true;
}

}  // namespace

template <typename Reader>
bool readMatrixOnTeam(Reader& reader, std::size_t threads, std::vector<std::vector<double>>& matrix) {
  if (threads <= 1 || reader.peek() != JsonKind::Array) return false;
  const std::size_t open = reader.offset();
  const std::string_view text = reader.text();
  if (text.size() - open < TeamMatrixBytes) return false;
  const std::optional<MatrixLayout> layout = layOutMatrix(text, open);
  if (!layout || layout->rows.size() < 2) return false;
  WorkerTeam team(std::min(threads, (layout->close - open) / BytesPerMember));
  if (team.size() < 2) return false;

  matrix.resize(layout->rows.size());
  const std::size_t rowCount = layout->rows.size();
  const std::size_t rowsPerTake = std::max<std::size_t>(1, rowCount / (team.size() * 8));
  std::atomic<std::size_t> nextRow{0};
  std::atomic<bool> faulty{false};
  auto readRows = [&](std::size_t) {
    try {
      while (!faulty.load(std::memory_order_relaxed)) {
        const std::size_t first = nextRow.fetch_add(rowsPerTake, std::memory_order_relaxed);
        if (first >= rowCount) return;
        for (std::size_t r = first; r < std::min(rowCount, first + rowsPerTake); ++r) {
          const RowSpan span = layout->rows[r];
          if (!readPlainRow(reader.readerAt(span.open), span, matrix[r])) {
            faulty.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      faulty.store(true, std::memory_order_relaxed);  // the one-thread reading reports it
    }
  };
  team.run(readRows);
  if (faulty.load()) {
    std::vector<std::vector<double>>().swap(matrix);
    return false;
  }
  reader.seek(layout->close + 1);
  return true;
}

template bool readMatrixOnTeam(JsonReader&, std::size_t, std::vector<std::vector<double>>&);
template bool readMatrixOnTeam(BoundedJsonReader&, std::size_t, std::vector<std::vector<double>>&);
